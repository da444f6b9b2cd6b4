// The safe save where it meets the system: names of descriptors, pipes, links the kernel refuses,
// targets that may be written but not replaced, ACLs and extended attributes, a new file that cannot
// be given its name (no space, a quota), temporaries named where unnamed ones are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "bmp_test_support.h"
#include "bmp_reader.h"
#include "bmp_writer.h"
#include "canvas.h"
#include "error.h"
#include "failing_syscalls.h"
#include "file_save.h"

namespace vospera::test {
namespace {

std::string bmp_bytes(const Picture& picture)
{
    std::ostringstream out;
    write_bmp(picture, out);
    return out.str();
}

// The text of the message the save failed with, "" when it succeeded.
std::string failure_of(const Picture& picture, const std::string& path)
{
    try {
        save_bmp_file(picture, path);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

enum class Behind { pipe, deleted_file, appended_file };

struct DescriptorCase {
    const char* what;
    const char* prefix;  // the descriptor's number follows
    Behind behind;
};

// A name of a descriptor writes into that descriptor, from where it stands, whatever is behind
// it: a pipe (as ">(…)" gives), a file already deleted, a file open for appending. Opening the
// name anew would fail for the pipe and create "… (deleted)" for the deleted file.
TEST(SaveFile, DescriptorNamesWriteIntoTheirDescriptor)
{
    const DescriptorCase cases[] = {
        {"/dev/fd/N of a pipe", "/dev/fd/", Behind::pipe},
        {"/proc/self/fd/N of a pipe", "/proc/self/fd/", Behind::pipe},
        {"/dev/fd/N of a deleted file", "/dev/fd/", Behind::deleted_file},
        {"/proc/self/fd/N of a file open for appending", "/proc/self/fd/", Behind::appended_file},
    };
    const Picture p = load_bmp_file(suite_file("g/pal8.bmp"));
    const std::string picture = bmp_bytes(p);
    ASSERT_LT(picture.size(), 65536u) << "the picture must fit in a pipe's buffer";
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        int ends[2] = {-1, -1};
        int fd = -1;
        if (c.behind == Behind::pipe) {
            ASSERT_EQ(::pipe(ends), 0);
            fd = ends[1];
        } else {
            write_bytes(dir / "file", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
            fd = ::open((dir / "file").c_str(), c.behind == Behind::appended_file ? O_RDWR | O_APPEND : O_RDWR);
            ASSERT_GE(fd, 0);
            if (c.behind == Behind::deleted_file) {
                ASSERT_EQ(::unlink((dir / "file").c_str()), 0);
            }
        }
        save_bmp_file(p, c.prefix + std::to_string(fd));
        std::string have;
        if (c.behind == Behind::pipe) {
            ::close(ends[1]);
            have = read_to_end(ends[0]);
            ::close(ends[0]);
            EXPECT_TRUE(have == picture) << "have " << have.size() << " bytes, want " << picture.size();
        } else {
            ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
            have = read_to_end(fd);
            ::close(fd);
            const std::string want = c.behind == Behind::appended_file ? "earlier" + picture : picture;
            EXPECT_TRUE(have == want) << "have " << have.size() << " bytes, want " << want.size();
        }
        EXPECT_EQ(dir.entries(), c.behind == Behind::appended_file ? std::vector<std::string>{"file"}
                                                                   : std::vector<std::string>{});
    }
}

TEST(SaveFile, ANameOfAClosedDescriptorGivesTheCreateError)
{
    const int fd = ::dup(0);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = "/dev/fd/" + std::to_string(fd);
    EXPECT_EQ(failure_of(load_bmp_file(suite_file("g/pal1.bmp")), path),
              create_error_message(path, "Bad file descriptor"));
}

// A named pipe is no file to replace: the picture is written into it as a stream, and the pipe
// stays a pipe.
TEST(SaveFile, ANamedPipeIsWrittenAsAStream)
{
    TempDir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Picture p = load_bmp_file(suite_file("g/rgb24.bmp"));
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        received = read_to_end(fd);
        ::close(fd);
    });
    std::string failure = failure_of(p, fifo.string());
    reader.join();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(received == bmp_bytes(p)) << "have " << received.size() << " bytes";
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pipe"});
}

// Where /dev/stdout does not exist (a minimal container's /dev), the name still means standard
// output; no plain file /dev/stdout is made. The child runs in its own mount namespace with an
// empty /dev.
TEST(SaveFile, DevStdoutIsStandardOutputWhereTheNameDoesNotExist)
{
    const Picture p = load_bmp_file(suite_file("g/pal8.bmp"));
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vospera-test", "/dev", "tmpfs", 0, "size=64k") != 0) {
            ::_exit(77);
        }
        if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::access("/dev/stdout", F_OK) == 0) {
            ::_exit(3);
        }
        try {
            save_bmp_file(p, "/dev/stdout");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(::access("/dev/stdout", F_OK) == 0 ? 4 : 0);
    }
    ::close(ends[1]);
    const std::string piped = read_to_end(ends[0]);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace with an empty /dev here (needs root): " << std::strerror(EPERM);
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save failed, 3: setup failed, 4: a file /dev/stdout was made";
    EXPECT_TRUE(piped == bmp_bytes(p)) << "have " << piped.size() << " bytes";
}

