// Hand-made files: each malformed one fails with its own message, and the reader's choices for
// what the format leaves open (damaged RLE, odd masks, indices past the table) are pinned down.
#include <gtest/gtest.h>

#include <malloc.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <limits>
#include <streambuf>
#include <thread>

#include "bmp_test_support.h"
#include "bmp_reader.h"
#include "byte_streams.h"
#include "error.h"
#include "pixel_storage.h"

namespace vospera::test {
namespace {

constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kNavy = 0x800000;  // entry 0 of the test tables, so that it differs from black

Picture decode(const std::vector<std::uint8_t>& bytes) { return decode_bmp(bytes.data(), bytes.size()); }

std::vector<std::uint8_t> with(const std::function<void(BmpFile&)>& change)
{
    BmpFile f;
    f.data.assign(16, 0x40);  // 2 rows of 6 pixel bytes and 2 padding bytes
    change(f);
    return f.bytes();
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

struct FailureCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
};

TEST(MalformedFile, FailsWithItsMessage)
{
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n', 'x', 'y'};
    const FailureCase cases[] = {
        {"one byte", {'B'}, kReadErrorMessage},
        {"file header cut short", cut(with([](BmpFile&) {}), 13), kReadErrorMessage},
        {"a text file", text, kInvalidBitmapMessage},
        {"signature BA", [] { auto b = with([](BmpFile&) {}); b[1] = 'A'; return b; }(), kInvalidBitmapMessage},
        {"file ends in the header size", cut(with([](BmpFile&) {}), 16), kReadErrorMessage},
        {"file ends inside the info header", cut(with([](BmpFile&) {}), 40), kReadErrorMessage},
        {"info header larger than the file", cut(with([](BmpFile& f) { f.header_size = 4000; }), 100), kReadErrorMessage},
        {"info header of 16 bytes", with([](BmpFile& f) { f.header_size = 16; }), kInvalidBitmapMessage},
        {"info header of 39 bytes", with([](BmpFile& f) { f.header_size = 39; }), kInvalidBitmapMessage},
        {"core header cut short", cut(with([](BmpFile& f) { f.header_size = 12; }), 24), kReadErrorMessage},
        {"two planes", with([](BmpFile& f) { f.planes = 2; }), kInvalidBitmapMessage},
        {"core header with zero planes", with([](BmpFile& f) { f.header_size = 12; f.planes = 0; }), kInvalidBitmapMessage},
        {"2 bits per pixel", with([](BmpFile& f) { f.bits = 2; }), kInvalidBitmapMessage},
        {"0 bits per pixel", with([](BmpFile& f) { f.bits = 0; }), kInvalidBitmapMessage},
        {"compression 4", with([](BmpFile& f) { f.compression = 4; }), kInvalidBitmapMessage},
        {"compression 6", with([](BmpFile& f) { f.bits = 32; f.compression = 6; f.masks = {1, 2, 4, 8}; }), kInvalidBitmapMessage},
        {"RLE8 on 24 bits", with([](BmpFile& f) { f.compression = 1; }), kInvalidBitmapMessage},
        {"RLE4 on 8 bits", with([](BmpFile& f) { f.bits = 8; f.compression = 2; }), kInvalidBitmapMessage},
        {"RLE8 top-down", with([](BmpFile& f) { f.bits = 8; f.compression = 1; f.height = -2; }), kInvalidBitmapMessage},
        {"bit fields on 24 bits", with([](BmpFile& f) { f.compression = 3; f.masks = {1, 2, 4}; }), kInvalidBitmapMessage},
        {"bit fields in a 44-byte header", with([](BmpFile& f) { f.header_size = 44; f.bits = 16; f.compression = 3; }), kInvalidBitmapMessage},
        {"negative width", with([](BmpFile& f) { f.width = -2; }), kInvalidBitmapMessage},
        {"height -2^31", with([](BmpFile& f) { f.height = std::numeric_limits<std::int32_t>::min(); }), kInvalidBitmapMessage},
        {"masks cut short", cut(with([](BmpFile& f) { f.bits = 16; f.compression = 3; f.masks = {0xF800, 0x7E0, 0x1F}; }), 60), kReadErrorMessage},
        {"colour table cut short", cut(with([](BmpFile& f) { f.bits = 8; f.colours_used = 4; f.table = {1, 2, 3, 4}; }), 60), kReadErrorMessage},
        {"colour table longer than the file", with([](BmpFile& f) { f.bits = 8; f.colours_used = 0x40000000; }), kReadErrorMessage},
        {"skipped table longer than the file", with([](BmpFile& f) { f.colours_used = 0xFFFFFFFF; }), kReadErrorMessage},
        {"70000 x 70000 at 24 bits", with([](BmpFile& f) { f.width = 70000; f.height = 70000; }), kMemoryMessage},
        {"largest width and height at 32 bits", with([](BmpFile& f) { f.bits = 32; f.width = f.height = std::numeric_limits<std::int32_t>::max(); }), kMemoryMessage},
        {"RLE8 held at 32 bits beyond the limit", with([](BmpFile& f) { f.bits = 8; f.compression = 1; f.colours_used = 1; f.table = {0}; f.width = 20000; f.height = 20000; }), kMemoryMessage},
    };
    // The memory cases hold on any machine: the limit is set, not taken from the machine's size.
    const std::size_t saved = picture_byte_limit();
    set_picture_byte_limit(std::size_t{1} << 30);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const Picture p = decode(c.bytes);
            ADD_FAILURE() << "loaded a " << p.width() << " x " << p.height() << " picture, want " << c.message;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    set_picture_byte_limit(saved);
}

TEST(MalformedFile, PictureBeyondALoweredLimitIsRefused)
{
    const std::size_t saved = picture_byte_limit();
    set_picture_byte_limit(1000);
    // 20 rows of 60 bytes: 1200 bytes of storage.
    const auto bytes = with([](BmpFile& f) { f.width = 20; f.height = 20; });
    EXPECT_THROW(
        {
            try {
                decode(bytes);
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), Error::Kind::memory);
                throw;
            }
        },
        Error);
    set_picture_byte_limit(saved);
}

