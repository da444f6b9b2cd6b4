// Writing: byte-exact round trips, the header fields of painted and unpainted pictures, failing
// streams, and a save that fails part-way leaving the previous file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <thread>

#include "bmp_test_support.h"
#include "failing_syscalls.h"
#include "bmp_reader.h"
#include "bmp_writer.h"
#include "canvas.h"
#include "error.h"
#include "file_descriptor.h"
#include "file_save.h"
#include "temporary_files.h"

namespace vospera::test {
namespace {

std::vector<std::uint8_t> written(const Picture& picture)
{
    std::ostringstream out;
    write_bmp(picture, out);
    const std::string s = out.str();
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

TEST(WriteBmp, UnchangedSampleIsWrittenByteForByte)
{
    const std::vector<std::uint8_t> original = read_bytes(VOSPERA_SAMPLE_BMP);
    ASSERT_EQ(original.size(), 975938u);
    const std::vector<std::uint8_t> again = written(decode_bmp(original.data(), original.size()));
    ASSERT_EQ(again.size(), original.size());
    EXPECT_TRUE(again == original) << "first difference at byte "
                                   << (std::mismatch(again.begin(), again.end(), original.begin()).first - again.begin());
}

// Files whose every header field is one this writer reproduces: 40-byte header (with masks after
// it for bit fields), a table whose length the colours-used field gives, the computed image size.
TEST(WriteBmp, PlainFilesAreWrittenBackByteForByte)
{
    for (const char* file : {"g/pal1.bmp", "g/pal4.bmp", "g/pal8.bmp", "g/pal8topdown.bmp", "g/pal8w125.bmp",
                             "g/rgb16.bmp", "g/rgb16-565.bmp", "g/rgb24.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp",
                             "g/pal8rle.bmp", "g/pal4rle.bmp"}) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> original = read_bytes(suite_file(file));
        EXPECT_TRUE(written(decode_bmp(original.data(), original.size())) == original);
    }
}

// Every good file, and the questionable ones that load, come back as the same picture.
TEST(WriteBmp, EveryLoadableSuiteFileRoundTrips)
{
    int round_trips = 0;
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : std::filesystem::directory_iterator(suite_file(folder))) {
            SCOPED_TRACE(entry.path().string());
            Picture first;
            try {
                first = load_bmp_file(entry.path().string());
            } catch (const Error&) {
                continue;
            }
            const std::vector<std::uint8_t> bytes = written(first);
            const Picture second = decode_bmp(bytes.data(), bytes.size());
            EXPECT_EQ(second.bits(), first.bits());
            EXPECT_EQ(second.palette(), first.palette());
            EXPECT_EQ(second.has_bitfields(), first.has_bitfields());
            // Three masks are written: an alpha mask is not kept.
            EXPECT_EQ(second.masks().red, first.masks().red);
            EXPECT_EQ(second.masks().green, first.masks().green);
            EXPECT_EQ(second.masks().blue, first.masks().blue);
            EXPECT_EQ(second.file_fields().top_down, first.file_fields().top_down);
            EXPECT_EQ(second.file_fields().x_pels_per_meter, first.file_fields().x_pels_per_meter);
            EXPECT_EQ(second.file_fields().y_pels_per_meter, first.file_fields().y_pels_per_meter);
            EXPECT_EQ(pixels_of(second), pixels_of(first));
            EXPECT_EQ(written(second), bytes) << "writing is not stable";
            ++round_trips;
        }
    }
    EXPECT_EQ(round_trips, 27 + 32 + 14) << "every file the outcome table lists as loading";
}

struct FieldCase {
    const char* what;
    std::uint32_t bits;
    bool painted;
    std::uint32_t colours_used;
    std::uint32_t colours_important;
};

