// The batch tool as a process: a save interrupted by a signal leaves no temporary file, with any
// number of jobs, unnamed or named; outputs that cannot be named for space or a quota; a file-size
// limit fails one file; a cgroup's memory limit; the standard descriptors; descriptors named as
// outputs; which saves are flushed to the disk (seen through strace).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failing_syscalls.h"

namespace {

using vospera::test::read_to_end;
using vospera::test::wait_for;

using vospera::test::SyscallFailure;

class Folder {
public:
    Folder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "vospera-process-XXXXXX").string();
        path_ = ::mkdtemp(name.data()) != nullptr ? name : std::string();
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
}

// A small RLE8 file of a large picture (runs of 255 pixels in two colours): a few hundred KB that
// decode to width × height × 4 bytes, so the save of the striped picture takes a while.
void write_large_rle_picture(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height)
{
    std::string data;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; x += 255) {
            data += static_cast<char>(std::min<std::uint32_t>(255, width - x));
            data += static_cast<char>((x / 255 + y / 64) % 2);
        }
        data += std::string("\0\0", 2);
    }
    data += std::string("\0\1", 2);
    std::string file = "BM";
    put32(file, static_cast<std::uint32_t>(14 + 40 + 8 + data.size()));
    put32(file, 0);
    put32(file, 14 + 40 + 8);
    put32(file, 40);
    put32(file, width);
    put32(file, height);
    file += std::string("\1\0\10\0", 4);  // 1 plane, 8 bits
    put32(file, 1);                        // RLE8
    put32(file, static_cast<std::uint32_t>(data.size()));
    put32(file, 2834);
    put32(file, 2834);
    put32(file, 2);
    put32(file, 0);
    file += std::string("\x20\x40\xC0\0\xF0\xE0\x10\0", 8);
    std::ofstream(path, std::ios::binary) << file << data;
}

