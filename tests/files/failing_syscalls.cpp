/*
 * Builds classic BPF seccomp filters that make chosen system calls return a chosen errno, and runs
 * test code in forked children so that a filter never reaches the test process itself. The preset
 * lists of failures feed install_syscall_failures, which must run in a single-threaded child.
 * exit_code_with_failures installs the filter inside exit_code_in_child, which forks, runs the
 * body, and turns its result or its death into an exit code through wait_for.
 */
#include "failing_syscalls.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vospera::test {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the failing system calls know the x86-64 and AArch64 architectures only"
#endif

sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return BPF_JUMP(code, k, if_true, if_false);
}

// Where the low 32 bits of an argument lie in seccomp_data.
std::uint32_t low_word_of_argument(int argument)
{
    // args holds 64-bit values, so argument 2 starts 16 bytes past args; on a big-endian machine
    // the low word is its second half, hence the extra 4.
    const std::size_t at = offsetof(seccomp_data, args) + sizeof(std::uint64_t) * static_cast<std::size_t>(argument);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint32_t>(at + 4);
#else
    return static_cast<std::uint32_t>(at);
#endif
}

}  // namespace

std::vector<SyscallFailure> renames_failing(int error)
{
    std::vector<SyscallFailure> failures = {{SYS_renameat, error}, {SYS_renameat2, error}};
#ifdef SYS_rename
    failures.push_back({SYS_rename, error});
#endif
    return failures;
}

std::vector<SyscallFailure> flushes_failing(int error) { return {{SYS_fsync, error}, {SYS_fdatasync, error}}; }

std::vector<SyscallFailure> links_failing(int error)
{
    std::vector<SyscallFailure> failures = {{SYS_linkat, error}};
#ifdef SYS_link
    failures.push_back({SYS_link, error});
#endif
    return failures;
}

std::vector<SyscallFailure> unnamed_files_refused()
{
    // O_TMPFILE is its own bit together with O_DIRECTORY; the bit of its own tells it.
    constexpr std::uint32_t kUnnamed = static_cast<std::uint32_t>(O_TMPFILE & ~O_DIRECTORY);
    // Flags are argument 2 of openat but argument 1 of open.
    std::vector<SyscallFailure> failures = {{SYS_openat, EOPNOTSUPP, 2, kUnnamed}};
#ifdef SYS_open
    failures.push_back({SYS_open, EOPNOTSUPP, 1, kUnnamed});
#endif
    return failures;
}

bool install_syscall_failures(const std::vector<SyscallFailure>& failures)
{
    // A call from another architecture jumps to the first ALLOW, since its numbers would mean
    // other calls; a matching one skips it.
    std::vector<sock_filter> program = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const SyscallFailure& failure : failures) {
        // Only the low 16 bits of the errno fit in the return value.
        const std::uint32_t fail = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(failure.error) & SECCOMP_RET_DATA);
        // Each block reloads nr, because the previous block may have left an argument word in the
        // accumulator.
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (failure.argument < 0) {
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(failure.number), 0, 1));
        } else {
            // On a mismatch, this skips the load, the test and the return to reach the next block;
            // JSET falls through to the return only when some bit of flag is set.
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(failure.number), 0, 3));
            program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, low_word_of_argument(failure.argument)));
            program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, failure.flag, 0, 1));
        }
        program.push_back(statement(BPF_RET | BPF_K, fail));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // PR_SET_NO_NEW_PRIVS lets a process without privilege install a filter; seccomp is never
    // tried if it fails.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

int wait_for(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return -1;
    }
    // A child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_to_end(int fd)
{
    std::string text;
    char buffer[4096];
    // An error ends the loop just as end of file does.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

int exit_code_in_child(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Stays 1 when body throws; _exit skips the atexit handlers and static destructors copied
        // from the parent.
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return child < 0 ? -1 : wait_for(child);
}

int exit_code_with_failures(const std::vector<SyscallFailure>& failures, const std::function<int()>& body)
{
    // The body runs only once the filter is in place.
    return exit_code_in_child([&] { return install_syscall_failures(failures) ? body() : kNoSeccomp; });
}

}  // namespace vospera::test