TEST(WriteBmp, ColourCountFieldsFollowPainting)
{
    const FieldCase cases[] = {
        {"24 bits unpainted keeps both counts", 24, false, 3, 2},
        {"24 bits painted writes 0 and 0", 24, true, 0, 0},
        {"8 bits unpainted: the table length, and its own important count", 8, false, 3, 2},
        {"8 bits painted: the table length, important 0", 8, true, 3, 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        BmpFile f;
        f.bits = c.bits;
        f.colours_used = 3;
        f.colours_important = 2;
        f.table = {0x112233, 0x445566, 0x778899};
        f.x_pels_per_meter = 2834;
        f.y_pels_per_meter = 1417;
        f.data.assign(16, 0);
        const std::vector<std::uint8_t> in = f.bytes();
        Picture p = decode_bmp(in.data(), in.size());
        if (c.painted) {
            testing::Canvas canvas(p);
            canvas.set_pen_color(0xFFFFFF);
            canvas.move_to(0, 0);
            canvas.line_to(1, 0);
        }
        const std::vector<std::uint8_t> out = written(p);
        // More than 8 bits: the table its colours-used field counts goes only with an unpainted picture.
        const std::size_t table = c.bits <= 8 || !c.painted ? 12 : 0;
        EXPECT_EQ(u32_at(out, 10), 54 + table) << "pixel offset";
        EXPECT_EQ(u32_at(out, 2), out.size()) << "file size";
        EXPECT_EQ(u32_at(out, 38), 2834u);
        EXPECT_EQ(u32_at(out, 42), 1417u);
        EXPECT_EQ(u32_at(out, 46), c.colours_used);
        EXPECT_EQ(u32_at(out, 50), c.colours_important);
    }
}

TEST(WriteBmp, RlePictureIsWrittenAsReadUntilPainted)
{
    const std::vector<std::uint8_t> original = read_bytes(suite_file("g/pal8rle.bmp"));
    Picture p = decode_bmp(original.data(), original.size());
    EXPECT_TRUE(written(p) == original);

    testing::Canvas canvas(p);
    canvas.set_pen_color(0x0000FF);
    canvas.move_to(0, 0);
    canvas.line_to(10, 0);
    const std::vector<std::uint8_t> after = written(p);
    EXPECT_EQ(u32_at(after, 28) & 0xFFFF, 32u) << "painted RLE pictures are written in the 32 bits they are held in";
    EXPECT_EQ(u32_at(after, 30), 0u) << "uncompressed";
    EXPECT_EQ(pixels_of(decode_bmp(after.data(), after.size())), pixels_of(p));
}

TEST(WriteBmp, RowsArePaddedWithZeroBytes)
{
    Picture p(3, 2, 24);
    testing::Canvas canvas(p);
    canvas.set_pen_color(0xFFFFFF);
    canvas.set_brush_color(0xFFFFFF);
    canvas.rectangle(0, 0, 3, 2);
    const std::vector<std::uint8_t> out = written(p);
    ASSERT_EQ(out.size(), 54u + 2 * 12);
    for (std::size_t row = 0; row < 2; ++row) {
        const std::size_t at = 54 + row * 12;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + 9)),
                  std::vector<std::uint8_t>(9, 0xFF));
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + static_cast<long>(at + 9), out.begin() + static_cast<long>(at + 12)),
                  std::vector<std::uint8_t>(3, 0));
    }
}

TEST(WriteBmp, EmptyPictureWritesZeroBytes)
{
    EXPECT_TRUE(written(Picture()).empty());
    TempDir dir;
    write_bytes(dir / "empty.bmp", {});
    write_bytes(dir / "old.bmp", {1, 2, 3});
    save_bmp_file(load_bmp_file((dir / "empty.bmp").string()), (dir / "old.bmp").string());
    EXPECT_EQ(std::filesystem::file_size(dir / "old.bmp"), 0u);
}

// A stream buffer that accepts `room` bytes and then fails every write.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room) : room_(room) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        const auto take = static_cast<std::size_t>(n);
        if (take > room_) {
            room_ = 0;
            return 0;
        }
        room_ -= take;
        return n;
    }
    int_type overflow(int_type ch) override { return xsputn(nullptr, 1) == 1 ? ch : traits_type::eof(); }

private:
    std::size_t room_;
};

