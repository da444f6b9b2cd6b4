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
#include <system_error>
#include <mutex>
#include <thread>
#include <utility>

#include "error.h"

namespace vospera {

namespace {

// The named temporary files in existence, linked through the files themselves (recording one
// allocates nothing, so nothing can fail between making a file and recording it), and the lock
// that guards the list for the moment of a change. Never destroyed, so the cleanup thread may
// still use them while the process ends.
struct Record {
    std::mutex lock;
    TemporaryFile* first = nullptr;
};

Record& record()
{
    static Record* const instance = new Record;
    return *instance;
}

// Set once a signal came: a step that would begin waits for the end instead.
std::atomic<bool> g_ending{false};
// The steps under way that make, rename or delete a temporary name; the copies in place under way.
std::atomic<int> g_steps{0};
std::atomic<int> g_copies{0};

// How long the cleanup waits for steps under way before it deletes what is recorded: a step held
// up by a stalled disk must not keep the process from ending.
constexpr auto kStepWait = std::chrono::seconds(2);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU,
                            SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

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

// "/proc/self/fd/N", through which an unnamed file is given a name.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// The longest name in `folder`.
std::size_t longest_name(int folder)
{
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

}  // namespace

// The list of recorded files; every change is made under the record's lock.
struct TemporaryList {
    static void add(TemporaryFile* file) noexcept
    {
        Record& r = record();
        const std::lock_guard lock(r.lock);
        file->previous_ = nullptr;
        file->next_ = r.first;
        if (r.first != nullptr) {
            r.first->previous_ = file;
        }
        r.first = file;
        file->recorded_ = true;
    }
    static void remove(TemporaryFile* file) noexcept
    {
        Record& r = record();
        const std::lock_guard lock(r.lock);
        (file->previous_ != nullptr ? file->previous_->next_ : r.first) = file->next_;
        if (file->next_ != nullptr) {
            file->next_->previous_ = file->previous_;
        }
        file->previous_ = file->next_ = nullptr;
        file->recorded_ = false;
    }
    static const TemporaryFile* next(const TemporaryFile* file) noexcept { return file->next_; }
    static void remove_name(const TemporaryFile* file) noexcept
    {
        ::unlinkat(file->folder_, file->name_.c_str(), 0);
    }
};

namespace {

void wait_for_signals(sigset_t signals)
{
    int signal_number = 0;
    while (::sigwait(&signals, &signal_number) != 0) {
    }
    g_ending.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kStepWait;
    while ((g_steps.load() > 0 && std::chrono::steady_clock::now() < deadline) || g_copies.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Record& r = record();
    r.lock.lock();  // kept: the list changes no more
    for (const TemporaryFile* file = r.first; file != nullptr; file = TemporaryList::next(file)) {
        TemporaryList::remove_name(file);
    }
    end_by_signal(signal_number);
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

InterruptCleanupHold::InterruptCleanupHold(Wait wait) : wait_(wait)
{
    std::atomic<int>& count = wait_ == Wait::bounded ? g_steps : g_copies;
    count.fetch_add(1);
    if (g_ending.load()) {
        // Blocked for good: the cleanup thread ends the process.
        count.fetch_sub(1);
        for (;;) {
            ::pause();
        }
    }
}

InterruptCleanupHold::~InterruptCleanupHold()
{
    (wait_ == Wait::bounded ? g_steps : g_copies).fetch_sub(1);
    if (g_ending.load()) {
        // The signal came during the step: the process ends by it, and nothing goes on meanwhile
        // (no other file is begun, nor does the process end as if nothing had come).
        for (;;) {
            ::pause();
        }
    }
}

bool TemporaryFile::create(int folder, const std::string& name, mode_t mode)
{
    const std::size_t limit = longest_name(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporary_name(name, limit);
        const InterruptCleanupHold step;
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
        TemporaryList::add(this);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool TemporaryFile::create_unnamed(int folder, const std::string& name, mode_t mode)
{
    // It is named through /proc/self/fd: linking the descriptor itself (AT_EMPTY_PATH) needs a
    // privilege.
    static const bool proc_at_hand = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc_at_hand) {
        errno = EOPNOTSUPP;
        return false;
    }
    name_ = name;
    const int fd = ::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP) {
            errno = EOPNOTSUPP;  // a file system (or a kernel) without unnamed files
        }
        return false;
    }
    folder_ = folder;
    fd_ = fd;
    return true;
}

void TemporaryFile::close()
{
    if (!recorded_) {
        return;  // unnamed: the descriptor gives it its name
    }
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        throw_write_error(errno);
    }
}

int TemporaryFile::link_temporary_name(const std::string& target)
{
    const std::size_t limit = longest_name(folder_);
    const std::string from = descriptor_path(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporary_name(target, limit);
        const InterruptCleanupHold step;
        if (::linkat(AT_FDCWD, from.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        name_ = std::move(candidate);
        TemporaryList::add(this);
        return 0;
    }
    return EEXIST;
}

int TemporaryFile::rename_to(const std::string& target, bool replace)
{
    if (!recorded_) {
        if (fd_ < 0) {
            return EBADF;
        }
        if (!replace) {
            // An unnamed file takes a new name in one step, or none: linking fails where the name
            // exists.
            if (::linkat(AT_FDCWD, descriptor_path(fd_).c_str(), folder_, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                return errno;
            }
            ::close(std::exchange(fd_, -1));
            return 0;
        }
        // Replacing needs a name to rename from.
        if (const int code = link_temporary_name(target); code != 0) {
            return code;
        }
    }
    int result = 0;
    {
        const InterruptCleanupHold step;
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
        TemporaryList::remove(this);
    }
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    return 0;
}

void TemporaryFile::discard() noexcept
{
    if (recorded_) {
        const InterruptCleanupHold step;
        ::unlinkat(folder_, name_.c_str(), 0);
        TemporaryList::remove(this);
    }
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

FileDescriptor TemporaryFile::open_for_reading() const
{
    if (recorded_) {
        return FileDescriptor(::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    }
    return FileDescriptor(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : (errno = EBADF, -1));
}

TemporaryFile::~TemporaryFile() { discard(); }

}  // namespace vospera
