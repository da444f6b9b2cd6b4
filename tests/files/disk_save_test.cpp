// The save on the file systems of real disks (ext2, ext4, XFS with reflinks), each in a small image
// mounted through a loop device: where a file is written in place, the write must not be able to
// stop halfway; a replacement keeps what the file had; an append-only folder keeps no temporary.
// These need root; without it they are skipped, saying so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bmp_test_support.h"
#include "error.h"
#include "file_save.h"

namespace vospera::test {
namespace {

namespace fs = std::filesystem;

const char* const kKinds[] = {"ext2", "ext4", "xfs"};

// `size` bytes of a pattern that differs from file to file (`seed`).
std::vector<std::uint8_t> content(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 4096);
    }
    return bytes;
}

// `bytes` written where they stand in the file, with a hole between its first and last 4 KiB.
void write_with_hole(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    const std::size_t tail = bytes.size() - 4096;
    ASSERT_EQ(::pwrite(fd, bytes.data(), 4096, 0), 4096);
    ASSERT_EQ(::pwrite(fd, bytes.data() + tail, 4096, static_cast<off_t>(tail)), 4096);
    ::fsync(fd);
    ::close(fd);
}

// The bytes a file with a hole reads as.
std::vector<std::uint8_t> with_hole(std::vector<std::uint8_t> bytes)
{
    std::fill(bytes.begin() + 4096, bytes.end() - 4096, std::uint8_t{0});
    return bytes;
}

enum class Old { whole, with_hole, shared_blocks };

struct InPlaceCase {
    const char* what;
    Old old;
    bool full_disk;
    rlim_t file_size_limit;  // 0: none
    std::size_t new_size;
    // The outcome on ext2, ext4 and XFS ("" a success; "-" the case does not apply there).
    const char* outcomes[3];
};

// A user writes a 0666 file in a folder they may not add to, so the file is written in place.
// That happens only where the write cannot stop halfway; elsewhere the save is refused and the old
// file is left byte for byte. Refusals say why: the file-size limit and a full disk are the write
// error with their cause, a file system that cannot reserve the blocks is the create error with the
// reason the file could not be replaced.
TEST(DiskSave, InPlaceOnlyWhereTheWriteCannotStopHalfway)
{
    constexpr std::size_t kOld = 975938;
    const InPlaceCase cases[] = {
        {"a whole file, shorter content", Old::whole, false, 0, 500000, {"", "", ""}},
        {"a whole file, longer content", Old::whole, false, 0, 1200000,
         {"create: Permission denied", "", ""}},
        {"over the file-size limit", Old::whole, false, 500 * 1024, 900000,
         {"write: File too large", "write: File too large", "write: File too large"}},
        {"a file with a hole", Old::with_hole, false, 0, 900000, {"create: Permission denied", "", ""}},
        {"a file with a hole on a full disk", Old::with_hole, true, 0, 900000,
         {"create: Permission denied", "write: No space left on device", "write: No space left on device"}},
        {"a file sharing its blocks", Old::shared_blocks, false, 0, 900000, {"-", "-", ""}},
        {"a file sharing its blocks on a full disk", Old::shared_blocks, true, 0, 900000,
         {"-", "-", "write: No space left on device"}},
    };
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        for (const InPlaceCase& c : cases) {
            const std::string expected = c.outcomes[k];
            if (expected == "-") {
                continue;
            }
            SCOPED_TRACE(std::string(kKinds[k]) + ": " + c.what);
            TempDir work;
            const LoopFileSystem disk(work.path(), kKinds[k]);
            if (!disk.skip_reason().empty()) {
                GTEST_SKIP() << disk.skip_reason();
            }
            const fs::path folder = disk.root() / "locked";
            fs::create_directory(folder);
            const fs::path target = folder / "picture.bmp";
            const std::vector<std::uint8_t> old_bytes = content(kOld, 1);
            std::vector<std::uint8_t> kept = old_bytes;
            if (c.old == Old::with_hole) {
                write_with_hole(target, old_bytes);
                kept = with_hole(old_bytes);
            } else {
                write_bytes(disk.root() / "twin.bmp", old_bytes);
                if (c.old == Old::shared_blocks) {
                    const int from = ::open((disk.root() / "twin.bmp").c_str(), O_RDONLY | O_CLOEXEC);
                    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                    ASSERT_EQ(::ioctl(to, FICLONE, from), 0) << std::strerror(errno);
                    ::close(from);
                    ::close(to);
                } else {
                    fs::copy_file(disk.root() / "twin.bmp", target);
                }
            }
            ::chmod(target.c_str(), 0666);
            ::chmod(folder.c_str(), 0555);
            ::chmod(disk.root().c_str(), 0755);
            ::chmod(work.path().c_str(), 0755);
            ::sync();
            if (c.full_disk) {
                disk.fill_up(256 << 10);  // less than the new content needs
            }
            const std::vector<std::uint8_t> new_bytes = content(c.new_size, 2);
            const int code = exit_code_unprivileged([&] {
                ::signal(SIGXFSZ, SIG_IGN);
                if (c.file_size_limit != 0) {
                    const rlimit limit{c.file_size_limit, c.file_size_limit};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                const std::string outcome = save_outcome(target, new_bytes);
                if (outcome != expected) {
                    std::fprintf(stderr, "the save ended with \"%s\"\n", outcome.c_str());
                    return 1;
                }
                return 0;
            });
            if (code == kNoUnprivilegedUser) {
                GTEST_SKIP() << "no user 'nobody' to run the case as";
            }
            EXPECT_EQ(code, 0) << "expected \"" << expected << "\"";
            EXPECT_TRUE(read_bytes(target) == (expected.empty() ? new_bytes : kept)) << "the file's content";
            if (c.old == Old::shared_blocks) {
                EXPECT_TRUE(read_bytes(disk.root() / "twin.bmp") == old_bytes) << "the file it shared blocks with";
            }
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"picture.bmp"});
        }
    }
}