// Starts the tool with `args`, its standard output on `out` (or /dev/null when -1).
pid_t start_tool(const std::vector<std::string>& args, int out = -1)
{
    std::vector<char*> argv{const_cast<char*>(VOSPERA_STRIPES_EXE)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// How a child is started: descriptors given to it (its number, the parent's descriptor), numbers
// closed in it, limits.
struct Spawn {
    std::vector<std::string> argv;  // the program first
    std::map<int, int> fds;         // 0, 1 and 2 are /dev/null unless given or closed
    std::vector<int> closed;
    std::optional<rlim_t> file_size_limit;
    std::optional<rlim_t> cpu_seconds = {};  // the soft limit, at which SIGXCPU comes
    std::optional<rlim_t> address_space_limit = {};
    std::optional<rlim_t> stack_limit = {};  // also the size of each new thread's stack
    std::optional<rlim_t> open_files_limit = {};       // soft, and hard unless given below
    std::optional<rlim_t> open_files_hard_limit = {};
    std::vector<SyscallFailure> failing = {};  // system calls that fail in it
    std::string cgroup = {};                   // the cgroup.procs file of the cgroup it runs in
};

// The exit code of a child that could not join its cgroup.
constexpr int kNoCgroup = 202;

pid_t spawn(const Spawn& how)
{
    std::vector<char*> argv;
    for (const std::string& arg : how.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (how.file_size_limit) {
            const rlimit limit{*how.file_size_limit, *how.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (how.address_space_limit) {
            const rlimit limit{*how.address_space_limit, *how.address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (how.open_files_limit) {
            const rlimit limit{*how.open_files_limit, how.open_files_hard_limit.value_or(*how.open_files_limit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (how.stack_limit) {
            const rlimit limit{*how.stack_limit, *how.stack_limit};
            ::setrlimit(RLIMIT_STACK, &limit);
        }
        if (how.cpu_seconds) {
            const rlimit limit{*how.cpu_seconds, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CPU, &limit);
        }
        // Moved out of the way first, so that giving one number never closes another's source.
        std::map<int, int> high;
        for (const auto& [number, source] : how.fds) {
            high[number] = ::fcntl(source, F_DUPFD_CLOEXEC, 100);
        }
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int number = 0; number <= 2; ++number) {
            ::dup2(null, number);
        }
        for (const auto& [number, copy] : high) {
            ::dup2(copy, number);
        }
        for (const int number : how.closed) {
            ::close(number);
        }
        if (!how.cgroup.empty()) {
            const std::string pid = std::to_string(::getpid());
            const int procs = ::open(how.cgroup.c_str(), O_WRONLY | O_CLOEXEC);
            if (procs < 0 || ::write(procs, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
                ::_exit(kNoCgroup);
            }
            ::close(procs);
        }
        if (!how.failing.empty() && !vospera::test::install_syscall_failures(how.failing)) {
            ::_exit(vospera::test::kNoSeccomp);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

std::vector<std::string> tool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{VOSPERA_STRIPES_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The exit code, or 128 + the signal that ended the child.
// Waits up to `seconds` for a file whose name starts with `prefix` to be created in the watched
// folder.
bool saw_created(int watch, const std::string& prefix, int seconds)
{
    alignas(inotify_event) char buffer[4096];
    pollfd p{watch, POLLIN, 0};
    while (::poll(&p, 1, seconds * 1000) > 0) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

// Waits up to `seconds` for `child` to hold a file open in `folder` that has no name there yet: an
// unnamed temporary file shows in /proc as "FOLDER/#INODE (deleted)", a named one by its name.
// Returns what /proc shows, "" when none came before the child ended.
std::string temporary_open(pid_t child, const std::filesystem::path& folder, int seconds)
{
    const std::string unnamed = folder.string() + "/#";
    const std::string named = folder.string() + "/.";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::filesystem::path fds = "/proc/" + std::to_string(child) + "/fd";
    const std::string stat_file = "/proc/" + std::to_string(child) + "/stat";
    // The state after the name in parentheses: Z once the child has ended and waits to be reaped.
    const auto ended = [&stat_file] {
        const std::string stat = contents(stat_file);
        const std::size_t after = stat.rfind(") ");
        return after == std::string::npos || stat.compare(after + 2, 1, "Z") == 0;
    };
    while (std::chrono::steady_clock::now() < end && !ended()) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
            const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
            if (target.rfind(unnamed, 0) == 0 || target.rfind(named, 0) == 0) {
                return target;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

// The signal is sent the moment the temporary file is open, while the tool is still writing it
// (a 96 MB picture). Should the save ever finish first, the run is repeated. Every signal the
// cleanup takes deletes the temporary file, unnamed or named (where the file system makes no
// unnamed files). SIGKILL, which no cleanup can take, leaves nothing where the file being written
// has no name yet; a named one stays, but the old file is still whole.
TEST(StripesProcess, InterruptedSaveLeavesNoTemporaryFile)
{
    for (const bool named : {false, true}) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(std::string(::strsignal(signal_number)) + (named ? ", named temporary" : ""));
            Folder dir;
            write_large_rle_picture(dir / "in.bmp", 6000, 4000);
            std::ofstream(dir / "out.bmp") << "old";
            Spawn how{tool({"--scheme", "rc-rgb", (dir / "in.bmp").string(), (dir / "out.bmp").string()}), {}, {}, {}};
            if (named) {
                how.failing = vospera::test::unnamed_files_refused();
            }
            bool caught = false;
            for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
                const pid_t child = spawn(how);
                ASSERT_GT(child, 0);
                const std::string temporary = temporary_open(child, dir.path(), 120);
                ::kill(child, signal_number);
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                if (WIFEXITED(status) && WEXITSTATUS(status) == vospera::test::kNoSeccomp) {
                    GTEST_SKIP() << "no seccomp filter can be installed here";
                }
                ASSERT_NE(temporary, "") << "no temporary file appeared";
                EXPECT_EQ(temporary.rfind((dir / (named ? ".out.bmp." : "#")).string(), 0), 0u) << temporary;
                caught = WIFSIGNALED(status);
                if (caught) {
                    EXPECT_EQ(WTERMSIG(status), signal_number) << "the tool ends by the signal it got";
                    std::vector<std::string> left = dir.entries();
                    if (named && signal_number == SIGKILL) {
                        ASSERT_EQ(left.size(), 3u);
                        EXPECT_EQ(left[0], temporary.substr(dir.path().string().size() + 1));
                        left.erase(left.begin());
                    }
                    EXPECT_EQ(left, (std::vector<std::string>{"in.bmp", "out.bmp"}));
                    EXPECT_EQ(contents(dir / "out.bmp"), "old");
                } else {
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
                    std::ofstream(dir / "out.bmp") << "old";
                }
            }
            EXPECT_TRUE(caught) << "every save finished before the signal arrived";
        }
    }
}

// `vospera-stripes … in.bmp /dev/stdout >> log.bin`: the log keeps its earlier content and
// receives the same bytes a save to a file writes.
TEST(StripesProcess, StandardOutputAppendsToTheRedirectedFile)
{
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    const std::vector<std::string> args = {"--scheme", "gm-cmy", "--period", "6", (dir / "in.bmp").string()};
    auto with_output = [&](const std::string& output) {
        std::vector<std::string> all = args;
        all.push_back(output);
        return all;
    };
    int status = 0;
    const pid_t to_file = start_tool(with_output((dir / "out.bmp").string()));
    ASSERT_EQ(::waitpid(to_file, &status, 0), to_file);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string picture = contents(dir / "out.bmp");
    ASSERT_GT(picture.size(), 54u);

    for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        std::ofstream(dir / "log.bin") << "earlier\n";
        struct stat before {};
        ASSERT_EQ(::stat((dir / "log.bin").c_str(), &before), 0);
        const int log = ::open((dir / "log.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(log, 0);
        const pid_t child = start_tool(with_output(name), log);
        ::close(log);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_TRUE(contents(dir / "log.bin") == "earlier\n" + picture);
        struct stat after {};
        ASSERT_EQ(::stat((dir / "log.bin").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the log was replaced";
    }
}

std::vector<std::string> hidden_entries(const Folder& dir, const std::string& sub)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / sub)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.') {
            names.push_back(name);
        }
    }
    return names;
}

struct NamingFailureCase {
    const char* what;
    std::vector<SyscallFailure> (*failing)(int error);
    int error;
    bool named;  // temporaries named, the file system making no unnamed ones
    const char* cause;
};

// Where the file system makes no unnamed files, a batch writes each new file under a temporary name
// of its own: the outputs, replacing files or new, are those written the usual way, and no
// temporary name is left.
TEST(StripesProcess, ABatchWithNamedTemporariesWritesTheSameOutputs)
{
    Folder dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        write_large_rle_picture(dir / name, 300 + 10 * static_cast<std::uint32_t>(i), 200);
        inputs.push_back((dir / name).string());
    }
    const auto run = [&](const std::string& out, bool named) {
        std::vector<std::string> args = {"--scheme", "gm-cmy", "-j", "2", "-o", (dir / out).string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        Spawn how{tool(args), {}, {}, {}};
        if (named) {
            how.failing = vospera::test::unnamed_files_refused();
        }
        return wait_for(spawn(how));
    };
    std::filesystem::create_directory(dir / "want");
    ASSERT_EQ(run("want", false), 0);
    std::filesystem::create_directory(dir / "out");
    std::ofstream(dir / "out" / "p0.bmp") << "old";
    std::ofstream(dir / "out" / "p2.bmp") << "old";
    const int code = run("out", true);
    if (code == vospera::test::kNoSeccomp) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    EXPECT_EQ(code, 0);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        EXPECT_TRUE(contents(dir / "out" / name) == contents(dir / "want" / name)) << name;
    }
    EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
}

// A batch replacing the files of a folder, where giving the new files their names fails because
// the folder must grow on a full disk or past a quota, or where the disk fails their flushes:
// every file fails with the write error and its cause, keeps its old content, and no temporary is
// left.
TEST(StripesProcess, ABatchWhoseOutputsCannotBeNamedKeepsTheOldFiles)
{
    const NamingFailureCase cases[] = {
        {"renamed on a full disk", vospera::test::renames_failing, ENOSPC, false, "No space left on device"},
        {"renamed over a quota", vospera::test::renames_failing, EDQUOT, false, "Disk quota exceeded"},
        {"unnamed files linked on a full disk", vospera::test::links_failing, ENOSPC, false, "No space left on device"},
        {"named files renamed over a quota", vospera::test::renames_failing, EDQUOT, true, "Disk quota exceeded"},
        {"flushed onto a failing disk", vospera::test::flushes_failing, EIO, false, "Input/output error"},
    };
    Folder dir;
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-j", "2", "-o", (dir / "out").string()};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        write_large_rle_picture(dir / name, 300, 200);
        args.push_back((dir / name).string());
    }
    for (const NamingFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        std::vector<std::string> want;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "p" + std::to_string(i) + ".bmp";
            std::ofstream(dir / "out" / name) << "old";
            want.push_back((dir / name).string() + ": write error: " + c.cause + ".");
        }
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        Spawn how{tool(args), {{2, err}}, {}, {}};
        how.failing = c.failing(c.error);
        if (c.named) {
            const std::vector<SyscallFailure> refused = vospera::test::unnamed_files_refused();
            how.failing.insert(how.failing.end(), refused.begin(), refused.end());
        }
        const int code = wait_for(spawn(how));
        ::close(err);
        if (code == vospera::test::kNoSeccomp) {
            GTEST_SKIP() << "no seccomp filter can be installed here";
        }
        EXPECT_EQ(code, 1);
        std::vector<std::string> said;
        std::istringstream lines(contents(dir / "err.txt"));
        for (std::string line; std::getline(lines, line);) {
            said.push_back(line);
        }
        std::sort(said.begin(), said.end());
        EXPECT_EQ(said, want);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(contents(dir / "out" / ("p" + std::to_string(i) + ".bmp")), "old") << i;
        }
        EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
    }
}

// `text` written to the file `path` in one write, as cgroup files take it; errno is set on failure.
bool write_text(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int code = errno;
    ::close(fd);
    errno = code;
    return written;
}

bool has_word(const std::string& text, const std::string& word)
{
    std::istringstream words(text);
    for (std::string each; words >> each;) {
        if (each == word) {
            return true;
        }
    }
    return false;
}

// A cgroup with a memory limit, made for one test below the root of the hierarchy that holds the
// memory controller (cgroup v2 at /sys/fs/cgroup, else v1's memory hierarchy) and removed again;
// where the memory controller had to be enabled for the root's children, it is disabled again.
// Needs root; skip_reason() says what was missing.
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit)
    {
        if (::geteuid() != 0) {
            skip_reason_ = "making a cgroup needs root";
            return;
        }
        struct statfs fs {};
        const std::string limit_text = std::to_string(limit);
        std::vector<std::pair<std::string, std::string>> settings;
        if (::statfs("/sys/fs/cgroup", &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC) {
            parent_ = "/sys/fs/cgroup";
            if (!has_word(contents(parent_ + "/cgroup.controllers"), "memory")) {
                skip_reason_ = "cgroup v2 at /sys/fs/cgroup has no memory controller (it is bound to a v1 hierarchy, "
                               "or not given to this cgroup)";
                return;
            }
            if (!has_word(contents(parent_ + "/cgroup.subtree_control"), "memory")) {
                if (!write_text(parent_ + "/cgroup.subtree_control", "+memory")) {
                    skip_reason_ = std::string("cannot enable the memory controller in /sys/fs/cgroup/cgroup.subtree_control: ") +
                                   ::strerror(errno);
                    return;
                }
                enabled_memory_ = true;
            }
            settings = {{"memory.max", limit_text}, {"memory.swap.max", "0"}};
        } else if (::statfs("/sys/fs/cgroup/memory", &fs) == 0 && fs.f_type == CGROUP_SUPER_MAGIC &&
                   std::filesystem::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
            parent_ = "/sys/fs/cgroup/memory";
            settings = {{"memory.limit_in_bytes", limit_text}, {"memory.memsw.limit_in_bytes", limit_text}};
        } else {
            skip_reason_ = "no cgroup hierarchy with the memory controller under /sys/fs/cgroup";
            return;
        }
        path_ = parent_ + "/vospera-test-" + std::to_string(::getpid());
        if (::mkdir(path_.c_str(), 0755) != 0) {
            skip_reason_ = "cannot make the cgroup " + path_ + ": " + ::strerror(errno);
            path_.clear();
            remove();
            return;
        }
        // The first setting is the limit; the other keeps the memory from going to swap, where there
        // is any, and may be missing.
        if (!write_text(path_ + "/" + settings[0].first, settings[0].second)) {
            skip_reason_ = "cannot set " + path_ + "/" + settings[0].first + ": " + ::strerror(errno);
            remove();
            return;
        }
        (void)write_text(path_ + "/" + settings[1].first, settings[1].second);
    }
    ~MemoryCgroup() { remove(); }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    const std::string& skip_reason() const { return skip_reason_; }
    const std::string& path() const { return path_; }
    // The file a process joins it through.
    std::string procs() const { return path_ + "/cgroup.procs"; }
    // How many processes the OOM killer has ended in it ("oom_kill N" of v2's memory.events, v1's
    // memory.oom_control); -1 where neither tells.
    int oom_kills() const
    {
        for (const char* file : {"/memory.events", "/memory.oom_control"}) {
            std::istringstream lines(contents(path_ + file));
            for (std::string key; lines >> key;) {
                int count = 0;
                if (lines >> count && key == "oom_kill") {
                    return count;
                }
            }
        }
        return -1;
    }
    // Removes it (once its processes are gone) and gives the parent back its controllers.
    // Returns whether it is gone.
    bool remove()
    {
        bool gone = true;
        if (!path_.empty()) {
            gone = ::rmdir(path_.c_str()) == 0 || errno == ENOENT;
        }
        if (enabled_memory_ && write_text(parent_ + "/cgroup.subtree_control", "-memory")) {
            enabled_memory_ = false;
        }
        return gone && !std::filesystem::exists(path_);
    }

private:
    std::string parent_;
    std::string path_;
    bool enabled_memory_ = false;
    std::string skip_reason_;
};

// In a cgroup whose memory limit (300 MiB) is far below the machine's, the pictures of a run are
// counted against that limit: a picture too large for it fails alone, with the memory error,
// before its pixels are decoded, instead of the kernel's OOM killer ending the whole run; a
// picture within it is written. The cgroup is gone afterwards.
TEST(StripesProcess, ACgroupMemoryLimitBoundsThePictures)
{
    MemoryCgroup cgroup(std::uint64_t{300} << 20);
    if (!cgroup.skip_reason().empty()) {
        GTEST_SKIP() << cgroup.skip_reason();
    }
    Folder dir;
    write_large_rle_picture(dir / "large.bmp", 10000, 10000);  // 100 million pixels from 800 KB
    write_large_rle_picture(dir / "small.bmp", 2000, 1500);
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    Spawn how{tool({"--scheme", "rc-rgb", "-o", (dir / "out").string(), (dir / "large.bmp").string(),
                    (dir / "small.bmp").string()}),
              {{2, err}}, {}, {}};
    how.cgroup = cgroup.procs();
    const int code = wait_for(spawn(how));
    ::close(err);
    ASSERT_NE(code, kNoCgroup) << "the tool could not join " << cgroup.path();
    EXPECT_EQ(code, 1) << "137: the OOM killer ended the run";
    EXPECT_EQ(contents(dir / "err.txt"), (dir / "large.bmp").string() + ": out of memory.\n");
    EXPECT_EQ(cgroup.oom_kills(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "large.bmp"));
    EXPECT_GT(std::filesystem::file_size(dir / "out" / "small.bmp"), 2000u * 1500u);
    const std::string made = cgroup.path();
    EXPECT_TRUE(cgroup.remove()) << made << ": " << ::strerror(errno);
    EXPECT_FALSE(std::filesystem::exists(made));
}

// Small pictures replacing the files of an output folder with two jobs, interrupted by each signal
// at a random moment after the first temporary name appeared, many times over: no trial may leave
// a temporary file. A save on one thread naming its temporary file just before the rename, while
// the signal is taken on the other, is what this catches. Where the file system makes no unnamed
// files, every new file is named from its start and waits so for its group's rename: fewer trials
// of each signal there.
TEST(StripesProcess, InterruptsWithTwoJobsLeaveNoTemporaryFile)
{
    Folder dir;
    std::filesystem::create_directory(dir / "in");
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-q", "-j", "2", "-o", (dir / "out").string()};
    for (int i = 0; i < 300; ++i) {
        const auto name = dir / "in" / ("p" + std::to_string(i) + ".bmp");
        write_large_rle_picture(name, 300, 200);
        args.push_back(name.string());
    }
    std::mt19937 random(20261214);
    int interrupted = 0;
    int trials = 0;
    for (const bool named : {false, true}) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU}) {
            for (int trial = 0; trial < (named ? 4 : 12); ++trial, ++trials) {
                SCOPED_TRACE(std::string(::strsignal(signal_number)) + ", trial " + std::to_string(trial) +
                             (named ? ", named temporaries" : ""));
                std::filesystem::remove_all(dir / "out");
                std::filesystem::create_directory(dir / "out");
                for (int i = 0; i < 300; ++i) {
                    std::ofstream(dir / "out" / ("p" + std::to_string(i) + ".bmp")) << "old";
                }
                const int watch = ::inotify_init1(IN_CLOEXEC);
                ASSERT_GE(watch, 0);
                ASSERT_GE(::inotify_add_watch(watch, (dir / "out").c_str(), IN_CREATE), 0);
                Spawn how{tool(args), {}, {}, {}};
                if (named) {
                    how.failing = vospera::test::unnamed_files_refused();
                }
                const pid_t child = spawn(how);
                ASSERT_GT(child, 0);
                const bool created = saw_created(watch, ".p", 60);  // a replacement's temporary name
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
                ::kill(child, signal_number);
                ::close(watch);
                const int code = wait_for(child);
                if (code == vospera::test::kNoSeccomp) {
                    GTEST_SKIP() << "no seccomp filter can be installed here";
                }
                ASSERT_TRUE(created) << "no temporary file appeared";
                EXPECT_TRUE(code == 128 + signal_number || code == 0) << "have exit " << code;
                interrupted += code == 128 + signal_number ? 1 : 0;
                EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
            }
        }
    }
    EXPECT_GT(interrupted, trials / 2) << "most trials must end by the signal, in the middle of the batch";
}

// A batch over its CPU time (`ulimit -t`) with two jobs gets SIGXCPU in the middle of its saves:
// it ends by that signal, and leaves no temporary file behind.
TEST(StripesProcess, TheCpuTimeLimitLeavesNoTemporaryFile)
{
    Folder dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-q", "-j", "2", "-o", (dir / "out").string()};
    for (int i = 0; i < 200; ++i) {
        const auto name = dir / "in" / ("p" + std::to_string(i) + ".bmp");
        write_large_rle_picture(name, 1200, 900);
        args.push_back(name.string());
        std::ofstream(dir / "out" / ("p" + std::to_string(i) + ".bmp")) << "old";
    }
    EXPECT_EQ(wait_for(spawn({tool(args), {}, {}, {}, 1})), 128 + SIGXCPU);
    EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
    for (int i = 0; i < 200; ++i) {
        const std::string output = contents(dir / "out" / ("p" + std::to_string(i) + ".bmp"));
        EXPECT_TRUE(output == "old" || output.size() > 1000000) << "p" << i << ".bmp is a mix";
    }
}

// The listing (-v) into a pipe whose reader is gone stops the run with the write error and exit
// status 1, with two jobs, instead of SIGPIPE ending it in the middle of a save; what was begun is
// finished, nothing temporary stays, and most files are never started.
TEST(StripesProcess, AListingIntoAClosedPipeStopsTheRun)
{
    Folder dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-v", "-j", "2", "-o", (dir / "out").string()};
    for (int i = 0; i < 100; ++i) {
        const auto name = dir / "in" / ("p" + std::to_string(i) + ".bmp");
        write_large_rle_picture(name, 300, 200);
        args.push_back(name.string());
    }
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    const pid_t child = spawn({tool(args), {{1, ends[1]}, {2, err}}, {}, {}});
    ::close(ends[1]);
    ::close(err);
    EXPECT_EQ(wait_for(child), 1);
    EXPECT_EQ(contents(dir / "err.txt"), "vospera-stripes: write error: Broken pipe.\n");
    EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        EXPECT_GT(entry.file_size(), 1000u) << entry.path();
        ++written;
    }
    EXPECT_GE(written, 1u);
    EXPECT_LE(written, 4u) << "the run went on after its listing failed";
}

// Under `ulimit -f`, a picture larger than the limit fails with the write error, instead of the
// signal SIGXFSZ ending the whole batch; the other file is written, and nothing temporary stays.
TEST(StripesProcess, FileSizeLimitFailsOnlyTheFileBeyondIt)
{
    Folder dir;
    write_large_rle_picture(dir / "big.bmp", 400, 300);   // 120 KB written
    write_large_rle_picture(dir / "small.bmp", 40, 30);   // 2 KB written
    std::filesystem::create_directory(dir / "out");
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    const pid_t child = spawn({tool({"--scheme", "rc-rgb", "-j", "2", "-o", (dir / "out").string(),
                                     (dir / "big.bmp").string(), (dir / "small.bmp").string()}),
                               {{2, err}}, {}, 64 * 1024});
    ::close(err);
    EXPECT_EQ(wait_for(child), 1);
    // The write error, and the system's reason after it.
    EXPECT_EQ(contents(dir / "err.txt"), (dir / "big.bmp").string() + ": write error: File too large.\n");
    EXPECT_EQ(std::vector<std::string>{"small.bmp"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }());
    EXPECT_GT(std::filesystem::file_size(dir / "out" / "small.bmp"), 1078u);
}

// The tool started with descriptors 0, 1 and 2 closed holds /dev/null on each, so no file it opens
// later takes one of those numbers. Seen in /proc while the tool waits to open its output, a named
// pipe nobody reads yet; then the pipe is read and the picture arrives whole.
TEST(StripesProcess, ClosedStandardDescriptorsAreDevNull)
{
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    ASSERT_EQ(wait_for(spawn({tool({"--scheme", "rc-rgb", (dir / "in.bmp").string(), (dir / "want.bmp").string()}),
                              {}, {}, {}})),
              0);
    const auto fifo = dir / "out.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = spawn({tool({"--scheme", "rc-rgb", (dir / "in.bmp").string(), fifo.string()}), {}, {0, 1, 2}, {}});
    ASSERT_GT(child, 0);
    // Blocked in openat on the pipe: the same system call seen twice, 50 ms apart.
    const std::string blocked = std::to_string(SYS_openat) + " ";
    const std::string syscall_file = "/proc/" + std::to_string(child) + "/syscall";
    int seen = 0;
    for (int i = 0; i < 400 && seen < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        seen = contents(syscall_file).rfind(blocked, 0) == 0 ? seen + 1 : 0;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        SCOPED_TRACE(fd);
        std::error_code ec;
        const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd), ec);
        EXPECT_EQ(target.string(), "/dev/null") << (ec ? ec.message() : "");
    }
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string piped = read_to_end(reader);
    ::close(reader);
    EXPECT_EQ(wait_for(child), 0);
    EXPECT_TRUE(piped == contents(dir / "want.bmp")) << "have " << piped.size() << " bytes";
}

struct UnwritableStandardStreamCase {
    const char* what;
    std::vector<std::string> args;  // after the input's name
    bool full_output;               // standard output on /dev/full, else closed
    bool input_on_standard_input;   // "-" as INPUT, with standard input closed
    const char* error;              // the end of what standard error says
};

// A stream the tool was started without is no place to write to or read from: the picture, the
// --dry-run listing or --help sent to a closed or full standard output, or a picture read from a
// closed standard input, fail with the write (read) error and exit 1, never a silent success.
TEST(StripesProcess, AClosedOrFullStandardStreamFailsTheRun)
{
    const UnwritableStandardStreamCase cases[] = {
        {"picture into a closed standard output", {"-"}, false, false, "write error: Bad file descriptor.\n"},
        {"picture into a full device", {"-"}, true, false, "write error: No space left on device.\n"},
        {"--dry-run into a closed standard output", {"--dry-run", "-o", "out"}, false, false,
         "write error: Bad file descriptor.\n"},
        {"--dry-run into a full device", {"--dry-run", "-o", "out"}, true, false,
         "write error: No space left on device.\n"},
        {"--help into a closed standard output", {"--help"}, false, false, "write error.\n"},
        {"picture from a closed standard input", {"out.bmp"}, false, true, "read error.\n"},
        {"/dev/stdin with standard input closed", {"/dev/stdin", "out.bmp"}, false, true,
         "cannot open '/dev/stdin': Bad file descriptor.\n"},
    };
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    for (const UnwritableStandardStreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--scheme", "rc-rgb"};
        if (c.args.front() != "/dev/stdin") {
            args.push_back(c.input_on_standard_input ? "-" : (dir / "in.bmp").string());
        }
        for (const std::string& arg : c.args) {
            args.push_back(arg == "out.bmp" || arg == "out" ? (dir / arg).string() : arg);
        }
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        std::map<int, int> fds{{2, err}};
        std::vector<int> closed{c.input_on_standard_input ? 0 : 1};
        if (c.full_output) {
            fds[1] = full;
            closed.clear();
        }
        EXPECT_EQ(wait_for(spawn({tool(args), fds, closed, {}})), 1);
        ::close(full);
        ::close(err);
        const std::string said = contents(dir / "err.txt");
        EXPECT_TRUE(said.ends_with(c.error)) << said;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

// --help and --version into a full device: the write error and exit 1, as coreutils do, not a
// silent success.
TEST(StripesProcess, HelpAndVersionReportAFailedWrite)
{
    Folder dir;
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        const pid_t child = spawn({tool({option}), {{1, full}, {2, err}}, {}, {}});
        ::close(full);
        ::close(err);
        EXPECT_EQ(wait_for(child), 1);
        EXPECT_EQ(contents(dir / "err.txt"), "vospera-stripes: write error.\n");
    }
}

struct PipedOutputCase {
    const char* what;
    const char* name;
    int fd;  // the tool's descriptor the pipe is on
};

// Outputs naming the tool's descriptors, each a pipe: /dev/stderr, and /dev/fd/N as a shell's
// ">(…)" gives. The picture arrives through the pipe, the same bytes a file would hold.
TEST(StripesProcess, DescriptorNamesAsOutputsWriteIntoThePipe)
{
    const PipedOutputCase cases[] = {
        {"/dev/stderr as a pipe", "/dev/stderr", 2},
        {"/dev/fd/5 as a pipe", "/dev/fd/5", 5},
    };
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    const std::vector<std::string> args = {"--scheme", "gm-cmy", (dir / "in.bmp").string()};
    std::vector<std::string> to_file = args;
    to_file.push_back((dir / "out.bmp").string());
    ASSERT_EQ(wait_for(spawn({tool(to_file), {}, {}, {}})), 0);
    const std::string picture = contents(dir / "out.bmp");
    ASSERT_GT(picture.size(), 54u);
    for (const PipedOutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::vector<std::string> with_name = args;
        with_name.push_back(c.name);
        const pid_t child = spawn({tool(with_name), {{c.fd, ends[1]}}, {}, {}});
        ::close(ends[1]);
        const std::string piped = read_to_end(ends[0]);
        ::close(ends[0]);
        EXPECT_EQ(wait_for(child), 0);
        EXPECT_TRUE(piped == picture) << "have " << piped.size() << " bytes, want " << picture.size();
    }
}

// Runs the tool under strace, recording its flushes, renames and links into trace.txt in `dir`;
// returns its exit code and the trace.
std::pair<int, std::string> traced_run(const Folder& dir, const std::vector<std::string>& args)
{
    // The sanitizer build's leak check stops the process with ptrace, which strace already holds.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer + std::string(":") : "") + "detect_leaks=0";
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", (dir / "trace.txt").string(),
                                     "-E", no_leak_check,
                                     "-e", "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2,linkat",
                                     VOSPERA_STRIPES_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const int code = wait_for(spawn({argv, {}, {}, {}}));
    return {code, contents(dir / "trace.txt")};
}

struct SyncCase {
    const char* what;
    bool existing;   // the output replaces a file
    bool sync_option;
    bool synced;     // an fsync comes before the rename
};

// Which saves wait for the disk, seen through strace: a replacement is flushed before its rename,
// a new name is not (unless --sync), and either way the file is complete under its name.
TEST(StripesProcess, OnlyReplacementsAreFlushedBeforeTheRename)
{
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    const SyncCase cases[] = {
        {"a new name", false, false, false},
        {"a new name with --sync", false, true, true},
        {"a replacement", true, false, true},
    };
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 400, 300);
    const std::vector<std::string> base = {"--scheme", "rc-rgb", (dir / "in.bmp").string(), (dir / "want.bmp").string()};
    ASSERT_EQ(wait_for(spawn({tool(base), {}, {}, {}})), 0);
    const std::string picture = contents(dir / "want.bmp");
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "out.bmp");
        if (c.existing) {
            std::ofstream(dir / "out.bmp") << "old";
        }
        std::vector<std::string> args = {"--scheme", "rc-rgb"};
        if (c.sync_option) {
            args.push_back("--sync");
        }
        args.push_back((dir / "in.bmp").string());
        args.push_back((dir / "out.bmp").string());
        const auto [code, trace] = traced_run(dir, args);
        if (code != 0 && trace.find("ptrace") != std::string::npos) {
            GTEST_SKIP() << "strace cannot trace here: " << trace;
        }
        ASSERT_EQ(code, 0) << trace;
        // The new file takes its name by a rename, or by a link where it was made unnamed; the
        // folder is flushed after that with --sync only.
        const std::size_t renamed = std::min(trace.find("rename"), trace.find("linkat("));
        const std::size_t synced = std::min(trace.find("fsync("), trace.find("fdatasync("));
        ASSERT_NE(renamed, std::string::npos) << trace;
        if (c.synced) {
            EXPECT_LT(synced, renamed) << trace;
        } else {
            EXPECT_EQ(synced, std::string::npos) << trace;
        }
        EXPECT_EQ(trace.find("fsync(", renamed) != std::string::npos, c.sync_option) << trace;
        EXPECT_TRUE(contents(dir / "out.bmp") == picture);
        EXPECT_EQ(hidden_entries(dir, ""), std::vector<std::string>{});
    }
}

