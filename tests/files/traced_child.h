// Test code run in a forked child whose system calls this process watches (ptrace), so that a test
// can act at an exact moment inside a save: send a signal in the middle of a copy, swap a file
// between two steps, start a rival writer while one is stopped halfway.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vospera::test {

// A system call of one of the child's threads, stopped at its entry or its exit.
struct SyscallStop {
    pid_t child = 0;   // the process
    pid_t thread = 0;  // the thread that made the call
    bool entry = true;
    long number = -1;  // SYS_…, also at the exit
    std::uint64_t args[6] = {};
    std::int64_t result = 0;  // at the exit
};

// Runs `body` in a forked child, every thread of which is traced: `at` is called at each system
// call's entry and exit and returns how many milliseconds that thread stays stopped (0: goes on at
// once); the child's other threads go on meanwhile. Returns body's result as the child's exit code,
// 128 + the signal that ended it, kNoTrace where it cannot be traced, or kTimedOut where it had not
// ended after `seconds` (it is killed then).
int run_traced(const std::function<int()>& body, const std::function<int(const SyscallStop&)>& at, int seconds = 30);

inline constexpr int kNoTrace = 203;
inline constexpr int kTimedOut = 204;

// The text at `address` in the memory of `thread` (a path given to a system call).
std::string text_in(pid_t thread, std::uint64_t address);

}  // namespace vospera::test