// With fs.protected_symlinks = 1, the kernel refuses to follow a link in a sticky, world-writable
// folder that another user owns, for root as for anyone: a shell's ">" gets "Permission denied".
// The save gives the same create error and neither replaces the file the link names nor creates
// the one a dangling link names.
TEST(SaveFile, ALinkTheKernelRefusesToFollowGivesTheCreateError)
{
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protected_symlinks = 0;
    if (!(setting >> protected_symlinks) || protected_symlinks != 1 || ::geteuid() != 0) {
        GTEST_SKIP() << "needs root and fs.protected_symlinks = 1 (have " << protected_symlinks
                     << "); the kernel's rule is what is tested";
    }
    TempDir dir;
    const auto shared = dir / "shared";
    const auto private_folder = dir / "private";
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(private_folder);
    ::chmod(shared.c_str(), 01777);
    ::chmod(private_folder.c_str(), 0700);
    const std::vector<std::uint8_t> victim = read_bytes(suite_file("g/pal8.bmp"));
    write_bytes(private_folder / "victim.bmp", victim);
    const Picture p = load_bmp_file(suite_file("g/pal1.bmp"));
    for (const char* destination : {"victim.bmp", "new.bmp"}) {
        SCOPED_TRACE(destination);
        const auto link = shared / "out.bmp";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(private_folder / destination, link);
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        EXPECT_EQ(failure_of(p, link.string()), create_error_message(link.string(), "Permission denied"));
        EXPECT_EQ(read_bytes(private_folder / "victim.bmp"), victim);
        EXPECT_FALSE(std::filesystem::exists(private_folder / "new.bmp"));
    }
    EXPECT_EQ(std::vector<std::string>{"out.bmp"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(shared)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }());
}

struct InPlaceCase {
    const char* what;
    bool sticky_folder_of_another_user;  // else a file mounted over the name (needs root)
};

// Where a shell's ">" may write the file but a rename over it is refused, the file is written in
// place, whole, and cut to the new length: another user's 0666 file in a sticky folder (EPERM),
// a file bind-mounted over the name, as a container's volume is (EBUSY).
TEST(SaveFile, AFileThatMayBeWrittenButNotReplacedIsWrittenInPlace)
{
    const InPlaceCase cases[] = {
        {"another user's file in a sticky folder", true},
        {"a file mounted over the name", false},
    };
    const Picture p = load_bmp_file(suite_file("g/pal1.bmp"));
    const std::vector<std::uint8_t> longer_old = read_bytes(suite_file("g/pal8-0.bmp"));
    const std::vector<std::uint8_t> want = read_bytes(suite_file("g/pal1.bmp"));
    ASSERT_GT(longer_old.size(), want.size());
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: to give the file to another user, or to mount over it";
        }
        TempDir dir;
        const auto folder = dir / "folder";
        std::filesystem::create_directory(folder);
        const auto target = folder / "shared.bmp";
        write_bytes(target, longer_old);
        ::chmod(target.c_str(), 0666);
        std::string mounted_file;
        int code = 0;
        if (c.sticky_folder_of_another_user) {
            ::chmod(folder.c_str(), 01777);
            ::chmod(dir.path().c_str(), 0755);
            code = exit_code_unprivileged([&] {
                save_bmp_file(p, target.string());
                return 0;
            });
            if (code == kNoUnprivilegedUser) {
                GTEST_SKIP() << "no user 'nobody' to run the case as";
            }
        } else {
            write_bytes(dir / "volume.bmp", longer_old);
            if (::mount((dir / "volume.bmp").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
            }
            mounted_file = (dir / "volume.bmp").string();
            code = failure_of(p, target.string()).empty() ? 0 : 1;
        }
        EXPECT_EQ(code, 0) << "the save failed";
        EXPECT_EQ(read_bytes(target), want);
        if (!mounted_file.empty()) {
            ::umount2(target.c_str(), MNT_DETACH);
            EXPECT_EQ(read_bytes(mounted_file), want) << "the mounted file itself holds the picture";
        }
        EXPECT_EQ(std::vector<std::string>{"shared.bmp"}, [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
            return names;
        }()) << "no temporary file is left";
    }
}

