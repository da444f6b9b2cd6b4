/*
 * Helpers for the BMP tests: whole-file byte reading and writing, flattening a picture, and
 * assembling a BMP from freely chosen header fields. It also has holders that set up a temporary
 * folder, a tmpfs mount or a loop-mounted disk image, each undoing only what it set up. A save can
 * run in a child process, as an unprivileged user or with syscalls made to fail. The outcome is
 * reported as text, passed back from the child through a pipe.
 */
#include "bmp_test_support.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "error.h"
#include "failing_syscalls.h"
#include "file_save.h"

namespace vospera::test {

namespace {

// Little-endian: low byte first, and only the low 16 bits are written. put_u32 of 0x12345678 gives
// 78 56 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put_u16(out, v & 0xFFFFu);
    put_u16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // The file is read whole through stream iterators. Only a failure to open is reported.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // Truncates any existing file. A failed open leaves the stream failed, so the check after
    // write catches it too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<TColor> pixels_of(const Picture& picture)
{
    std::vector<TColor> out;
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            out.push_back(picture.pixel(x, y));
        }
    }
    return out;
}

// Builds the info header, then the colour table, then prefixes the 14-byte file header, whose
// offset points just past the table.
std::vector<std::uint8_t> BmpFile::bytes() const
{
    std::vector<std::uint8_t> header;
    put_u32(header, header_size);
    // A 12-byte core header stores width, height, planes and depth as 16-bit words and has nothing
    // after them.
    if (header_size == 12) {
        put_u16(header, static_cast<std::uint32_t>(width));
        put_u16(header, static_cast<std::uint32_t>(height));
        put_u16(header, planes);
        put_u16(header, bits);
    } else {
        put_u32(header, static_cast<std::uint32_t>(width));
        put_u32(header, static_cast<std::uint32_t>(height));
        put_u16(header, planes);
        put_u16(header, bits);
        put_u32(header, compression);
        put_u32(header, image_size);
        put_u32(header, static_cast<std::uint32_t>(x_pels_per_meter));
        put_u32(header, static_cast<std::uint32_t>(y_pels_per_meter));
        put_u32(header, colours_used);
        put_u32(header, colours_important);
        for (const std::uint32_t m : masks) {
            put_u32(header, m);
        }
        // A header_size under 40 truncates what was written, so 16 keeps size, width, height,
        // planes, depth and two bytes of compression. A longer size pads with zeros, so 56 with
        // three masks pads 52 bytes to 56. A 40-byte header with masks stays 52 bytes, leaving the
        // masks after it.
        if (header_size < 40 || header.size() < header_size) {
            header.resize(header_size, 0);
        }
    }
    // Red is the low byte of a colour word, so bytes go out blue, green, red, then the top byte as
    // the fourth, except with a core header.
    for (const TColor c : table) {
        header.push_back(static_cast<std::uint8_t>(c >> 16));
        header.push_back(static_cast<std::uint8_t>(c >> 8));
        header.push_back(static_cast<std::uint8_t>(c));
        if (header_size != 12) {
            header.push_back(static_cast<std::uint8_t>(c >> 24));
        }
    }
    std::vector<std::uint8_t> file = {'B', 'M'};
    // The total size counts the masks and table as part of the header. Both reserved words are 0.
    put_u32(file, static_cast<std::uint32_t>(14 + header.size() + data.size()));
    put_u32(file, 0);
    put_u32(file, static_cast<std::uint32_t>(14 + header.size()));
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vospera-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder, so the name is unique when it
    // returns.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner permissions are added back first, so a test that made the folder read-only does not
    // stop its removal. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::entries() const { return names_in(path_); }

SmallFileSystem::SmallFileSystem(const std::filesystem::path& at, const std::string& options) : at_(at)
{
    std::filesystem::create_directory(at_);
    // A failed mount is recorded, not thrown, and tests check mounted() to decide whether to skip.
    mounted_ = ::mount("vospera-test", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_) {
        ::umount2(at_.c_str(), MNT_DETACH);
    }
}

namespace {

// The output of a shell command, and whether it succeeded.
std::pair<bool, std::string> command_output(const std::string& command)
{
    // Runs through the shell. Output is gathered 256 bytes at a time, and trailing newlines and
    // spaces are trimmed, so a printed device path can be used as is.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {false, ""};
    }
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    // Success means pclose reported exit status 0.
    const bool ok = ::pclose(pipe) == 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return {ok, text};
}

}  // namespace

