// Writing: byte-exact round trips, the header fields of painted and unpainted pictures, failing
// streams, and a save that fails part-way leaving the previous file as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <streambuf>

#include "bmp_test_support.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "picture/error.h"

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
            p.set_pen_color(0xFFFFFF);
            p.move_to(0, 0);
            p.line_to(1, 0);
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

    p.set_pen_color(0x0000FF);
    p.move_to(0, 0);
    p.line_to(10, 0);
    const std::vector<std::uint8_t> after = written(p);
    EXPECT_EQ(u32_at(after, 28) & 0xFFFF, 32u) << "painted RLE pictures are written in the 32 bits they are held in";
    EXPECT_EQ(u32_at(after, 30), 0u) << "uncompressed";
    EXPECT_EQ(pixels_of(decode_bmp(after.data(), after.size())), pixels_of(p));
}

TEST(WriteBmp, RowsArePaddedWithZeroBytes)
{
    Picture p(3, 2, 24);
    p.set_pen_color(0xFFFFFF);
    p.set_brush_color(0xFFFFFF);
    p.rectangle(0, 0, 3, 2);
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

TEST(SaveBmp, SavingThroughALinkReplacesTheLinkedFile)
{
    TempDir dir;
    write_bytes(dir / "real.bmp", {'o', 'l', 'd'});
    std::filesystem::create_symlink("real.bmp", dir / "link.bmp");
    save_bmp_file(load_bmp_file(suite_file("g/pal1.bmp")), (dir / "link.bmp").string());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
    EXPECT_EQ(read_bytes(dir / "real.bmp"), read_bytes(suite_file("g/pal1.bmp")));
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

// A folder the user may not write to, holding a file they may: no temporary file can be made
// beside it, so the file itself is written. Runs in a child process under an unprivileged user
// when the tests run as root, since root may write anywhere.
TEST(SaveBmp, WritesTheTargetDirectlyWhenNoTemporaryFileCanBeMade)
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

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        // The folder must really refuse new files for this user.
        if (::access(folder.c_str(), W_OK) == 0) {
            ::_exit(4);
        }
        try {
            save_bmp_file(p, target.string());
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: cannot drop privileges, 4: folder writable, 1: save failed";
    EXPECT_EQ(read_bytes(target), read_bytes(suite_file("g/pal4.bmp")));
}

}  // namespace
}  // namespace vospera::test