// A 0666 file in a folder the user may not write, on a disk too full for the new picture: the
// space is reserved before the first byte changes, so the save fails with the write error and the
// old file stays byte for byte as it was.
TEST(SaveFile, InPlaceSaveOnAFullDiskLeavesTheFileAsItWas)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the small file system needs root";
    }
    TempDir dir;
    const SmallFileSystem small(dir / "small", "size=64k,nr_inodes=100");
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const auto folder = dir / "small";
    const auto target = folder / "kept.bmp";
    const std::vector<std::uint8_t> previous = read_bytes(suite_file("g/pal8-0.bmp"));
    write_bytes(target, previous);
    ::chmod(target.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    Picture big(200, 200, 24);
    testing::Canvas canvas(big);
    canvas.set_brush_color(0x123456);
    canvas.rectangle(0, 0, 200, 200);
    const int code = exit_code_unprivileged([&] {
        if (::access(folder.c_str(), W_OK) == 0) {
            return 4;
        }
        return failure_of(big, target.string()) == kWriteErrorMessage ? 0 : 1;
    });
    if (code == kNoUnprivilegedUser) {
        GTEST_SKIP() << "no user 'nobody' to run the case as";
    }
    EXPECT_EQ(code, 0) << "1: not the write error, 4: the folder is writable";
    EXPECT_EQ(read_bytes(target), previous);
}

// getfacl's text of a file's ACL (owner and group lines left out, they name the file's owner).
std::optional<std::string> acl_of(const std::filesystem::path& path)
{
    const std::string command = "getfacl -n --absolute-names --omit-header '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    return ::pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

std::string attribute_of(const std::filesystem::path& path, const char* name)
{
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// The replacement of a file with an ACL (a named user's entry and a mask) and a user's extended
// attribute keeps both, and the mode: the named user may still write, the group gains nothing.
TEST(SaveFile, ReplacementKeepsTheAclAndTheExtendedAttributes)
{
    TempDir dir;
    const auto target = dir / "shared.bmp";
    write_bytes(target, {'o', 'l', 'd'});
    ::chmod(target.c_str(), 0640);
    const std::string set = "setfacl -m u:nobody:rw,m::rw '" + target.string() + "' 2>/dev/null";
    if (std::system(set.c_str()) != 0 || ::setxattr(target.c_str(), "user.vospera.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "setfacl or user extended attributes do not work on " << dir.path();
    }
    const std::optional<std::string> before = acl_of(target);
    ASSERT_TRUE(before);
    ASSERT_NE(before->find("user:65534:rw-"), std::string::npos) << *before;
    struct stat old_stat {};
    ASSERT_EQ(::stat(target.c_str(), &old_stat), 0);

    save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), target.string());

    EXPECT_EQ(read_bytes(target), read_bytes(suite_file("g/pal1.bmp")));
    struct stat new_stat {};
    ASSERT_EQ(::stat(target.c_str(), &new_stat), 0);
    EXPECT_NE(new_stat.st_ino, old_stat.st_ino) << "replaced by a complete file, not written in place";
    EXPECT_EQ(new_stat.st_mode, old_stat.st_mode);
    EXPECT_EQ(acl_of(target), before);
    EXPECT_EQ(attribute_of(target, "user.vospera.note"), "kept");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"shared.bmp"});
}