// Outputs that are standard output by another name: the picture alone goes through the pipe and
// the -v listing goes to standard error, told by the descriptor, not by the spelling.
TEST(StripesProcess, VerboseListingLeavesAPictureOnStandardOutputAlone)
{
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    const std::string in = (dir / "in.bmp").string();
    ASSERT_EQ(wait_for(spawn({tool({"--scheme", "gm-cmy", in, (dir / "want.bmp").string()}), {}, {}, {}})), 0);
    const std::string picture = contents(dir / "want.bmp");
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        const pid_t child = spawn({tool({"--scheme", "gm-cmy", "-v", in, name}), {{1, ends[1]}, {2, err}}, {}, {}});
        ::close(ends[1]);
        ::close(err);
        const std::string piped = read_to_end(ends[0]);
        ::close(ends[0]);
        EXPECT_EQ(wait_for(child), 0);
        EXPECT_TRUE(piped == picture) << "have " << piped.size() << " bytes, want " << picture.size();
        EXPECT_EQ(contents(dir / "err.txt"), in + " -> " + name + "\n");
    }
}

// A listing that cannot be written (a full device) is an error, as ls makes it: exit 1 and the
// write error with the system's reason, for --dry-run and for -v.
TEST(StripesProcess, AListingThatCannotBeWrittenIsAnError)
{
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    const std::string in = (dir / "in.bmp").string();
    for (const char* option : {"--dry-run", "-v"}) {
        SCOPED_TRACE(option);
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        const pid_t child = spawn({tool({"--scheme", "rc-rgb", option, in, (dir / "out.bmp").string()}),
                                   {{1, full}, {2, err}}, {}, {}});
        ::close(full);
        ::close(err);
        EXPECT_EQ(wait_for(child), 1);
        EXPECT_EQ(contents(dir / "err.txt"), "vospera-stripes: write error: No space left on device.\n");
    }
}