LoopFileSystem::LoopFileSystem(const std::filesystem::path& work, const std::string& kind, const std::string& options)
    : root_(work / kind)
{
    // Setup goes root check, sparse image, mkfs, loop device, mount. Each failing step sets
    // skip_reason_ and stops, so an empty reason means mounted.
    if (::geteuid() != 0) {
        skip_reason_ = "mounting a " + kind + " image needs root";
        return;
    }
    // XFS takes no less than 300 MiB; the image is sparse, and its making writes a few MiB.
    const bool xfs = kind == "xfs";
    const std::string image = (work / (kind + ".img")).string();
    // Ext kinds get -F, 4096-byte blocks and -m 0, which reserves no blocks. XFS gets reflinks
    // enabled.
    const std::string make = (xfs ? "mkfs.xfs -q -m reflink=1 " : "mkfs." + kind + " -q -F -b 4096 -m 0 ") + options +
                             " '" + image + "'";
    if (!command_output("truncate -s " + std::string(xfs ? "300M" : "16M") + " '" + image + "' 2>&1").first ||
        !command_output(make + " 2>&1").first) {
        skip_reason_ = "cannot make a " + kind + " image (" + make + ")";
        return;
    }
    const auto [attached, device] = command_output("losetup -f --show '" + image + "' 2>/dev/null");
    if (!attached || device.empty()) {
        skip_reason_ = "no loop device for a " + kind + " image";
        return;
    }
    // device_ is set only once attached, so the destructor detaches only a device that exists,
    // even if the mount below fails.
    device_ = device;
    std::filesystem::create_directory(root_);
    if (::mount(device_.c_str(), root_.c_str(), kind.c_str(), 0, nullptr) != 0) {
        skip_reason_ = "cannot mount a " + kind + " image: " + std::strerror(errno);
    }
}

LoopFileSystem::~LoopFileSystem()
{
    // Unmounts before detaching, since the loop device stays busy while mounted.
    if (skip_reason_.empty()) {
        ::umount2(root_.c_str(), 0);
    }
    if (!device_.empty()) {
        command_output("losetup -d '" + device_ + "' 2>/dev/null");
    }
}

