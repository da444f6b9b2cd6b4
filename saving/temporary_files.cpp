// The registry of temporaries in progress, and the signal handler that removes them.
#include "temporary_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vospera {

namespace {

// A slot moves free → filling → held → free for one save. The signal handler claims a held slot
// (held → cleaning) before it reads the path, so a slot it reads is never rewritten under it: a
// save that finishes meanwhile finds its slot claimed and leaves it alone (the process is about to
// end). Only lock-free atomics and unlink() are used in the handler, which are async-signal-safe.
enum SlotState : int { kFree, kFilling, kHeld, kCleaning };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kTemporaryFileSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void delete_temporaries_and_reraise(int signal_number)
{
    const int saved_errno = errno;
    for (Slot& slot : g_slots) {
        int held = kHeld;
        if (slot.state.compare_exchange_strong(held, kCleaning)) {
            ::unlink(slot.path);
        }
    }
    // The default action ends the process once this handler returns and unblocks the signal.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    errno = saved_errno;
}

}  // namespace

void install_interrupt_cleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal_number : kSignals) {
            struct sigaction old_action {};
            if (::sigaction(signal_number, nullptr, &old_action) != 0 || old_action.sa_handler == SIG_IGN) {
                continue;  // nohup and friends: an ignored signal stays ignored
            }
            struct sigaction action {};
            action.sa_handler = delete_temporaries_and_reraise;
            ::sigfillset(&action.sa_mask);
            ::sigaction(signal_number, &action, nullptr);
        }
    });
}

int register_temporary_file(const char* path) noexcept
{
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kTemporaryFileSlots; ++i) {
        int free = kFree;
        if (g_slots[i].state.compare_exchange_strong(free, kFilling)) {
            std::memcpy(g_slots[i].path, path, length + 1);
            g_slots[i].state.store(kHeld);
            return i;
        }
    }
    return -1;
}

void forget_temporary_file(int ticket) noexcept
{
    if (ticket < 0 || ticket >= kTemporaryFileSlots) {
        return;
    }
    int held = kHeld;
    g_slots[ticket].state.compare_exchange_strong(held, kFree);
}

}  // namespace vospera