TEST(WriteBmp, StreamThatFailsGivesTheWriteError)
{
    const Picture p = load_bmp_file(suite_file("g/pal8.bmp"));
    for (const std::size_t room : {std::size_t{0}, std::size_t{13}, std::size_t{54}, std::size_t{1078}, std::size_t{5000}}) {
        SCOPED_TRACE(room);
        FailingBuffer buffer(room);
        std::ostream out(&buffer);
        try {
            write_bmp(p, out);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::write);
            EXPECT_STREQ(e.what(), kWriteErrorMessage);
        }
    }
}

TEST(SaveBmp, ReplacesAnExistingFileAndKeepsItsPermissions)
{
    TempDir dir;
    const auto target = dir / "picture";
    write_bytes(target, {'o', 'l', 'd'});
    ::chmod(target.c_str(), 0640);
    const Picture p = load_bmp_file(suite_file("g/rgb24.bmp"));
    save_bmp_file(p, target.string());
    EXPECT_EQ(read_bytes(target), read_bytes(suite_file("g/rgb24.bmp")));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture"}) << "no temporary file is left";
}

// A new file gets the permissions any new file gets: 0666 less the umask.
TEST(SaveBmp, ANewFileFollowsTheUmask)
{
    TempDir dir;
    const mode_t old_mask = ::umask(027);
    save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), (dir / "new.bmp").string());
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SaveBmp, TheUmaskIsReadFromAWellFormedStatusLineOnly)
{
    // A malformed line (the kernel's format changed, a truncated read) gives nothing, so the save
    // asks umask() instead of failing with a parser's internal text.
    const struct {
        const char* text;
        std::optional<unsigned> want;
    } cases[] = {
        {"Name:\tx\nUmask:\t0022\nState:\tR\n", 022u},
        {"Umask:\t0077\n", 077u},
        {"Umask: 0\n", 0u},
        {"Umask:\t\n", std::nullopt},
        {"Umask:\tzz\n", std::nullopt},
        {"Umask:\t0022x\n", std::nullopt},
        {"Umask:\t99999999999999999999\n", std::nullopt},
        {"Umask:\t01777\n", std::nullopt},
        {"Name:\tx\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream status(c.text);
        EXPECT_EQ(umask_from_status(status), c.want);
    }
}

TEST(FileDescriptor, ClosingAClosedDescriptorDoesNothing)
{
    FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_NO_THROW(fd.close());
    EXPECT_NO_THROW(fd.close());
    FileDescriptor never;
    EXPECT_NO_THROW(never.close());
}

TEST(SaveBmp, UncreatableFileNamesThePath)
{
    TempDir dir;
    const std::string path = (dir / "no-such-folder" / "out.bmp").string();
    try {
        save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), path);
        FAIL() << "saved into a missing folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::create);
        EXPECT_EQ(std::string(e.what()), "ファイル \"" + path + "\" を作成できません。No such file or directory");
    }
    try {
        save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), dir.path().string());
        FAIL() << "saved over a folder";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "ファイル \"" + dir.path().string() + "\" を作成できません。Is a directory");
    }
}

// The file-size limit makes every write past 4096 bytes fail, as a full disk would.
TEST(SaveBmp, FailedSaveLeavesThePreviousFileAsItWas)
{
    TempDir dir;
    const auto target = dir / "kept.bmp";
    const std::vector<std::uint8_t> previous = read_bytes(suite_file("g/pal8.bmp"));
    write_bytes(target, previous);
    const Picture big = load_bmp_file(suite_file("g/rgb32.bmp"));

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        save_bmp_file(big, target.string());
    } catch (const Error& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(message, kWriteErrorMessage);
    EXPECT_EQ(read_bytes(target), previous);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.bmp"}) << "the temporary file is removed";
}

// 0 when the save fails with the create error naming `path` and `reason`, 10 when it succeeds,
// 11 on any other error.
int create_error_check(const Picture& p, const std::string& path, const std::string& reason)
{
    try {
        save_bmp_file(p, path);
        return 10;
    } catch (const Error& e) {
        return e.kind() == Error::Kind::create && e.what() == create_error_message(path, reason) ? 0 : 11;
    }
}