TEST(ReadBmp, EmptyFileGivesAnEmptyPicture)
{
    const Picture from_memory = decode({});
    EXPECT_TRUE(from_memory.empty());
    TempDir dir;
    write_bytes(dir / "empty.bmp", {});
    const Picture from_file = load_bmp_file((dir / "empty.bmp").string());
    EXPECT_EQ(from_file.width(), 0);
    EXPECT_EQ(from_file.height(), 0);
}

TEST(ReadBmp, ZeroWidthOrHeightGivesAnEmptyPicture)
{
    // Found by the fuzzer: width 0 with 536 million rows took the reader row by row.
    for (const auto& [w, h] : {std::pair{0, 0x20002AD9}, std::pair{0x7FFFFFFF, 0}, std::pair{0, -5}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Picture p = decode(with([w = w, h = h](BmpFile& f) { f.width = w; f.height = h; f.bits = 16; }));
        EXPECT_EQ(p.width(), 0);
        EXPECT_EQ(p.height(), 0);
    }
}

TEST(ReadBmp, OpenFailureNamesThePathAndTheSystemError)
{
    TempDir dir;
    const std::string missing = (dir / "missing.bmp").string();
    try {
        load_bmp_file(missing);
        FAIL() << "loaded a missing file";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::open);
        EXPECT_EQ(std::string(e.what()), "ファイル " + missing + " は開けません。 No such file or directory ");
    }
    try {
        load_bmp_file(dir.path().string());
        FAIL() << "loaded a folder";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "ファイル " + dir.path().string() + " は開けません。 Is a directory ");
    }
}

