/*
 * Forks a child that asks to be traced and stops itself, then drives it from the parent with
 * ptrace, reporting each system call's entry and exit to a callback whose return value can keep
 * that thread stopped for some milliseconds. The parent polls every known thread with non-blocking
 * waits, adds threads announced by clone events, and resumes held threads once their time is up. A
 * deadline kills the child, and the loop ends only when every tracked thread has gone. text_in
 * reads a NUL-terminated string out of a thread's memory in 256-byte chunks.
 */
#include "traced_child.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace vospera::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int run_traced(const std::function<int()>& body, const std::function<int(const SyscallStop&)>& at, int seconds)
{
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    // The child stops itself right after PTRACE_TRACEME so the parent can set its options before
    // body makes any system call; an exception from body leaves the exit code at 1.
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(kNoTrace);
        }
        ::raise(SIGSTOP);
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    // The first event must be that SIGSTOP; if the child exited instead, for example with
    // kNoTrace, its exit code is returned.
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    std::map<pid_t, SyscallStop> calling;      // the call each thread is in
    std::vector<pid_t> threads = {child};      // waited for by number: the test's other children are its own
    std::map<pid_t, Clock::time_point> held;   // threads stopped on purpose, until then
    int result = -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    bool timed_out = false;
    for (;;) {
        // The kill is sent once; the loop keeps reaping threads until all are gone, and the result
        // is then kTimedOut.
        if (!timed_out && Clock::now() >= deadline) {
            timed_out = true;
            ::kill(child, SIGKILL);
        }
        for (auto it = held.begin(); it != held.end();) {
            if (Clock::now() >= it->second) {
                ::ptrace(PTRACE_SYSCALL, it->first, nullptr, nullptr);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        if (threads.empty()) {
            break;
        }
        pid_t thread = 0;
        for (const pid_t known : threads) {
            // __WALL lets clone threads be waited for, and WNOHANG keeps the loop free to release
            // held threads and check the deadline.
            const pid_t got = ::waitpid(known, &status, __WALL | WNOHANG);
            if (got == known || (got < 0 && errno == ECHILD)) {
                thread = known;
                if (got < 0) {
                    status = 0;  // gone without a word: counted as ended
                }
                break;
            }
        }
        if (thread == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A status of 0 reads as exit code 0, so a vanished main thread yields 0; a child killed
        // by SIGKILL yields 128 + 9 = 137.
        if (WIFEXITED(status) || WIFSIGNALED(status) || status == 0) {
            if (thread == child) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            }
            held.erase(thread);
            std::erase(threads, thread);
            continue;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        const int signal_number = WSTOPSIG(status);
        int deliver = 0;
        int hold_ms = 0;
        // PTRACE_O_TRACESYSGOOD sets bit 0x80 on system-call stops, telling them apart from a real
        // SIGTRAP.
        if (signal_number == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) > 0) {
                // One entry per thread, so at the exit stop the number and arguments stored at
                // entry are still there.
                SyscallStop& stop = calling[thread];
                stop.child = child;
                stop.thread = thread;
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    stop.entry = true;
                    stop.number = static_cast<long>(info.entry.nr);
                    for (int i = 0; i < 6; ++i) {
                        stop.args[i] = info.entry.args[i];
                    }
                    hold_ms = at(stop);
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                    stop.entry = false;
                    stop.result = info.exit.rval;
                    hold_ms = at(stop);
                }
            }
        } else if (signal_number == SIGTRAP && (status >> 16) == PTRACE_EVENT_CLONE) {
            // The new thread's id goes into threads so its stops are waited for.
            unsigned long born = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, thread, nullptr, &born) == 0) {
                threads.push_back(static_cast<pid_t>(born));
            }
        } else if (signal_number == SIGTRAP || signal_number == SIGSTOP) {
            // A new thread's first stop: nothing to deliver.
        } else {
            // Any other signal is handed back to the thread when it resumes.
            deliver = signal_number;
        }
        // A held thread is not resumed here; only the loop at the top resumes it, and the other
        // threads go on meanwhile.
        if (hold_ms > 0) {
            held[thread] = Clock::now() + std::chrono::milliseconds(hold_ms);
        } else {
            ::ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        }
    }
    return timed_out ? kTimedOut : result;
}

std::string text_in(pid_t thread, std::uint64_t address)
{
    std::string text;
    char buffer[256];
    for (;;) {
        iovec local{buffer, sizeof buffer};
        // Each read continues at the address plus the text already gathered, so the result may
        // pass 4096 characters by up to one chunk.
        iovec remote{reinterpret_cast<void*>(address + text.size()), sizeof buffer};
        const ssize_t got = ::process_vm_readv(thread, &local, 1, &remote, 1, 0);
        if (got <= 0) {
            return text;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\0') {
                return text;
            }
            text += buffer[i];
        }
        if (text.size() > 4096) {
            return text;
        }
    }
}

}  // namespace vospera::test
