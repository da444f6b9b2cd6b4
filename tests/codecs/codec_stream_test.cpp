// The PNG and JPEG readers on inputs read front to back: pipes that deliver a few bytes at a time,
// interlaced pictures decoded row by row, ancillary chunks of any number and size, and claims of
// more working memory than a decode may take.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "error.h"
#include "heif_codec.h"
#include "jpeg_codec.h"
#include "memory_budget.h"
#include "png_codec.h"
#include "webp_codec.h"

namespace vospera {
namespace {

using test::kData;
using test::pixels_of;
using test::read_bytes;

// An input that hands out at most `piece` bytes a call, as a pipe may.
ByteInput trickle(const std::vector<std::uint8_t>& bytes, std::size_t piece)
{
    return [&bytes, piece, pos = std::size_t{0}](std::uint8_t* out, std::size_t n) mutable {
        const std::size_t count = std::min({n, piece, bytes.size() - pos});
        std::memcpy(out, bytes.data() + pos, count);
        pos += count;
        return count;
    };
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

std::vector<std::uint8_t> chunk(const char* type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> out;
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, crc32(out.data() + 4, out.size() - 4));
    return out;
}

// The file's bytes with `extra` put right after its header chunk (signature 8 bytes, IHDR 25).
std::vector<std::uint8_t> with_chunks_after_header(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& extra)
{
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 33);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

TEST(PngStream, ATrickleOfBytesDecodesAsTheWholeFile)
{
    for (const char* name : {"rgb8.png", "grey2.png", "rgb16.png", "rgb8-interlaced.png", "palette8-trns.png"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = read_bytes(kData / name);
        const Picture whole = decode_png(bytes.data(), bytes.size());
        for (const std::size_t piece : {1u, 3u, 4096u}) {
            const Picture streamed = decode_png(trickle(bytes, piece));
            EXPECT_EQ(pixels_of(streamed), pixels_of(whole)) << "pieces of " << piece;
        }
    }
}

TEST(PngStream, InterlacedPicturesDecodeRowByRowToTheirPlainTwins)
{
    // Same pictures, one stored in seven passes: every pass's columns must land in their places.
    const std::array<std::pair<const char*, const char*>, 2> twins = {{
        {"rgb16-interlaced-21x19.png", "rgb16-21x19.png"},
        {"palette-interlaced-21x19.png", "palette-21x19.png"},
    }};
    for (const auto& [interlaced, plain] : twins) {
        SCOPED_TRACE(interlaced);
        const std::vector<std::uint8_t> a = read_bytes(kData / interlaced);
        const std::vector<std::uint8_t> b = read_bytes(kData / plain);
        const Picture have = decode_png(a.data(), a.size());
        const Picture want = decode_png(b.data(), b.size());
        ASSERT_EQ(have.width(), 21);
        ASSERT_EQ(have.height(), 19);
        const std::vector<TColor> have_pixels = pixels_of(have);
        const std::vector<TColor> want_pixels = pixels_of(want);
        for (std::size_t i = 0; i < want_pixels.size(); ++i) {
            ASSERT_EQ(have_pixels[i], want_pixels[i]) << "pixel (" << i % 21 << ", " << i / 21 << "): have "
                                                      << std::hex << have_pixels[i] << ", want " << want_pixels[i];
        }
    }
}

TEST(PngStream, AncillaryChunksOfAnyNumberOrSizeAreReadPast)
{
    const std::vector<std::uint8_t> png = read_bytes(kData / "rgb8.png");
    const std::vector<TColor> want = pixels_of(decode_png(png.data(), png.size()));

    // 10,000 small text chunks (and some other chunks the reader does not use).
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 10000; ++i) {
        const std::string text = "Comment" + std::string(1, '\0') + "note " + std::to_string(i);
        const std::vector<std::uint8_t> chunk_bytes = chunk(i % 3 == 0 ? "zTXt" : "tEXt", {text.begin(), text.end()});
        many.insert(many.end(), chunk_bytes.begin(), chunk_bytes.end());
    }
    const std::vector<std::uint8_t> time = chunk("tIME", {0x07, 0xEA, 12, 14, 10, 0, 0});
    many.insert(many.end(), time.begin(), time.end());
    const std::vector<std::uint8_t> file = with_chunks_after_header(png, many);
    EXPECT_EQ(pixels_of(decode_png(file.data(), file.size())), want);

    // One text chunk of 70 MB, made as it is read.
    constexpr std::uint32_t kHuge = 70'000'000;
    std::vector<std::uint8_t> head(png.begin(), png.begin() + 33);
    put_u32_be(head, kHuge);
    head.insert(head.end(), {'t', 'E', 'X', 't'});
    const std::vector<std::uint8_t> tail(png.begin() + 33, png.end());
    std::uint64_t pos = 0;
    std::uint32_t crc = crc32(head.data() + head.size() - 4, 4);
    const std::uint64_t text_end = head.size() + std::uint64_t{kHuge};
    const ByteInput huge = [&](std::uint8_t* out, std::size_t n) -> std::size_t {
        std::size_t done = 0;
        for (; done < n; ++done, ++pos) {
            if (pos < head.size()) {
                out[done] = head[pos];
            } else if (pos < text_end) {
                out[done] = pos == head.size() + 7 ? 0 : 'a';  // keyword "aaaaaaa", then its text
                crc = crc32(out + done, 1, crc);
            } else if (pos < text_end + 4) {
                out[done] = static_cast<std::uint8_t>(crc >> (8 * (3 - (pos - text_end))));
            } else if (pos - text_end - 4 < tail.size()) {
                out[done] = tail[pos - text_end - 4];
            } else {
                break;
            }
        }
        return done;
    };
    EXPECT_EQ(pixels_of(decode_png(huge)), want);
}

TEST(PngStream, RowsBeyondTheWorkingMemoryAreRefusedBeforeAllocation)
{
    // 100,000,000 × 1 pixels of 16-bit RGBA: the picture is 300 MB, but the decoder's rows would
    // take 800 MB each. A few bytes claim it: refused with the memory error.
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_u32_be(ihdr, 100'000'000);
    put_u32_be(ihdr, 1);
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
    for (const auto& part : {chunk("IHDR", ihdr), chunk("IDAT", {0x78, 0x9C, 0x03, 0x00}), chunk("IEND", {})}) {
        file.insert(file.end(), part.begin(), part.end());
    }
    try {
        (void)decode_png(file.data(), file.size());
        ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::memory) << e.what();
        EXPECT_STREQ(e.what(), kMemoryMessage);
    }
}

TEST(JpegStream, ATrickleOfBytesDecodesAsTheWholeFile)
{
    for (const char* name : {"baseline.jpg", "progressive.jpg", "grey.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = read_bytes(kData / name);
        const Picture whole = decode_jpeg(bytes.data(), bytes.size());
        for (const std::size_t piece : {1u, 7u, 100000u}) {
            EXPECT_EQ(pixels_of(decode_jpeg(trickle(bytes, piece))), pixels_of(whole)) << "pieces of " << piece;
        }
        // Cut short through the stream: the same error as in memory.
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
        try {
            (void)decode_jpeg(trickle(cut, 5));
            ADD_FAILURE() << "a cut file decoded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(kInvalidJpegMessage, 0), 0u) << e.what();
        }
    }
}

// A read that fails in the header, or among the scans, reaches the caller as it was thrown, and
// the reader ends its handling of it: once the caller has caught it, no exception is still being
// handled (one left open would be kept, and its memory, for every failed read).
TEST(JpegStream, AFailedReadReachesTheCallerAsItWasThrown)
{
    const std::vector<std::uint8_t> bytes = read_bytes(kData / "progressive.jpg");
    for (const std::size_t fail_at : {std::size_t{0}, std::size_t{300}, bytes.size() / 2}) {
        SCOPED_TRACE(fail_at);
        std::size_t pos = 0;
        const ByteInput failing = [&](std::uint8_t* out, std::size_t n) -> std::size_t {
            if (pos >= fail_at) {
                throw Error(Error::Kind::read, kReadErrorMessage);
            }
            const std::size_t count = std::min<std::size_t>({n, 100, fail_at - pos});
            std::memcpy(out, bytes.data() + pos, count);
            pos += count;
            return count;
        };
        try {
            (void)decode_jpeg(failing);
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::read);
            EXPECT_STREQ(e.what(), kReadErrorMessage);
        }
        EXPECT_EQ(std::current_exception(), nullptr) << "the failed read is still being handled";
    }
}

TEST(JpegStream, AFileOfMoreThanAHundredScansIsRefused)
{
    // Valid, but each of its 190 scans (every coefficient of every colour on its own) walks the
    // whole picture again.
    const std::vector<std::uint8_t> bytes = read_bytes(kData / "progressive-190-scans.jpg");
    try {
        (void)decode_jpeg(bytes.data(), bytes.size());
        ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), (std::string(kInvalidJpegMessage) + "more than 100 scans").c_str());
    }
}