TEST(ReadBmp, FileAndMemoryReadTheSame)
{
    TempDir dir;
    const auto bytes = read_bytes(suite_file("g/pal4.bmp"));
    write_bytes(dir / "copy", bytes);
    EXPECT_EQ(pixels_of(load_bmp_file((dir / "copy").string())), pixels_of(decode(bytes)));
    // The reading uses the content alone: a name without extension changes nothing.
}

// A caller that looked at the file's first bytes hands them over, and the rest comes from the
// descriptor, many rows at a time: the pixels are the same wherever the handed bytes end, also
// inside the rows of a picture small enough to start there.
TEST(ReadBmp, BytesTakenFromTheStartAreReadFirst)
{
    BmpFile tiny;
    tiny.width = 3;
    tiny.height = 3;
    tiny.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0,
                 19, 20, 21, 22, 23, 24, 25, 26, 27, 0, 0, 0};
    TempDir dir;
    for (const auto& [what, bytes] : {std::pair{"a tiny 24-bit picture", tiny.bytes()},
                                      std::pair{"a 24-bit picture", read_bytes(suite_file("g/rgb24.bmp"))},
                                      std::pair{"a 4-bit picture", read_bytes(suite_file("g/pal4.bmp"))}}) {
        write_bytes(dir / "in.bmp", bytes);
        const std::vector<TColor> want = pixels_of(decode(bytes));
        for (const std::size_t taken : {std::size_t{0}, std::size_t{14}, std::size_t{54}, std::size_t{60},
                                        std::size_t{64}, bytes.size()}) {
            SCOPED_TRACE(std::string(what) + ", " + std::to_string(taken) + " bytes handed over");
            const int fd = ::open((dir / "in.bmp").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::vector<std::uint8_t> prefix(std::min(taken, bytes.size()));
            ASSERT_EQ(::read(fd, prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
            const Picture p = read_bmp_input(descriptor_input(fd), prefix, bytes.size(), fd);
            ::close(fd);
            EXPECT_EQ(pixels_of(p), want);
        }
    }
}

struct PixelCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t width;
    std::vector<TColor> pixels;  // top row first
};

void expect_pixels(const PixelCase& c)
{
    SCOPED_TRACE(c.what);
    const Picture p = decode(c.bytes);
    ASSERT_EQ(p.width(), c.width);
    const std::vector<TColor> have = pixels_of(p);
    ASSERT_EQ(have.size(), c.pixels.size());
    for (std::size_t i = 0; i < have.size(); ++i) {
        EXPECT_EQ(have[i], c.pixels[i]) << "pixel " << i << ": have " << std::hex << have[i] << ", want " << c.pixels[i];
    }
}

// Rows are given top first; the file stores them bottom-up.
std::vector<std::uint8_t> rle(bool rle4, std::vector<std::uint8_t> stream, std::int32_t width = 4, std::int32_t height = 2)
{
    BmpFile f;
    f.bits = rle4 ? 4 : 8;
    f.compression = rle4 ? 2 : 1;
    f.width = width;
    f.height = height;
    f.table = {kNavy, kRed, kGreen, kBlue};
    f.colours_used = 4;
    f.image_size = static_cast<std::uint32_t>(stream.size());
    f.data = std::move(stream);
    return f.bytes();
}

TEST(ReadBmp, RleStreamsDecodeByTheChosenRules)
{
    const TColor k = 0;  // never written: black
    const PixelCase cases[] = {
        {"runs and end of line", rle(false, {2, 1, 2, 2, 0, 0, 4, 3, 0, 1}), 4, {kBlue, kBlue, kBlue, kBlue, kRed, kRed, kGreen, kGreen}},
        {"a run past the row end is cut there", rle(false, {6, 1, 0, 0, 2, 2, 0, 1}), 4, {kGreen, kGreen, k, k, kRed, kRed, kRed, kRed}},
        {"a delta skips pixels, which stay black", rle(false, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1}), 4, {k, k, kGreen, k, kRed, k, k, k}},
        {"a delta past the last row ends the decoding", rle(false, {1, 1, 0, 2, 0, 5, 1, 2, 0, 0, 1, 3}), 4, {k, k, k, k, kRed, k, k, k}},
        {"a delta past the row end drops the rest of the row", rle(false, {0, 2, 9, 0, 2, 1, 0, 0, 1, 3}), 4, {kBlue, k, k, k, k, k, k, k}},
        {"literal run, padded to 16 bits", rle(false, {0, 3, 1, 2, 3, 0, 1, 0, 0, 1}), 4, {k, k, k, k, kRed, kGreen, kBlue, kNavy}},
        {"a literal past the row end is cut there", rle(false, {0, 6, 1, 2, 3, 1, 2, 3, 0, 0, 1, 2, 0, 1}), 4, {kGreen, k, k, k, kRed, kGreen, kBlue, kRed}},
        {"a literal cut short by the end of the data keeps what came", rle(false, {0, 4, 1, 2}), 4, {k, k, k, k, kRed, kGreen, k, k}},
        {"a code cut short ends the decoding", rle(false, {1, 1, 0}), 4, {k, k, k, k, kRed, k, k, k}},
        {"an index past the table paints black", rle(false, {1, 1, 1, 9, 1, 0, 0, 1}), 4, {k, k, k, k, kRed, k, kNavy, k}},
        {"end of bitmap leaves the rest black", rle(false, {4, 2, 0, 1, 4, 3}), 4, {k, k, k, k, kGreen, kGreen, kGreen, kGreen}},
        {"RLE4 runs alternate the two nibbles", rle(true, {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1}), 4, {kBlue, kRed, kGreen, k, kRed, kGreen, kRed, kGreen}},
        {"RLE4 literal of odd length, padded", rle(true, {0, 5, 0x12, 0x30, 0x10, 0, 0, 0, 1, 0x30, 0, 1}), 4, {kBlue, k, k, k, kRed, kGreen, kBlue, kNavy}},
    };
    for (const PixelCase& c : cases) {
        expect_pixels(c);
    }
}

