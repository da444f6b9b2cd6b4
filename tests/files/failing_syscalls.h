// Test code run in a forked child, and system calls made to fail there with a chosen error (a
// seccomp filter), so that a test meets the failures a full disk, a quota or a file system without
// unnamed files would give, whatever the file system the tests run on. The filter is only ever
// installed in a forked child: it stays with the process, and every program it executes, for good.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vospera::test {

// One system call (its number, SYS_…) that fails with `error` instead of running; with a flag,
// only the calls whose argument `argument` (from 0) has a bit of `flag` set.
struct SyscallFailure {
    long number;
    int error;
    int argument = -1;
    std::uint32_t flag = 0;
};

// Every way a file is renamed (rename, renameat, renameat2), failing with `error`.
std::vector<SyscallFailure> renames_failing(int error);
// Every flush of a file to the disk (fsync, fdatasync), failing with `error`, as on a failing disk.
std::vector<SyscallFailure> flushes_failing(int error);
// Every way a file is given another name (link, linkat), failing with `error`: an unnamed
// temporary file takes its name so.
std::vector<SyscallFailure> links_failing(int error);
// A file system without unnamed files: an open with O_TMPFILE fails with EOPNOTSUPP.
std::vector<SyscallFailure> unnamed_files_refused();

// Installs the failures in the calling process, which must have a single thread (a forked
// child); they hold on across exec. Returns false with errno set where the system has no seccomp.
bool install_syscall_failures(const std::vector<SyscallFailure>& failures);

// The exit code of a child that could not install its failures.
inline constexpr int kNoSeccomp = 201;

// Waits for a child to end: its exit code, 128 + the signal when a signal ended it, -1 where it
// cannot be waited for.
int wait_for(pid_t child);

// Everything readable from `fd` until its end (a child's pipe).
std::string read_to_end(int fd);

// Runs `body` in a forked child. Returns its result as the child's exit code (1 where it threw;
// 128 + the signal when a signal ended the child; -1 where there was no child).
int exit_code_in_child(const std::function<int()>& body);

// Runs `body` in a forked child with `failures` installed. Returns the child's exit code (body's
// result; 128 + the signal when a signal ended it; kNoSeccomp).
int exit_code_with_failures(const std::vector<SyscallFailure>& failures, const std::function<int()>& body);

}  // namespace vospera::test