void set_append_only(const fs::path& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
    ::close(fd);
}

// In an append-only folder (chattr +a) names may be added but none removed: a new file is made
// there, an existing one is written in place, and no temporary is ever left.
TEST(DiskSave, AnAppendOnlyFolderKeepsNoTemporary)
{
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        TempDir work;
        const LoopFileSystem disk(work.path(), kind);
        if (!disk.skip_reason().empty()) {
            GTEST_SKIP() << disk.skip_reason();
        }
        const fs::path folder = disk.root() / "log";
        fs::create_directory(folder);
        write_bytes(folder / "old.bmp", content(300000, 1));
        struct stat before {};
        ASSERT_EQ(::stat((folder / "old.bmp").c_str(), &before), 0);
        set_append_only(folder, true);
        const std::vector<std::uint8_t> new_bytes = content(200000, 3);
        const std::string replaced = save_outcome(folder / "old.bmp", new_bytes);
        const std::string made = save_outcome(folder / "new.bmp", new_bytes);
        const std::vector<std::string> names = names_in(folder);
        set_append_only(folder, false);

        EXPECT_EQ(replaced, "");
        EXPECT_EQ(made, "");
        EXPECT_EQ(names, (std::vector<std::string>{"new.bmp", "old.bmp"}));
        EXPECT_TRUE(read_bytes(folder / "old.bmp") == new_bytes);
        EXPECT_TRUE(read_bytes(folder / "new.bmp") == new_bytes);
        struct stat after {};
        ASSERT_EQ(::stat((folder / "old.bmp").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    }
}

// A file capability as the kernel stores it (revision 2, cap_net_bind_service effective).
std::string capability_value()
{
    const std::uint32_t words[5] = {0x02000001u, 1u << 10, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

std::string attribute_of(const fs::path& path, const char* name)
{
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// A replacement takes nothing and grants nothing: a 6755 program replaced by its owner stays
// 6755; root's replacement of a file with a capability keeps it; a user an ACL lets write another
// user's 0640 file leaves it that user's (it is written in place, as the owner cannot be kept).
TEST(DiskSave, AReplacementKeepsOwnerModeAndCapabilities)
{
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        TempDir work;
        const LoopFileSystem disk(work.path(), kind);
        if (!disk.skip_reason().empty()) {
            GTEST_SKIP() << disk.skip_reason();
        }
        ::chmod(work.path().c_str(), 0755);
        const fs::path shared = disk.root() / "shared";
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 0777);
        const std::vector<std::uint8_t> new_bytes = content(100000, 4);

        // Set-id bits, replaced by the owner (nobody).
        const fs::path program = shared / "program";
        write_bytes(program, content(150000, 1));
        ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(program.c_str(), 06755), 0);
        struct stat old_program {};
        ASSERT_EQ(::stat(program.c_str(), &old_program), 0);
        const int code = exit_code_unprivileged([&] { return save_outcome(program, new_bytes).empty() ? 0 : 1; });
        if (code == kNoUnprivilegedUser) {
            GTEST_SKIP() << "no user 'nobody' to run the case as";
        }
        EXPECT_EQ(code, 0);
        struct stat new_program {};
        ASSERT_EQ(::stat(program.c_str(), &new_program), 0);
        EXPECT_EQ(new_program.st_mode & 07777, 06755u);
        EXPECT_NE(new_program.st_ino, old_program.st_ino) << "replaced by a complete file";
        EXPECT_TRUE(read_bytes(program) == new_bytes);

        // A capability, replaced by root.
        const fs::path tool = shared / "tool";
        write_bytes(tool, content(150000, 1));
        ::chmod(tool.c_str(), 0755);
        const std::string capability = capability_value();
        ASSERT_EQ(::setxattr(tool.c_str(), "security.capability", capability.data(), capability.size(), 0), 0)
            << std::strerror(errno);
        EXPECT_EQ(save_outcome(tool, new_bytes), "");
        EXPECT_EQ(attribute_of(tool, "security.capability"), capability);
        EXPECT_TRUE(read_bytes(tool) == new_bytes);

        // Another user's 0640 file that an ACL lets nobody write.
        const fs::path theirs = shared / "theirs.bmp";
        write_bytes(theirs, content(150000, 1));
        ASSERT_EQ(::chown(theirs.c_str(), 1001, 1001), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
        const std::string grant = "setfacl -m u:nobody:rw '" + theirs.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(grant.c_str()), 0) << "setfacl";
        struct stat before {};
        ASSERT_EQ(::stat(theirs.c_str(), &before), 0);
        EXPECT_EQ(exit_code_unprivileged([&] { return save_outcome(theirs, new_bytes).empty() ? 0 : 1; }), 0);
        struct stat after {};
        ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 1001u);
        EXPECT_EQ(after.st_gid, 1001u);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        EXPECT_TRUE(read_bytes(theirs) == new_bytes);
        EXPECT_EQ(names_in(shared), (std::vector<std::string>{"program", "theirs.bmp", "tool"}));
    }
}