// In a folder with a default ACL, a new file gets the ACL and permissions a shell's ">" gives a new
// file there; a file replaced there keeps its own (none), not the folder's default.
TEST(SaveFile, AFolderDefaultAclGoesToNewFilesOnly)
{
    TempDir dir;
    write_bytes(dir / "old.bmp", {'o', 'l', 'd'});
    const std::optional<std::string> old_acl = acl_of(dir / "old.bmp");
    const std::string set = "setfacl -d -m u:nobody:rw '" + dir.path().string() + "' 2>/dev/null";
    if (!old_acl || std::system(set.c_str()) != 0) {
        GTEST_SKIP() << "setfacl does not work on " << dir.path();
    }
    std::ofstream(dir / "by-shell.bmp").put('x');  // opened as a shell's ">" opens a new file
    const Picture p = load_bmp_file(suite_file("g/pal1.bmp"));
    save_bmp_file(p, (dir / "new.bmp").string());
    save_bmp_file(p, (dir / "old.bmp").string());

    const std::optional<std::string> shell_acl = acl_of(dir / "by-shell.bmp");
    ASSERT_TRUE(shell_acl);
    ASSERT_NE(shell_acl->find("user:65534:rw-"), std::string::npos) << *shell_acl;
    EXPECT_EQ(acl_of(dir / "new.bmp"), shell_acl);
    EXPECT_EQ(acl_of(dir / "old.bmp"), old_acl);
    struct stat shell_stat {};
    struct stat new_stat {};
    ASSERT_EQ(::stat((dir / "by-shell.bmp").c_str(), &shell_stat), 0);
    ASSERT_EQ(::stat((dir / "new.bmp").c_str(), &new_stat), 0);
    EXPECT_EQ(new_stat.st_mode, shell_stat.st_mode);
}

FileWriter writer_of(const std::string& text)
{
    return [text](const ByteSink& sink) { sink(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); };
}

std::string text_of(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Replacements handed to a group touch no old file until the group commits: then each is renamed
// and told, in the order they came; a new name is saved at once. One whose target became a folder
// meanwhile fails alone, with the create error, when the group commits.
TEST(ReplacementGroup, OldFilesStayUntilTheGroupCommits)
{
    TempDir dir;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        write_bytes(dir / name, {'o', 'l', 'd'});
    }
    ::chmod((dir / "b.bmp").c_str(), 0604);
    ReplacementGroup group;
    std::vector<std::string> told;
    const auto done_for = [&told](const std::string& name) {
        return [&told, name](SaveResult, std::exception_ptr failure) {
            std::string outcome = name;
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const Error& e) {
                    outcome += std::string(": ") + e.what();
                }
            }
            told.push_back(outcome);
        };
    };
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "new.bmp"}) {
        const SaveResult result = save_file_grouped((dir / name).string(), writer_of(std::string("new ") + name), group,
                                                    done_for(name));
        EXPECT_EQ(result, std::string(name) == "new.bmp" ? SaveResult::written : SaveResult::grouped) << name;
    }
    EXPECT_EQ(told, std::vector<std::string>{});
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        EXPECT_EQ(text_of(dir / name), "old") << name << " was touched before the group committed";
    }
    EXPECT_EQ(text_of(dir / "new.bmp"), "new new.bmp");
    std::filesystem::remove(dir / "c.bmp");
    std::filesystem::create_directory(dir / "c.bmp");

    group.commit();

    const std::string c_path = (dir / "c.bmp").string();
    EXPECT_EQ(told, (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp: " + create_error_message(c_path, "Is a directory")}));
    EXPECT_EQ(text_of(dir / "a.bmp"), "new a.bmp");
    EXPECT_EQ(text_of(dir / "b.bmp"), "new b.bmp");
    struct stat b {};
    ASSERT_EQ(::stat((dir / "b.bmp").c_str(), &b), 0);
    EXPECT_EQ(b.st_mode & 07777, 0604u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "new.bmp"}));
    group.commit();  // nothing pending: nothing told twice
    EXPECT_EQ(told.size(), 3u);
}

// A replacement that stands for a save: its flush goes to a real file, its rename is recorded, and
// freeing the file it replaced waits until the test lets it go, as on a device slow at freeing.
struct FreeingGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::vector<int> renamed;
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
};