// A folder the user may not write to, holding a file they may: no temporary file can be made
// beside it, so the file itself is written.
TEST(SaveBmp, WritesTheTargetDirectlyWhenTheFolderRefusesNewFiles)
{
    TempDir dir;
    const auto folder = dir / "locked";
    std::filesystem::create_directory(folder);
    const auto target = folder / "open.bmp";
    write_bytes(target, {'o', 'l', 'd'});
    ::chmod(target.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    const Picture p = load_bmp_file(suite_file("g/pal4.bmp"));

    const int code = exit_code_unprivileged([&] {
        // The folder must really refuse new files for this user.
        if (::access(folder.c_str(), W_OK) == 0) {
            return 4;
        }
        save_bmp_file(p, target.string());
        return 0;
    });
    ::chmod(folder.c_str(), 0755);
    if (code == kNoUnprivilegedUser) {
        GTEST_SKIP() << "running as root and there is no user 'nobody' to run the case as";
    }
    ASSERT_EQ(code, 0) << "3: cannot drop privileges, 4: folder writable, 1: save failed";
    EXPECT_EQ(read_bytes(target), read_bytes(suite_file("g/pal4.bmp")));
}

// A file of mode 0444 in a folder the user may write is not replaced: the create error, as a
// shell's ">" gives. Root may write it, so root's save replaces it (and keeps the mode).
TEST(SaveBmp, AFileTheUserMayNotWriteIsKept)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const auto target = dir / "read-only.bmp";
    write_bytes(target, {'o', 'l', 'd'});
    ::chmod(target.c_str(), 0444);
    const Picture p = load_bmp_file(suite_file("g/pal4.bmp"));

    const int code = exit_code_unprivileged([&] { return create_error_check(p, target.string(), "Permission denied"); });
    if (code == kNoUnprivilegedUser) {
        GTEST_SKIP() << "running as root and there is no user 'nobody' to run the case as";
    }
    EXPECT_EQ(code, 0) << "3: cannot drop privileges, 10: replaced, 11: another error";
    EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"read-only.bmp"});

    if (::geteuid() == 0) {
        save_bmp_file(p, target.string());
        EXPECT_EQ(read_bytes(target), read_bytes(suite_file("g/pal4.bmp")));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }
}

struct LinkCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    const char* written;                                       // the file that receives the picture
};

// The save follows links to the file they name, creating it when it does not exist yet; every
// link stays a link.
TEST(SaveBmp, LinksAreFollowedAndStayLinks)
{
    const LinkCase cases[] = {
        {"a link to a file", {{"out.bmp", "real.bmp"}}, "real.bmp"},
        {"a chain of links", {{"out.bmp", "middle"}, {"middle", "sub/real.bmp"}}, "sub/real.bmp"},
        {"a dangling link", {{"out.bmp", "sub/new.bmp"}}, "sub/new.bmp"},
        {"a dangling link, relative to the link's folder", {{"sub/out.bmp", "../new.bmp"}}, "new.bmp"},
    };
    const Picture p = load_bmp_file(suite_file("g/pal1.bmp"));
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        write_bytes(dir / "real.bmp", {'o', 'l', 'd'});
        write_bytes(dir / "sub/real.bmp", {'o', 'l', 'd'});
        for (const auto& [name, destination] : c.links) {
            std::filesystem::create_symlink(destination, dir / name);
        }
        save_bmp_file(p, (dir / c.links.front().first).string());
        EXPECT_EQ(read_bytes(dir / c.written), read_bytes(suite_file("g/pal1.bmp")));
        for (const auto& link : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / link.first)) << link.first;
        }
    }
}