// A folder whose blocks are full of names, on a full disk: the new file cannot be given a name
// there. An unnamed file is written first and linked into the folder when complete, so the disk
// keeps one block for its content but none for the folder; a named one is made in the folder
// first, so the disk keeps nothing. Either way the save fails with the write error and its cause,
// and leaves the old file byte for byte, no temporary file and the folder as it was. On ext2
// without indexed folders, whose folders are plain lists of names.
TEST(DiskSave, AFolderThatCannotGrowOnAFullDiskGivesTheWriteError)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a named temporary" : "an unnamed temporary");
        TempDir work;
        const LoopFileSystem disk(work.path(), "ext2", "-O ^dir_index");
        if (!disk.skip_reason().empty()) {
            GTEST_SKIP() << disk.skip_reason();
        }
        const fs::path folder = disk.root() / "full";
        fs::create_directory(folder);
        const fs::path target = folder / "picture.bmp";
        const std::vector<std::uint8_t> old_bytes = content(3000, 1);
        write_bytes(target, old_bytes);
        // Names as long as the temporary one (".picture.bmp.XXXXXX", 19 bytes) take 28 bytes each:
        // once one of them opens the folder's second 4 KiB block, 145 more fill it to 8 bytes short.
        const auto folder_size = [&folder] {
            struct stat st {};
            return ::stat(folder.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        };
        int made = 0;
        const auto add_name = [&folder, &made] {
            std::string name = std::to_string(made++);
            write_bytes(folder / (std::string(19 - name.size(), 'n') + name), {});
        };
        while (folder_size() == 4096 && made < 1000) {
            add_name();
        }
        for (int i = 0; i < 145; ++i) {
            add_name();
        }
        ASSERT_EQ(folder_size(), 8192u);
        // One block of room for the unnamed file's content, freed once the rest of the disk is full.
        write_bytes(disk.root() / "spare", content(4096, 9));
        disk.fill_up();
        if (!named) {
            fs::remove(disk.root() / "spare");
        }
        ::sync();

        const std::vector<std::uint8_t> new_bytes = content(4000, 2);
        const std::optional<std::string> outcome =
            named ? save_outcome_with_failures(unnamed_files_refused(), target, new_bytes)
                  : std::optional(save_outcome(target, new_bytes));
        if (!outcome) {
            GTEST_SKIP() << "no seccomp filter can be installed here";
        }
        EXPECT_EQ(*outcome, "write: No space left on device");
        EXPECT_TRUE(read_bytes(target) == old_bytes);
        std::vector<std::string> temporaries;
        for (const std::string& name : names_in(folder)) {
            if (name.front() == '.') {
                temporaries.push_back(name);
            }
        }
        EXPECT_EQ(temporaries, std::vector<std::string>{});
        EXPECT_EQ(folder_size(), 8192u);
    }
}

}  // namespace
}  // namespace vospera::test