TEST(ReadBmp, RleStreamIsReadOnlyUpToTheImageSize)
{
    auto bytes = rle(false, {4, 1, 0, 0, 4, 2, 0, 1});
    // Image size 4: only the first row's run and its end of line count.
    bytes[34] = 4;
    expect_pixels({"image size 4", bytes, 4, {0, 0, 0, 0, kRed, kRed, kRed, kRed}});
}

// The codes of a 4 × 2 picture (green row over red row) with the image size claiming nearly
// 4 GiB, as a file with a long tail would.
std::vector<std::uint8_t> rle_claiming_a_long_tail(std::vector<std::uint8_t> codes)
{
    auto bytes = rle(false, std::move(codes));
    for (std::size_t i = 34; i < 38; ++i) {
        bytes[i] = 0xFF;
    }
    return bytes;
}

const std::vector<TColor> kGreenOverRed = {kGreen, kGreen, kGreen, kGreen, kRed, kRed, kRed, kRed};

// A tail of 3 GiB of zeros (a sparse file) after the end-of-bitmap code is neither read nor kept:
// the picture keeps for its write-back the bytes up to where its codes ended.
TEST(ReadBmp, RleFileWithAHugeTailKeepsOnlyWhatItsCodesUse)
{
    TempDir dir;
    const auto path = dir / "tail.bmp";
    const std::vector<std::uint8_t> used = rle_claiming_a_long_tail({4, 1, 0, 0, 4, 2, 0, 1});
    write_bytes(path, used);
    std::filesystem::resize_file(path, std::uint64_t{3} << 30);
    const Picture p = load_bmp_file(path.string());
    EXPECT_EQ(pixels_of(p), kGreenOverRed);
    EXPECT_EQ(p.original_file().size(), used.size()) << "have " << p.original_file().size() << " bytes kept, want "
                                                      << used.size();
    EXPECT_TRUE(p.original_file() == used);
}