TEST(SaveBmp, ALinkLoopGivesTheCreateError)
{
    TempDir dir;
    std::filesystem::create_symlink("b.bmp", dir / "a.bmp");
    std::filesystem::create_symlink("a.bmp", dir / "b.bmp");
    EXPECT_EQ(create_error_check(load_bmp_file(suite_file("g/pal1.bmp")), (dir / "a.bmp").string(),
                                 "Too many levels of symbolic links"),
              0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// A file with two names: the save replaces the name it was given; the other name keeps the
// previous picture (writing in place would lose it on a failed save).
TEST(SaveBmp, AHardLinkedFileIsReplacedUnderTheGivenNameOnly)
{
    TempDir dir;
    write_bytes(dir / "one.bmp", {'o', 'l', 'd'});
    std::filesystem::create_hard_link(dir / "one.bmp", dir / "two.bmp");
    save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), (dir / "one.bmp").string());
    EXPECT_EQ(read_bytes(dir / "one.bmp"), read_bytes(suite_file("g/pal1.bmp")));
    EXPECT_EQ(read_bytes(dir / "two.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "two.bmp"), 1u);
}

TEST(SaveBmp, ReplacementKeepsOwnerAndGroupWhereTheProcessMaySetThem)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    TempDir dir;
    const auto target = dir / "theirs.bmp";
    write_bytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), target.string());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(read_bytes(target), read_bytes(suite_file("g/pal1.bmp")));
}

// Names up to the longest a folder takes: ".NAME.XXXXXX" would be too long from 248 bytes on, so
// the temporary file gets a shorter name; a name of 3-byte characters is cut between characters.
TEST(SaveBmp, LongNamesAreSavedWithAShorterTemporaryName)
{
    std::string japanese;
    for (int i = 0; i < 85; ++i) {
        japanese += "縞";
    }
    const Picture p = load_bmp_file(suite_file("g/pal1.bmp"));
    for (const std::string& name : {std::string(247, 'a'), std::string(248, 'b'), std::string(255, 'c'), japanese}) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        write_bytes(dir / name, {'o', 'l', 'd'});
        struct stat before {};
        ASSERT_EQ(::stat((dir / name).c_str(), &before), 0);
        save_bmp_file(p, (dir / name).string());
        EXPECT_EQ(read_bytes(dir / name), read_bytes(suite_file("g/pal1.bmp")));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        struct stat after {};
        ASSERT_EQ(::stat((dir / name).c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced by a complete file";
    }
}

struct FullCase {
    const char* what;
    const char* options;
};

// No free inode for the temporary file, or no room for its data: the write error, the previous
// file byte for byte as it was, no temporary file left.
TEST(SaveBmp, AFullFileSystemLeavesThePreviousFileAsItWas)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the small file systems needs root";
    }
    const FullCase cases[] = {
        {"no free inode", "size=1m,nr_inodes=2"},
        {"no free space", "size=64k,nr_inodes=100"},
    };
    const std::vector<std::uint8_t> previous = read_bytes(suite_file("g/pal8.bmp"));
    Picture big(200, 200, 24);
    testing::Canvas canvas(big);
    canvas.set_brush_color(0x123456);
    canvas.rectangle(0, 0, 200, 200);
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const SmallFileSystem small(dir / "small", c.options);
        if (!small.mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        const auto target = dir / "small" / "kept.bmp";
        write_bytes(target, previous);
        std::string message;
        try {
            save_bmp_file(big, target.string());
        } catch (const Error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, kWriteErrorMessage);
        EXPECT_EQ(read_bytes(target), previous);
        EXPECT_EQ(std::vector<std::string>{"kept.bmp"}, [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(dir / "small")) {
                names.push_back(entry.path().filename().string());
            }
            return names;
        }());
    }
}

struct StreamCase {
    const char* what;
    const char* name;
    bool pipe;
};