class HeldReplacement final : public ReplacementGroup::Pending {
public:
    HeldReplacement(FreeingGate& gate, int id, int fd) : gate_(gate), id_(id), fd_(fd)
    {
        const int now = ++gate_.alive;
        for (int most = gate_.most; now > most && !gate_.most.compare_exchange_weak(most, now);) {
        }
    }
    ~HeldReplacement() override
    {
        if (renamed_) {
            std::unique_lock hold(gate_.lock);
            gate_.opened.wait(hold, [this] { return gate_.open; });
        }
        --gate_.alive;
    }
    int file() const noexcept override { return fd_; }
    SaveResult rename() override
    {
        const std::lock_guard hold(gate_.lock);
        gate_.renamed.push_back(id_);
        renamed_ = true;
        return SaveResult::written;
    }

private:
    FreeingGate& gate_;
    int id_;
    int fd_;
    bool renamed_ = false;
};

// Replacements are renamed in the order they came, each told once; where freeing the old files
// lags, the writers are held back, so a long batch never holds all its old files open at once.
TEST(ReplacementGroup, RenamesInOrderAndHoldsTheWritersBackWhileFreeingLags)
{
    TempDir dir;
    const int fd = ::open((dir / "new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kFiles = 100;
    FreeingGate gate;
    std::atomic<int> handed{0};
    std::atomic<int> told{0};
    std::atomic<int> failed{0};
    {
        ReplacementGroup group(4);
        std::thread writer([&] {
            for (int i = 0; i < kFiles; ++i) {
                group.add(std::make_unique<HeldReplacement>(gate, i, fd), 100,
                          [&](SaveResult, std::exception_ptr failure) { ++(failure ? failed : told); });
                ++handed;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Four sets at most: one filling, one settling, one's worth waiting to be freed, and the
        // one each freeing thread holds.
        EXPECT_LT(handed, kFiles);
        EXPECT_LE(gate.most, 4 * 4 + 1);
        {
            const std::lock_guard hold(gate.lock);
            gate.open = true;
        }
        gate.opened.notify_all();
        writer.join();
        group.commit();
        EXPECT_EQ(gate.alive, 0);
    }
    ::close(fd);
    EXPECT_EQ(told, kFiles);
    EXPECT_EQ(failed, 0);
    std::vector<int> in_order(kFiles);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(gate.renamed, in_order);
}

// A group settles a set by itself, on its own thread, once it holds its count; one dropped with
// replacements waiting leaves their files old and no temporary behind.
TEST(ReplacementGroup, SettlesAFullSetByItselfAndDropsWhatIsLeft)
{
    TempDir dir;
    for (int i = 0; i < 3; ++i) {
        write_bytes(dir / ("f" + std::to_string(i)), {'o', 'l', 'd'});
    }
    std::atomic<int> told{0};
    {
        ReplacementGroup group(2);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(save_file_grouped((dir / ("f" + std::to_string(i))).string(), writer_of("new"), group,
                                        [&told](SaveResult, std::exception_ptr failure) { told += failure ? 100 : 1; }),
                      SaveResult::grouped);
        }
        for (int wait = 0; wait < 500 && told < 2; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(told, 2);
    }
    EXPECT_EQ(told, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text_of(dir / ("f" + std::to_string(i))), i < 2 ? "new" : "old") << i;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f0", "f1", "f2"}));
}

enum class Temporaries { unnamed, named };

// The failures of a save in a child process that makes unnamed temporary files where the file
// system allows (`temporaries`) and meets `failures` besides.
std::vector<SyscallFailure> with_temporaries(std::vector<SyscallFailure> failures, Temporaries temporaries)
{
    if (temporaries == Temporaries::named) {
        const std::vector<SyscallFailure> refused = unnamed_files_refused();
        failures.insert(failures.end(), refused.begin(), refused.end());
    }
    return failures;
}

struct NamingFailureCase {
    const char* what;
    std::vector<SyscallFailure> (*failing)(int error);
    int error;
    bool replacing;  // the target exists, else the name is new
    Temporaries temporaries;
    const char* outcome;  // as save_outcome() tells it
};

// The last step of a save gives the complete file its name: a rename over the target, or a link
// where the file was made unnamed. Where that fails because the folder must grow on a full disk or
// past a quota, the save fails with the write error and its cause, not the create error, leaves
// the old file byte for byte and no temporary behind. A failure about the name itself (its folder
// removed meanwhile) stays the create error.
TEST(SaveFile, AFailureToNameTheNewFileIsReportedByItsCauseAndChangesNothing)
{
    const NamingFailureCase cases[] = {
        {"a replacement renamed on a full disk", renames_failing, ENOSPC, true, Temporaries::unnamed,
         "write: No space left on device"},
        {"a replacement renamed over a quota", renames_failing, EDQUOT, true, Temporaries::unnamed,
         "write: Disk quota exceeded"},
        {"an unnamed replacement linked on a full disk", links_failing, ENOSPC, true, Temporaries::unnamed,
         "write: No space left on device"},
        {"an unnamed replacement linked over a quota", links_failing, EDQUOT, true, Temporaries::unnamed,
         "write: Disk quota exceeded"},
        {"a named replacement renamed over a quota", renames_failing, EDQUOT, true, Temporaries::named,
         "write: Disk quota exceeded"},
        {"a new name linked on a full disk", links_failing, ENOSPC, false, Temporaries::unnamed,
         "write: No space left on device"},
        {"a new name renamed over a quota", renames_failing, EDQUOT, false, Temporaries::named,
         "write: Disk quota exceeded"},
        {"a replacement whose folder went meanwhile", renames_failing, ENOENT, true, Temporaries::unnamed,
         "create: No such file or directory"},
    };
    const std::vector<std::uint8_t> old_bytes = read_bytes(suite_file("g/pal8.bmp"));
    const std::vector<std::uint8_t> new_bytes = read_bytes(suite_file("g/rgb24.bmp"));
    for (const NamingFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto target = dir / "picture.bmp";
        if (c.replacing) {
            write_bytes(target, old_bytes);
        }
        const std::optional<std::string> outcome =
            save_outcome_with_failures(with_temporaries(c.failing(c.error), c.temporaries), target, new_bytes);
        if (!outcome) {
            GTEST_SKIP() << "no seccomp filter can be installed here";
        }
        EXPECT_EQ(*outcome, c.outcome);
        if (c.replacing) {
            EXPECT_EQ(read_bytes(target), old_bytes);
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.bmp"});
        } else {
            EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        }
    }
}

// The names of the files written to in the watched folder, as its inotify events tell.
std::vector<std::string> names_written(int watch)
{
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MODIFY) != 0 && event->len > 0) {
                names.emplace_back(event->name);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

// Where the file system makes no unnamed files, the new file is written under a name of its own,
// ".NAME.XXXXXX", beside the target, for a replacement as for a new name; it takes the target's
// name when complete and no temporary is left. The child sees its writes go to such a name, which
// an unnamed file never has.
TEST(SaveFile, WithoutUnnamedFilesTheTemporaryIsNamedAndLeftNowhere)
{
    TempDir dir;
    const std::vector<std::uint8_t> old_bytes = read_bytes(suite_file("g/pal8.bmp"));
    const std::vector<std::uint8_t> new_bytes = read_bytes(suite_file("g/rgb24.bmp"));
    write_bytes(dir / "old.bmp", old_bytes);
    ::chmod((dir / "old.bmp").c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "old.bmp").c_str(), &before), 0);
    const int code = exit_code_with_failures(unnamed_files_refused(), [&] {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY) < 0) {
            return 3;
        }
        if (!save_outcome(dir / "old.bmp", new_bytes).empty() || !save_outcome(dir / "new.bmp", new_bytes).empty()) {
            return 1;
        }
        int named = 0;
        for (const std::string& name : names_written(watch)) {
            named |= (name.rfind(".old.bmp.", 0) == 0 && name.size() == 15 ? 1 : 0) |
                     (name.rfind(".new.bmp.", 0) == 0 && name.size() == 15 ? 2 : 0);
        }
        return named == 3 ? 0 : 2;
    });
    if (code == kNoSeccomp) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    EXPECT_EQ(code, 0) << "1: a save failed, 2: not every file was written under a temporary name";
    EXPECT_EQ(read_bytes(dir / "old.bmp"), new_bytes);
    EXPECT_EQ(read_bytes(dir / "new.bmp"), new_bytes);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "old.bmp").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a complete file, not written in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.bmp", "old.bmp"}));
}

}  // namespace
}  // namespace vospera::test