// From a pipe the reader takes no more than the picture can use: the writer, offering 256 MiB of
// zeros (end-of-line codes) after the codes, finds the pipe closed after a few buffers.
TEST(ReadBmp, RleFromAPipeReadsNoMoreThanThePictureCanUse)
{
    TempDir dir;
    const auto fifo = dir / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
    const std::vector<std::uint8_t> codes = rle_claiming_a_long_tail({4, 1, 0, 0, 4, 2});
    std::uint64_t sent = 0;
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        const std::vector<std::uint8_t> zeros(1 << 16, 0);
        bool open = ::write(fd, codes.data(), codes.size()) == static_cast<ssize_t>(codes.size());
        while (open && sent < (std::uint64_t{256} << 20)) {
            const ssize_t done = ::write(fd, zeros.data(), zeros.size());
            open = done > 0;
            sent += open ? static_cast<std::uint64_t>(done) : 0;
        }
        ::close(fd);
    });
    Picture p;
    try {
        p = load_bmp_file(fifo.string());
    } catch (const Error& e) {
        ADD_FAILURE() << e.what();
    }
    writer.join();
    ::sigaction(SIGPIPE, &old_action, nullptr);
    EXPECT_EQ(pixels_of(p), kGreenOverRed);
    EXPECT_LT(sent, std::uint64_t{1} << 20) << "have " << sent << " bytes taken from the pipe";
}

// Standard input is read the same way, after the bytes the caller took to tell the format: a
// stream that would go on with 256 MiB of zeros is asked for no more than the picture can use.
TEST(ReadBmp, RleFromAStreamReadsNoMoreThanThePictureCanUse)
{
    class EndlessTail final : public std::streambuf {
    public:
        explicit EndlessTail(std::vector<std::uint8_t> head) : head_(std::move(head)) {}
        std::uint64_t served = 0;

    protected:
        int_type underflow() override
        {
            if (served >= (std::uint64_t{256} << 20)) {
                return traits_type::eof();
            }
            std::fill(block_.begin(), block_.end(), '\0');
            const std::size_t from_head = std::min(head_.size() - used_, block_.size());
            std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(used_), from_head, block_.begin());
            used_ += from_head;
            served += block_.size();
            setg(block_.data(), block_.data(), block_.data() + block_.size());
            return traits_type::to_int_type(block_[0]);
        }

    private:
        std::vector<std::uint8_t> head_;
        std::size_t used_ = 0;
        std::array<char, 4096> block_{};
    };
    const std::vector<std::uint8_t> codes = rle_claiming_a_long_tail({4, 1, 0, 0, 4, 2});
    const std::vector<std::uint8_t> taken(codes.begin(), codes.begin() + 8);
    EndlessTail tail(std::vector<std::uint8_t>(codes.begin() + 8, codes.end()));
    std::istream in(&tail);
    const Picture p = read_bmp_stream(in, taken);
    EXPECT_EQ(pixels_of(p), kGreenOverRed);
    EXPECT_LT(tail.served, std::uint64_t{1} << 20) << "have " << tail.served << " bytes taken from the stream";
}

// Codes of more than 32 MiB (deltas of one column, each skipping a pixel) are decoded but not
// kept: the unpainted picture is then written from its decoded pixels.
TEST(ReadBmp, RleCodesBeyondTheWriteBackLimitAreNotKept)
{
    constexpr std::int32_t side = 2900;
    std::vector<std::uint8_t> codes = {5, 1};
    codes.reserve(std::size_t{4} * (side + 1) * side);
    for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t x = y == 0 ? 5 : 0; x < side; ++x) {
            codes.insert(codes.end(), {0, 2, 1, 0});
        }
        codes.insert(codes.end(), {0, 0});
    }
    ASSERT_GT(codes.size(), std::size_t{32} << 20);
    const Picture p = decode(rle(false, std::move(codes), side, side));
    EXPECT_EQ(p.pixel(4, side - 1), kRed);
    EXPECT_EQ(p.pixel(5, side - 1), 0u);
    EXPECT_TRUE(p.original_file().empty()) << "have " << p.original_file().size() << " bytes kept";
}