// A picture for a standard output that was closed when the tool started is a write error (exit 1,
// as cat's "Bad file descriptor"), whether the output is named "-" or /dev/stdout; the number is
// still held, so no file the tool opens takes it.
TEST(StripesProcess, APictureForAClosedStandardOutputIsAWriteError)
{
    Folder dir;
    write_large_rle_picture(dir / "in.bmp", 40, 30);
    const std::string in = (dir / "in.bmp").string();
    for (const char* name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        const pid_t child = spawn({tool({"--scheme", "rc-rgb", in, name}), {{2, err}}, {1}, {}});
        ::close(err);
        EXPECT_EQ(wait_for(child), 1);
        EXPECT_EQ(contents(dir / "err.txt").rfind(in + ": write error", 0), 0u) << contents(dir / "err.txt");
    }
}

// Where the system starts fewer threads than asked, the run goes on with the threads it has: every
// file is written and the exit status is 0. Here each thread's stack is 1 GiB (the stack limit) in
// 1.5 GiB of address space, so one thread starts beside the first and the other 62 cannot.
TEST(StripesProcess, FewerThreadsThanAskedStillDoEveryFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
    Folder dir;
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-j", "64", "-o", (dir / "out").string()};
    for (int i = 0; i < 64; ++i) {
        const std::string name = (dir / ("in" + std::to_string(i) + ".bmp")).string();
        write_large_rle_picture(name, 40, 30);
        args.push_back(name);
    }
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    Spawn how{tool(args), {{2, err}}, {}, {}};
    how.address_space_limit = rlim_t{1536} << 20;
    how.stack_limit = rlim_t{1} << 30;
    const pid_t child = spawn(how);
    ::close(err);
    EXPECT_EQ(wait_for(child), 0) << contents(dir / "err.txt");
    EXPECT_EQ(contents(dir / "err.txt"), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), std::filesystem::directory_iterator()), 64);
}

