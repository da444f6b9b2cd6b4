#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failing_syscalls.h"
#include "picture.h"

namespace vospera::test {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Every pixel's colour word, top row first.
std::vector<TColor> pixels_of(const Picture& picture);

// A hand-made BMP file. The defaults make a valid 2 × 2 24-bit file with a 40-byte header; each
// test changes what it exercises. Fields are written as given, however wrong.
struct BmpFile {
    std::uint32_t header_size = 40;
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint32_t planes = 1;
    std::uint32_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t image_size = 0;
    std::int32_t x_pels_per_meter = 3780;
    std::int32_t y_pels_per_meter = 3780;
    std::uint32_t colours_used = 0;
    std::uint32_t colours_important = 0;
    // Written after a 40-byte header, or inside a longer one (from byte 40 on).
    std::vector<std::uint32_t> masks;
    // Colour table entries as colour words (red low); 4 bytes each, 3 with a 12-byte header.
    std::vector<TColor> table;
    // Pixel data exactly as it should appear in the file.
    std::vector<std::uint8_t> data;

    std::vector<std::uint8_t> bytes() const;
};

// Names of the files in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// A small tmpfs mounted on a folder for the length of a test; needs root.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& at, const std::string& options);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const noexcept { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// A small file system of a disk's kind ("ext2", "ext4", or "xfs" with reflinks) in an image file
// under `work`, made with the kind's mkfs and `options` besides, mounted through a loop device for
// the length of a test. Needs root, a free loop device and the kind's mkfs; skip_reason() says what
// was missing when it could not be mounted.
class LoopFileSystem {
public:
    LoopFileSystem(const std::filesystem::path& work, const std::string& kind, const std::string& options = "");
    ~LoopFileSystem();
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;
    const std::string& skip_reason() const noexcept { return skip_reason_; }
    const std::filesystem::path& root() const noexcept { return root_; }
    // Takes every free block but `left` bytes' worth, so that anything needing more gives ENOSPC.
    void fill_up(long left = 0) const;

private:
    std::filesystem::path root_;
    std::string device_;
    std::string skip_reason_;
};

inline constexpr int kNoUnprivilegedUser = 200;

// Runs `body` in a child process, as the user "nobody" when the tests run as root (root may write
// anywhere) and as the current user otherwise. Returns the child's exit code (128 + the signal
// when a signal ended it); kNoUnprivilegedUser when the tests run as root on a system without that
// user.
int exit_code_unprivileged(const std::function<int()>& body);
// Whether there is such a user (ask in the parent, before forking); makes the calling process
// that user, for good (call it in a child).
bool has_unprivileged_user();
bool become_unprivileged_user();

// How saving `bytes` to `target` (save_file, writing in place where it must, as the window and the
// batch tool do) ended: "" when it succeeded, else "create: " or "write: " with the system's text
// of the cause.
std::string save_outcome(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);
// save_outcome() in a forked child where `failures` are installed (failing_syscalls.h); nothing
// where they cannot be.
std::optional<std::string> save_outcome_with_failures(const std::vector<SyscallFailure>& failures,
                                                      const std::filesystem::path& target,
                                                      const std::vector<std::uint8_t>& bytes);

inline std::string suite_file(const std::string& relative) { return std::string(VOSPERA_BMPSUITE_DIR) + "/" + relative; }

}  // namespace vospera::test