std::vector<std::uint8_t> masked16(std::vector<std::uint32_t> masks, std::uint32_t value, std::uint32_t header_size = 40)
{
    BmpFile f;
    f.header_size = header_size;
    f.bits = 16;
    f.compression = 3;
    f.width = 1;
    f.height = 1;
    f.masks = std::move(masks);
    f.data = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 0, 0};
    return f.bytes();
}

TEST(ReadBmp, OddMasksAreKeptAsGiven)
{
    const PixelCase cases[] = {
        {"5-6-5", masked16({0xF800, 0x07E0, 0x001F}, 0xF81F), 1, {kRed | kBlue}},
        {"masks inside a 56-byte header", masked16({0xF800, 0x07E0, 0x001F, 0}, 0x07E0, 56), 1, {kGreen}},
        {"a zero mask gives a zero channel", masked16({0x7C00, 0x03E0, 0}, 0x7FFF), 1, {kRed | kGreen}},
        {"a one-bit channel is 0 or 255", masked16({0x8000, 0, 0}, 0x8000), 1, {kRed}},
        {"a mask with a gap: its lowest run counts", masked16({0xF00F, 0, 0}, 0xF000), 1, {0}},
        {"a mask with a gap: its lowest run counts, set", masked16({0xF00F, 0, 0}, 0x000F), 1, {kRed}},
        {"all masks zero: black", masked16({0, 0, 0}, 0xFFFF), 1, {0}},
        {"overlapping masks share bits", masked16({0x00FF, 0x00FF, 0x00FF}, 0x0080), 1, {0x808080}},
    };
    for (const PixelCase& c : cases) {
        expect_pixels(c);
    }
}

TEST(ReadBmp, UncompressedLayoutsDecode)
{
    auto indexed = [](std::uint32_t bits, std::vector<std::uint8_t> data) {
        BmpFile f;
        f.bits = bits;
        f.width = 2;
        f.height = 2;
        f.table = {kNavy, kRed};
        f.colours_used = 2;
        f.data = std::move(data);
        return f.bytes();
    };
    BmpFile core;
    core.header_size = 12;
    core.bits = 8;
    core.width = 1;
    core.height = 2;
    core.table.assign(256, kNavy);
    core.table[1] = kRed;
    core.table[2] = kGreen;
    core.data = {1, 0, 0, 0, 2, 0, 0, 0};
    BmpFile top_down;
    top_down.height = -2;
    top_down.data = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    BmpFile bgrx;
    bgrx.bits = 32;
    bgrx.width = 1;
    bgrx.data = {255, 0, 0, 77, 0, 0, 255, 77};
    const PixelCase cases[] = {
        {"1 bit, bottom row first", indexed(1, {0x80, 0, 0, 0, 0x40, 0, 0, 0}), 2, {kNavy, kRed, kRed, kNavy}},
        {"4 bits", indexed(4, {0x10, 0, 0, 0, 0x01, 0, 0, 0}), 2, {kNavy, kRed, kRed, kNavy}},
        {"8 bits, index 5 past a 2-entry table reads black", indexed(8, {0, 5, 0, 0, 1, 1, 0, 0}), 2, {kRed, kRed, kNavy, 0}},
        {"core header, 3-byte entries", core.bytes(), 1, {kGreen, kRed}},
        {"24 bits top-down", top_down.bytes(), 2, {kRed, kGreen, kBlue, 0}},
        {"32 bits without masks: blue, green, red, unused", bgrx.bytes(), 1, {kRed, kBlue}},
    };
    for (const PixelCase& c : cases) {
        expect_pixels(c);
    }
}

