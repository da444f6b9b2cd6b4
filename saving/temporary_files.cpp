// The registry of temporaries in progress, and the one thread that takes the interrupt signals
// and removes them.
#include "temporary_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <system_error>
#include <mutex>
#include <thread>
#include <utility>

#include "error.h"

namespace vospera {

namespace {

// The temporary files in existence (folder descriptor and name, by the object that made each),
// and the lock that every step making, renaming or deleting one holds together with its
// recording. Never destroyed, so the cleanup thread may still use them while the process ends.
struct Record {
    std::mutex lock;
    std::map<const TemporaryFile*, std::pair<int, std::string>> files;
};

Record& record()
{
    static Record* const instance = new Record;
    return *instance;
}

// Set once a signal came: a save that would start a temporary file waits for the end instead.
std::atomic<bool> g_ending{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void end_by_signal(int signal_number)
{
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    // Every other thread blocks it, so once unblocked here it is delivered here, and its default
    // action ends the process.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);  // not reached: the default action of each of these ends the process
}

void wait_for_signals(sigset_t signals)
{
    int signal_number = 0;
    while (::sigwait(&signals, &signal_number) != 0) {
    }
    g_ending.store(true);
    Record& r = record();
    r.lock.lock();  // kept: nothing is made, renamed or deleted any more
    for (const auto& [file, where] : r.files) {
        ::unlinkat(where.first, where.second.c_str(), 0);
    }
    end_by_signal(signal_number);
}

// Blocks the caller for good once the process is ending by a signal; the cleanup thread ends it.
void stop_if_ending()
{
    while (g_ending.load()) {
        ::pause();
    }
}

// The name ".NAME.XXXXXX" with six random letters or digits, NAME cut (at a character boundary of
// UTF-8) so that the whole fits in `longest` bytes.
std::string temporary_name(const std::string& name, std::size_t longest)
{
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string stem = name;
    const std::size_t room = longest > 8 ? longest - 8 : 0;
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0u) == 0x80u) {
            --cut;
        }
        stem.resize(cut);
    }
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        // Only a name: a clash is retried. Without random bytes the clock and the thread differ.
        random = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 std::hash<std::thread::id>{}(std::this_thread::get_id());
    }
    std::string result = "." + stem + ".";
    for (int i = 0; i < 6; ++i) {
        result += kLetters[random % 62];
        random /= 62;
    }
    return result;
}

}  // namespace

void install_interrupt_cleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        sigset_t handled;
        ::sigemptyset(&handled);
        for (const int signal_number : kSignals) {
            struct sigaction old_action {};
            if (::sigaction(signal_number, nullptr, &old_action) == 0 && old_action.sa_handler != SIG_IGN) {
                ::sigaddset(&handled, signal_number);
            }
            // nohup and friends: an ignored signal stays ignored
        }
        sigset_t previous;
        ::pthread_sigmask(SIG_BLOCK, &handled, &previous);
        try {
            std::thread(wait_for_signals, handled).detach();
        } catch (const std::system_error&) {
            // No thread to take them: the signals keep their default action, as before.
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    });
}

InterruptCleanupHold::InterruptCleanupHold()
{
    stop_if_ending();
    record().lock.lock();
}

InterruptCleanupHold::~InterruptCleanupHold() { record().lock.unlock(); }

bool TemporaryFile::create(int folder, const std::string& name, mode_t mode)
{
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporary_name(name, limit);
        const InterruptCleanupHold hold;
        const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        folder_ = folder;
        fd_ = fd;
        name_ = std::move(candidate);
        record().files.emplace(this, std::pair{folder_, name_});
        recorded_ = true;
        return true;
    }
    errno = EEXIST;
    return false;
}

void TemporaryFile::close()
{
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        throw_write_error(errno);
    }
}

int TemporaryFile::rename_to(const std::string& target, bool replace)
{
    const InterruptCleanupHold hold;
    int result = 0;
    if (replace) {
        result = ::renameat(folder_, name_.c_str(), folder_, target.c_str());
    } else {
        result = ::renameat2(folder_, name_.c_str(), folder_, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a link fails where the name exists, as the flag
            // would; one without links either is left with a plain rename.
            result = ::linkat(folder_, name_.c_str(), folder_, target.c_str(), 0);
            if (result == 0) {
                ::unlinkat(folder_, name_.c_str(), 0);
            } else if (errno != EEXIST) {
                result = ::renameat(folder_, name_.c_str(), folder_, target.c_str());
            }
        }
    }
    if (result != 0) {
        return errno;
    }
    record().files.erase(this);
    recorded_ = false;
    return 0;
}

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (recorded_) {
        const InterruptCleanupHold hold;
        ::unlinkat(folder_, name_.c_str(), 0);
        record().files.erase(this);
    }
}

}  // namespace vospera