// Fills the file system in stages and then hands back `left` bytes from the filler file.
void LoopFileSystem::fill_up(long left) const
{
    struct statvfs fs {};
    if (::statvfs(root_.c_str(), &fs) != 0) {
        throw std::runtime_error("statvfs failed");
    }
    // Most of it reserved at once, the rest block by block (ext2 reserves nothing beforehand).
    const int filler = ::open((root_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Bytes free to unprivileged users. For example, 3000 blocks of 4096 give 12,288,000.
    off_t size = static_cast<off_t>(fs.f_bavail * fs.f_frsize);
    // Asks for less by 1 MiB after each refusal. EOPNOTSUPP stops this and leaves the filling to
    // the block writes.
    while (size > 0 && ::fallocate(filler, 0, 0, size) != 0 && errno != EOPNOTSUPP) {
        size -= 1 << 20;
    }
    const std::vector<char> block(4096, 'f');
    // Writes 4096-byte blocks until one falls short, taking whatever fallocate did not.
    for (int i = 0; ::write(filler, block.data(), block.size()) == static_cast<ssize_t>(block.size()); ++i) {
    }
    // And the inodes' room too: small files until nothing more fits.
    for (int i = 0; i < 10000; ++i) {
        const int fd = ::open((root_ / ("filler" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool full = fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size());
        if (fd >= 0) {
            ::close(fd);
        }
        if (full) {
            break;
        }
    }
    struct stat st {};
    // Shrinks the filler by `left`, or to zero when it is smaller. A 12,000,000-byte filler with
    // left 8192 becomes 11,991,808 bytes.
    if (left > 0 && (::fstat(filler, &st) != 0 || ::ftruncate(filler, st.st_size > left ? st.st_size - left : 0) != 0)) {
        throw std::runtime_error("cannot free room on the full disk");
    }
    ::fsync(filler);
    ::close(filler);
}

namespace {

// The user "nobody", looked up once (before any fork: a child of a process with threads should not
// ask the name service).
std::optional<std::pair<uid_t, gid_t>> nobody()
{
    // A function-local static is initialised once, on first call, so later calls do not query the
    // user database.
    static const std::optional<std::pair<uid_t, gid_t>> ids = []() -> std::optional<std::pair<uid_t, gid_t>> {
        const passwd* user = ::getpwnam("nobody");
        if (user == nullptr) {
            return std::nullopt;
        }
        return std::pair(user->pw_uid, user->pw_gid);
    }();
    return ids;
}

}  // namespace

// A non-root run is already unprivileged. Root needs the "nobody" user to exist.
bool has_unprivileged_user() { return ::geteuid() != 0 || nobody().has_value(); }

bool become_unprivileged_user()
{
    if (::geteuid() != 0) {
        return true;
    }
    const std::optional<std::pair<uid_t, gid_t>> ids = nobody();
    // Groups and gid are dropped before uid, because after setuid the process could no longer
    // change them.
    return ids && ::setgroups(0, nullptr) == 0 && ::setgid(ids->second) == 0 && ::setuid(ids->first) == 0;
}

int exit_code_unprivileged(const std::function<int()>& body)
{
    if (!has_unprivileged_user()) {
        return kNoUnprivilegedUser;
    }
    // A child that cannot switch users exits with 3 without running body.
    return exit_code_in_child([&] { return become_unprivileged_user() ? body() : 3; });
}

std::string save_outcome(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes)
{
    try {
        SaveRules rules;
        rules.in_place_fallback = true;
        // Writes in place when needed. The sink is called once with every byte.
        save_file(target.string(), [&bytes](const ByteSink& sink) { sink(bytes.data(), bytes.size()); }, rules);
    } catch (const Error& e) {
        if (e.kind() == Error::Kind::create) {
            // The create error ends in the system's text after the path.
            const std::string text = e.what();
            // A create error's text starts with this path prefix. Stripping it leaves the system's
            // text, giving "create: " plus the cause. When the prefix does not match, the whole
            // text is kept.
            const std::string head = create_error_message(target.string(), "");
            return "create: " + (text.rfind(head, 0) == 0 ? text.substr(head.size()) : text);
        }
        // Uses the system code's text when there is one, else the error's own message.
        return std::string("write: ") + (e.system_code() != 0 ? std::strerror(e.system_code()) : e.what());
    }
    return "";
}

std::optional<std::string> save_outcome_with_failures(const std::vector<SyscallFailure>& failures,
                                                      const std::filesystem::path& target,
                                                      const std::vector<std::uint8_t>& bytes)
{
    // The pipe is made before the fork so the child can hand its outcome string back. A short
    // write makes the child exit 3.
    int told[2] = {-1, -1};
    if (::pipe(told) != 0) {
        throw std::runtime_error("no pipe");
    }
    const int code = exit_code_with_failures(failures, [&] {
        const std::string outcome = save_outcome(target, bytes);
        return ::write(told[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size()) ? 0 : 3;
    });
    ::close(told[1]);
    const std::string outcome = read_to_end(told[0]);
    ::close(told[0]);
    // Checked after the pipe is drained. kNoSeccomp means the failures could not be installed, so
    // no outcome exists.
    if (code == kNoSeccomp) {
        return std::nullopt;
    }
    // Any other non-zero exit is reported as text, so the test shows it where it expected an
    // outcome.
    if (code != 0) {
        return "the child ended with " + std::to_string(code);
    }
    return outcome;
}

}  // namespace vospera::test