TEST(ReadBmp, PixelDataEndingEarlyKeepsWhatArrived)
{
    BmpFile f;
    f.width = 2;
    f.height = 3;
    // The bottom row whole, then one pixel of the middle row.
    f.data = {0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0};
    expect_pixels({"short data", f.bytes(), 2, {0, 0, kGreen, 0, kRed, kRed}});
}

// Where the heap hands out the block of a freed picture again (the batch tool keeps blocks up to
// 32 MiB in the heap, see cli/main.cpp), a file that ends early still reads black after what
// arrived, never the previous picture's bytes. A fresh block reads as zeros anyway, so the test
// first makes sure the block does come back holding those bytes (a sanitizer's heap never hands
// a freed block out at once: there the test is skipped).
TEST(ReadBmp, ReusedBlockShowsNothingOfThePreviousPicture)
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    BmpFile f;
    f.width = 1024;
    f.height = 1024;  // 3 MiB: a heap block
    f.data.assign(std::size_t{1024} * 1024 * 3, 0xAB);
    // Both files are made first, so that the pictures take their blocks one after the other from
    // the same place in the heap.
    const std::vector<std::uint8_t> whole = f.bytes();
    f.data.resize(1024 * 3);  // the bottom row only
    const std::vector<std::uint8_t> cut = f.bytes();
    std::size_t block_size = 0;
    const std::uint8_t* freed = nullptr;
    {
        const Picture previous = decode(whole);
        ASSERT_EQ(previous.pixel(0, 0), 0xABABABu);
        block_size = previous.pixel_bytes().size();
        freed = previous.pixel_bytes().data();
    }
    const std::uint8_t* block = nullptr;
    {
        const auto returned = PixelStorage::for_overwrite(block_size);
        block = returned->data();
        if (block != freed) {
            GTEST_SKIP() << "the heap did not hand the freed block out again";
        }
        ASSERT_EQ(returned->data()[block_size / 2], 0xAB) << "the freed block came back cleared";
    }
    const Picture p = decode(cut);
    ASSERT_EQ(p.pixel_bytes().data(), block) << "the reader did not get the reused block";
    EXPECT_EQ(p.pixel(5, 1023), 0xABABABu);
    EXPECT_EQ(p.pixel(5, 0), 0u) << "a row the file did not hold";
    EXPECT_EQ(p.pixel(1023, 500), 0u);
}

TEST(ReadBmp, PaddingAndDataPastTheRowsAreIgnored)
{
    BmpFile f;
    f.width = 1;
    f.height = 1;
    f.data = {0, 255, 0, 0xEE, 9, 9, 9, 9};
    const Picture p = decode(f.bytes());
    EXPECT_EQ(p.pixel(0, 0), kGreen);
    EXPECT_EQ(p.row(0)[3], 0) << "padding is held as zero";
}

TEST(ReadBmp, HeaderFieldsAreKept)
{
    BmpFile f;
    f.bits = 8;
    f.height = -2;
    f.x_pels_per_meter = 1234;
    f.y_pels_per_meter = -5;
    f.colours_used = 3;
    f.colours_important = 2;
    f.table = {kRed, kGreen, 0x7F123456};
    f.data.assign(8, 0);
    const Picture p = decode(f.bytes());
    const FileFields want{true, 0, 0, 1234, -5, 3, 2};
    EXPECT_EQ(p.file_fields(), want);
    // The reserved byte of an entry is kept, so the table is written back as read.
    EXPECT_EQ(p.palette(), (std::vector<TColor>{kRed, kGreen, 0x7F123456}));
    EXPECT_FALSE(p.painted());
}

}  // namespace
}  // namespace vospera::test