// Outputs of one batch that replace files are flushed together: every one of them is on the disk
// before the first takes its name, and no old file is touched before then.
TEST(StripesProcess, ABatchFlushesItsReplacementsBeforeAnyRename)
{
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    Folder dir;
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-o", (dir / "out").string()};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        write_large_rle_picture(dir / name, 200, 100);
        std::ofstream(dir / "out" / name) << "old";
        args.push_back((dir / name).string());
    }
    const auto [code, trace] = traced_run(dir, args);
    if (code != 0 && trace.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << trace;
    }
    ASSERT_EQ(code, 0) << trace;
    const std::size_t first_rename = trace.find("rename");
    ASSERT_NE(first_rename, std::string::npos) << trace;
    int flushed_before = 0;
    for (std::size_t at = trace.find("fsync("); at < first_rename; at = trace.find("fsync(", at + 1)) {
        ++flushed_before;
    }
    EXPECT_EQ(flushed_before, 4) << trace;
    EXPECT_EQ(trace.find("fsync(", first_rename), std::string::npos) << trace;
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(std::filesystem::file_size(dir / "out" / ("p" + std::to_string(i) + ".bmp")), 1000u);
    }
    EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
}

// A file of a batch that fails for room is done again alone at the end, but only one that can be
// read again: an input from a named pipe, whose bytes came once, is reported at once instead of
// being waited on a second time. Every output fails here (no name can be given: no space).
TEST(StripesProcess, ARoomFailureOfAPipedInputIsNotReadAgain)
{
    Folder dir;
    write_large_rle_picture(dir / "file.bmp", 60, 40);
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    const std::string picture = contents(dir / "file.bmp");
    std::thread feeder([&] {
        const int fd = ::open((dir / "pipe.bmp").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool written = ::write(fd, picture.data(), picture.size()) == static_cast<ssize_t>(picture.size());
            ::close(fd);
            EXPECT_TRUE(written);
        }
    });
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    Spawn how{tool({"--scheme", "rc-rgb", "-j", "2", "-o", (dir / "out").string(), (dir / "pipe.bmp").string(),
                    (dir / "file.bmp").string()}),
              {{2, err}}, {}, {}};
    how.failing = vospera::test::links_failing(ENOSPC);
    const std::vector<SyscallFailure> renames = vospera::test::renames_failing(ENOSPC);
    how.failing.insert(how.failing.end(), renames.begin(), renames.end());
    const pid_t child = spawn(how);
    ::close(err);
    int status = 0;
    for (int waited = 0; waited < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = ::kill(child, 0) != 0 || ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    // The feeder is stuck where the tool never opened the pipe.
    const int unblock = ::open((dir / "pipe.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    feeder.join();
    ::close(unblock);
    if (WIFEXITED(status) && WEXITSTATUS(status) == vospera::test::kNoSeccomp) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    ASSERT_TRUE(ended) << "the tool waited on the pipe a second time";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << contents(dir / "err.txt");
    const std::string said = contents(dir / "err.txt");
    for (const char* input : {"pipe.bmp", "file.bmp"}) {
        EXPECT_NE(said.find((dir / input).string() + ": write error: No space left on device."), std::string::npos)
            << said;
    }
}

// The soft limit on open files of the tool's process, as /proc shows it; 0 where it cannot be read
// or the process is not the tool yet.
rlim_t open_files_soft_limit(pid_t pid)
{
    if (contents("/proc/" + std::to_string(pid) + "/comm") != "vospera-stripes\n") {
        return 0;
    }
    std::istringstream limits(contents("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            return std::strtoull(line.c_str() + 14, nullptr, 10);
        }
    }
    return 0;
}

struct OpenFilesCase {
    rlim_t soft;
    rlim_t hard;
    const char* jobs;
};

// Under a low limit on open files a batch still replaces every file: the replacements waiting to
// be made durable together hold no more than the limit leaves, and a file that finds no
// descriptor while others are under way is done again alone. The soft limit the user set is kept
// as it is (seen in /proc while the tool runs), even where the hard one would allow more.
TEST(StripesProcess, ALowLimitOnOpenFilesStillReplacesEveryFile)
{
    const OpenFilesCase cases[] = {{40, 40, "2"}, {16, 16, "4"}, {16, 4096, "4"}};
    for (const OpenFilesCase& c : cases) {
        SCOPED_TRACE("ulimit -n " + std::to_string(c.soft) + " (hard " + std::to_string(c.hard) + "), -j " + c.jobs);
        Folder dir;
        std::filesystem::create_directory(dir / "out");
        std::vector<std::string> args = {"--scheme", "rc-rgb", "-j", c.jobs, "-o", (dir / "out").string()};
        constexpr int kFiles = 24;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "p" + std::to_string(i) + ".bmp";
            write_large_rle_picture(dir / name, 300, 200);
            std::ofstream(dir / "out" / name) << "old";
            args.push_back((dir / name).string());
        }
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        Spawn how{tool(args), {{2, err}}, {}, {}};
        how.open_files_limit = c.soft;
        how.open_files_hard_limit = c.hard;
        const pid_t child = spawn(how);
        ::close(err);
        rlim_t most = 0;
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            most = std::max(most, open_files_soft_limit(child));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(dir / "err.txt");
        EXPECT_EQ(most, c.soft) << "the soft limit was changed";
        for (int i = 0; i < kFiles; ++i) {
            EXPECT_GT(std::filesystem::file_size(dir / "out" / ("p" + std::to_string(i) + ".bmp")), 100u) << i;
        }
        EXPECT_EQ(hidden_entries(dir, "out"), std::vector<std::string>{});
    }
}

}  // namespace