// A name of this process's standard output writes into the stream where it stands: an appended
// log keeps what it held and stays the same file; a pipe receives the bytes.
TEST(SaveBmp, StandardOutputIsWrittenAsAStream)
{
    const StreamCase cases[] = {
        {"/dev/stdout into an appended file", "/dev/stdout", false},
        {"/proc/self/fd/1 into an appended file", "/proc/self/fd/1", false},
        {"/dev/stdout into a pipe", "/dev/stdout", true},
    };
    const Picture p = load_bmp_file(suite_file("g/pal8.bmp"));
    std::ostringstream expected_stream;
    write_bmp(p, expected_stream);
    const std::string picture_bytes = expected_stream.str();
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto log = dir / "log.bin";
        write_bytes(log, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
        struct stat before {};
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = c.pipe ? ends[1] : ::open(log.c_str(), O_WRONLY | O_APPEND);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
                ::_exit(3);
            }
            ::close(ends[0]);
            try {
                save_bmp_file(p, c.name);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        const std::string piped = read_to_end(ends[0]);
        ::close(ends[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::vector<std::uint8_t> logged = read_bytes(log);
        const std::string want_log = c.pipe ? "earlier" : "earlier" + picture_bytes;
        EXPECT_TRUE(std::string(logged.begin(), logged.end()) == want_log);
        EXPECT_TRUE(piped == (c.pipe ? picture_bytes : std::string()));
        struct stat after {};
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the log was replaced";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"log.bin"});
    }
}

struct InterruptCase {
    int signal_number;
    bool ignored;  // by the process before the cleanup is installed (as under nohup)
};

// In a child: two temporary files made from two threads, and a third made and renamed to its
// final name; the signal, sent to the process, deletes the two and ends the child by that signal.
// An ignored signal stays ignored and deletes nothing.
TEST(InterruptCleanup, SignalDeletesTheTemporariesAndEndsTheProcess)
{
    const InterruptCase cases[] = {{SIGINT, false},  {SIGTERM, false},   {SIGHUP, false},  {SIGQUIT, false},
                                   {SIGPIPE, false}, {SIGXCPU, false},   {SIGALRM, false}, {SIGUSR1, false},
                                   {SIGUSR2, false}, {SIGVTALRM, false}, {SIGPROF, false}, {SIGHUP, true}};
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(::strsignal(c.signal_number) + std::string(c.ignored ? ", ignored" : ""));
        TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (c.ignored) {
                ::signal(c.signal_number, SIG_IGN);
            }
            install_interrupt_cleanup();
            install_interrupt_cleanup();
            const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
            TemporaryFile a;
            TemporaryFile b;
            TemporaryFile kept;
            bool made_b = false;
            std::thread other([&] { made_b = b.create(folder, "b"); });
            other.join();
            if (!a.create(folder, "a") || !made_b || !kept.create(folder, "kept") || kept.rename_to("kept", true) != 0) {
                ::_exit(3);
            }
            ::kill(::getpid(), c.signal_number);
            for (int i = 0; i < 100; ++i) {
                ::usleep(10000);
            }
            ::_exit(0);  // without destructors: the temporaries stay
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::vector<std::string> names = dir.entries();
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(names.size(), 3u);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "status " << status;
            EXPECT_EQ(names, std::vector<std::string>{"kept"});
        }
    }
}

// With the cleanup installed, a write into a pipe whose reader is gone fails with EPIPE in the
// thread that wrote, as any failed write does, instead of ending the process.
TEST(InterruptCleanup, AWriteIntoAClosedPipeFailsInsteadOfEndingTheProcess)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_interrupt_cleanup();
        int ends[2];
        if (::pipe(ends) != 0) {
            ::_exit(3);
        }
        ::close(ends[0]);
        int code = 0;
        std::thread writer([&] { code = ::write(ends[1], "x", 1) < 0 && errno == EPIPE ? 0 : 4; });
        writer.join();
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A step stuck in the file system (an open on a stalled mount) holds the cleanup off only for a
// while: the signal still deletes the temporaries and ends the process.
TEST(InterruptCleanup, AStuckStepDoesNotKeepTheProcessFromEnding)
{
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_interrupt_cleanup();
        const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
        TemporaryFile made;
        if (!made.create(folder, "made")) {
            ::_exit(3);
        }
        std::thread([] {
            const InterruptCleanupHold stuck;
            for (;;) {
                ::pause();
            }
        }).detach();
        ::usleep(50000);
        ::kill(::getpid(), SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            ::usleep(10000);
        }
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
        ::usleep(10000);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the process did not end within 10 seconds";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vospera::test
