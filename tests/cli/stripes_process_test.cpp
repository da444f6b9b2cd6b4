// The batch tool as a process: a save interrupted by a signal leaves no temporary file, and an
// output naming the tool's own standard output is written into that stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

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

// The signal is sent the moment the temporary file appears, while the tool is still writing it
// (a 96 MB picture). Should the save ever finish first, the run is repeated.
TEST(StripesProcess, InterruptedSaveLeavesNoTemporaryFile)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal_number));
        Folder dir;
        write_large_rle_picture(dir / "in.bmp", 6000, 4000);
        std::ofstream(dir / "out.bmp") << "old";
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
            const pid_t child = start_tool({"--scheme", "rc-rgb", (dir / "in.bmp").string(), (dir / "out.bmp").string()});
            ASSERT_GT(child, 0);
            const bool created = saw_created(watch, ".out.bmp.", 120);
            ::kill(child, signal_number);
            ::close(watch);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(created) << "no temporary file appeared";
            caught = WIFSIGNALED(status);
            if (caught) {
                EXPECT_EQ(WTERMSIG(status), signal_number) << "the tool ends by the signal it got";
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
                EXPECT_EQ(contents(dir / "out.bmp"), "old");
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
                std::ofstream(dir / "out.bmp") << "old";
            }
        }
        EXPECT_TRUE(caught) << "every save finished before the signal arrived";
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

}  // namespace