// The reader asks once, before any pixel, for the picture and, for a progressive file, the
// coefficients it keeps until the last scan, with the orientation read from the header.
TEST(JpegStream, AProgressiveFilesCoefficientsAreAskedForWithItsPicture)
{
    // progressive.jpg is 37 × 21 with chroma halved both ways: luma 6 × 4 blocks (rounded up to its
    // 2 × 2 sampling), each chroma 3 × 2 blocks, 128 bytes a block.
    const struct {
        const char* name;
        std::size_t coefficients;
    } cases[] = {
        {"progressive.jpg", (24 + 6 + 6) * 128},
        {"baseline.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = read_bytes(kData / c.name);
        std::vector<PictureNeed> asked;
        ReadReport report;
        const Picture picture = decode_jpeg(memory_input(bytes.data(), bytes.size()), &report,
                                            [&](const PictureNeed& need) {
                                                EXPECT_TRUE(asked.empty()) << "asked twice";
                                                asked.push_back(need);
                                            });
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].width, picture.width());
        EXPECT_EQ(asked[0].height, picture.height());
        EXPECT_EQ(asked[0].bits, 24);
        EXPECT_EQ(asked[0].decoder, c.coefficients);
        EXPECT_EQ(asked[0].orientation, 1);
    }
}

// A request that refuses (the budget cannot hold the picture) ends the read before the picture is
// made, with the request's error, in every reader.
TEST(CodecStream, ARefusedRequestEndsTheReadWithItsError)
{
    for (const char* name : {"rgb8.png", "progressive.jpg", "turned-6.heic", "alpha.avif", "exif-6-icc.webp",
                             "lossless-alpha.webp"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = read_bytes(kData / name);
        const MemoryRequest refuse = [](const PictureNeed&) { throw_memory_error(); };
        const ByteInput input = memory_input(bytes.data(), bytes.size());
        const std::string file(name);
        try {
            (void)(file.ends_with(".png")    ? decode_png(input, nullptr, kDefaultFlatten, refuse)
                   : file.ends_with(".jpg")  ? decode_jpeg(input, nullptr, refuse)
                   : file.ends_with(".webp") ? decode_webp(input, nullptr, kDefaultFlatten, refuse)
                                             : decode_heif(input, nullptr, kDefaultFlatten, refuse));
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::memory);
        }
    }
}

}  // namespace
}  // namespace vospera
