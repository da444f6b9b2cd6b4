// HEIF (HEIC, AVIF) and WebP reading, transparency laid on the flatten colour in every reader,
// and the files the batch tool does not read, told by their content.
#include <gtest/gtest.h>

#include <spng.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "picture_formats.h"
#include "error.h"
#include "flatten.h"
#include "heif_codec.h"
#include "memory_budget.h"
#include "png_codec.h"
#include "webp_codec.h"

namespace vospera {
namespace {

using test::kData;
using test::pixels_of;
using test::read_bytes;

bool is_heif_name(const std::string& name)
{
    return name.ends_with(".heic") || name.ends_with(".avif");
}

Picture decode_named(const std::string& name, const std::vector<std::uint8_t>& bytes, ReadReport* report,
                     TColor flatten)
{
    return is_heif_name(name) ? decode_heif(bytes.data(), bytes.size(), report, flatten)
                              : decode_webp(bytes.data(), bytes.size(), report, flatten);
}

// The message a decode fails with, or "" when it succeeds.
std::string failure_of(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    try {
        (void)decode_named(name, bytes, nullptr, kDefaultFlatten);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Each file decodes to the pixels libheif's and libwebp's own tools write for it (heif-convert,
// dwebp: NAME.expected.png, alpha kept), laid on each flatten colour as the PNG reader lays the
// expected file: the HEIF files' own turns and mirrors applied once, alpha of every degree.
TEST(HeifWebpFiles, DecodeToThePixelsTheLibrariesToolsWrite)
{
    const std::vector<std::string> files = {
        "turned-6.heic", "mirrored-2.heic", "turned-7.heic", "alpha.avif", "display-p3.avif",
        "lossless-alpha.webp", "lossy.webp", "lossy-alpha.webp", "exif-6-icc.webp",
    };
    for (const std::string& name : files) {
        for (const TColor flatten : {kDefaultFlatten, rgb(0, 0, 0), rgb(10, 200, 30)}) {
            SCOPED_TRACE(name + " on " + std::to_string(flatten));
            const std::vector<std::uint8_t> bytes = read_bytes(kData / name);
            const Picture have = decode_named(name, bytes, nullptr, flatten);
            const std::string stem = name.substr(0, name.find('.'));
            const std::vector<std::uint8_t> expected = read_bytes(kData / (stem + ".expected.png"));
            const Picture want = decode_png(expected.data(), expected.size(), nullptr, flatten);
            EXPECT_EQ(have.bits(), 24);
            ASSERT_EQ(have.width(), want.width());
            ASSERT_EQ(have.height(), want.height());
            EXPECT_EQ(pixels_of(have), pixels_of(want));
        }
    }
}

// The flatten arithmetic on known pixels: the lossless file holds the blocks exactly, with alpha
// by column band (255, 255, 0, 128, 1, 254 over four columns each). Each value is worked out by
// hand from round((v·a + f·(255 − a)) / 255).
TEST(HeifWebpFiles, AlphaIsLaidOnTheFlattenColourWithOneRounding)
{
    const std::vector<std::uint8_t> bytes = read_bytes(kData / "lossless-alpha.webp");
    struct Case {
        TColor flatten;
        std::int32_t x;
        TColor want;  // at row 0, block colour (220, 40, 40) left, (40, 200, 60) right of x = 12
    };
    const std::vector<Case> cases = {
        {rgb(0, 0, 0), 0, rgb(220, 40, 40)},           // opaque: as stored
        {rgb(9, 99, 199), 8, rgb(9, 99, 199)},         // transparent: the flatten colour exactly
        {rgb(0, 0, 0), 12, rgb(20, 100, 30)},          // 40·128/255 = 20.08, 200·128/255 = 100.39
        {rgb(255, 255, 255), 12, rgb(147, 227, 157)},  // (40·128 + 255·127)/255 = 147.08, 227.08, 157.08
        {rgb(255, 0, 255), 16, rgb(254, 1, 254)},      // a = 1: (40 + 255·254)/255 = 254.16, 200/255 = 0.78
        {rgb(0, 255, 0), 20, rgb(40, 200, 60)},        // a = 254: 40·254/255 = 39.84, (200·254 + 255)/255 = 200.2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const Picture picture = decode_webp(bytes.data(), bytes.size(), nullptr, c.flatten);
        EXPECT_EQ(picture.pixel(c.x, 0), c.want);
    }
}

// A 16-bit PNG with alpha, written here with libspng: each channel is laid on the flatten colour
// at 16 bits and rounded to 8 bits once.
TEST(HeifWebpFiles, SixteenBitAlphaIsRoundedOnce)
{
    struct Pixel {
        std::uint16_t value;
        std::uint16_t alpha;
        std::uint8_t flattened_on_black;
        std::uint8_t flattened_on_white;
    };
    // v·a/65535/257 and (v·a + 257·255·(65535 − a))/65535/257, worked out by hand.
    const std::vector<Pixel> pixels = {
        {65535, 65535, 255, 255},
        {12345, 0, 0, 255},
        {32896, 32768, 64, 191},  // 64.0012 and 191.4999: just under a half
        {65535, 1, 0, 255},
        {257, 65534, 1, 1},       // 0.99998 and 1.0039
        {40000, 50000, 119, 179},  // 118.75 and 179.19
    };
    // The encoder takes 16-bit samples in the machine's byte order.
    std::vector<std::uint16_t> samples;
    for (const Pixel& p : pixels) {
        samples.insert(samples.end(), {p.value, p.value, p.value, p.alpha});
    }
    std::vector<std::uint8_t> row(2 * samples.size());
    std::memcpy(row.data(), samples.data(), row.size());
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    ASSERT_NE(ctx, nullptr);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{static_cast<std::uint32_t>(pixels.size()), 1, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    ASSERT_EQ(spng_encode_image(ctx, row.data(), row.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t size = 0;
    int error = 0;
    auto* png = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
    spng_ctx_free(ctx);
    ASSERT_NE(png, nullptr);
    const std::vector<std::uint8_t> bytes(png, png + size);
    std::free(png);
    const Picture on_black = decode_png(bytes.data(), bytes.size(), nullptr, rgb(0, 0, 0));
    const Picture on_white = decode_png(bytes.data(), bytes.size(), nullptr, rgb(255, 255, 255));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t b = pixels[i].flattened_on_black;
        const std::uint32_t w = pixels[i].flattened_on_white;
        EXPECT_EQ(on_black.pixel(static_cast<std::int32_t>(i), 0), rgb(b, b, b));
        EXPECT_EQ(on_white.pixel(static_cast<std::int32_t>(i), 0), rgb(w, w, w));
    }
}

// A HEIF file's own rotation is applied by libheif and reported as no orientation, whatever its
// EXIF block says (6 here, as a phone writes it), so the caller does not turn it again; its
// profile and EXIF block are reported. A WebP's EXIF orientation, block and profile are reported
// as a JPEG's are.
TEST(HeifWebpFiles, OrientationAndProfileAreReportedOnce)
{
    struct Case {
        std::string name;
        int orientation;
        std::int32_t width;
        std::int32_t height;
    };
    for (const Case& c : std::vector<Case>{{"turned-6.heic", 1, 16, 24}, {"exif-6-icc.webp", 6, 24, 16}}) {
        SCOPED_TRACE(c.name);
        ReadReport report;
        const Picture picture = decode_named(c.name, read_bytes(kData / c.name), &report, kDefaultFlatten);
        EXPECT_EQ(report.orientation, c.orientation);
        EXPECT_EQ(picture.width(), c.width);
        EXPECT_EQ(picture.height(), c.height);
        ASSERT_GT(report.icc_profile.size(), 128u);
        EXPECT_EQ(std::string(report.icc_profile.begin() + 36, report.icc_profile.begin() + 40), "acsp")
            << "an ICC profile's signature";
        EXPECT_TRUE(report.warnings.empty());
        // The EXIF block as a TIFF structure, for the output's copy.
        ASSERT_GE(report.exif.size(), 8u);
        EXPECT_EQ(std::string(report.exif.begin(), report.exif.begin() + 4), std::string("MM\0*", 4));
    }
    ReadReport plain;
    (void)decode_webp(read_bytes(kData / "lossy.webp").data(), read_bytes(kData / "lossy.webp").size(), &plain);
    EXPECT_EQ(plain.orientation, 1);
    EXPECT_TRUE(plain.icc_profile.empty());
}

// A file cut anywhere, or with its picture data damaged, fails with the format's message; nothing
// is filled in. A picture larger than the picture limit fails with the memory error.
TEST(HeifWebpFiles, DamagedAndOversizedFilesFailWithTheirMessage)
{
    for (const std::string name : {"turned-6.heic", "alpha.avif", "lossless-alpha.webp", "lossy-alpha.webp"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> whole = read_bytes(kData / name);
        const std::string prefix = is_heif_name(name) ? kInvalidHeifMessage : kInvalidWebpMessage;
        for (const std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{40}, whole.size() / 2,
                                      whole.size() - 1}) {
            SCOPED_TRACE(cut);
            const std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(failure_of(name, bytes).rfind(prefix, 0), 0u) << failure_of(name, bytes);
        }
        set_picture_byte_limit(64);
        EXPECT_EQ(failure_of(name, whole), kMemoryMessage);
        set_picture_byte_limit(0);
        EXPECT_EQ(failure_of(name, whole), "");
    }
    // A grid whose box declares a picture far larger than the size the file states (found by the
    // fuzzer): refused before libheif makes it whole. A small picture that is part of one larger
    // tile, as a phone writes it, is read.
    const std::string grid = "grid-beyond-its-size.heic";
    EXPECT_EQ(failure_of(grid, read_bytes(kData / grid)),
              kInvalidHeifMessage + std::string("a part of the picture is larger than its file states"));
    EXPECT_EQ(failure_of("grid-300x200-of-512-tile.heic", read_bytes(kData / "grid-300x200-of-512-tile.heic")), "");
}

// The marks the readers are chosen by, and the words for the files no reader takes.
TEST(ContentKinds, FilesAreToldByTheirFirstBytes)
{
    const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    for (const std::string name : {"turned-6.heic", "alpha.avif"}) {
        const std::vector<std::uint8_t> file = read_bytes(kData / name);
        EXPECT_TRUE(is_heif(file.data(), file.size())) << name;
        EXPECT_FALSE(is_webp(file.data(), file.size())) << name;
    }
    const std::vector<std::uint8_t> webp = read_bytes(kData / "lossy.webp");
    EXPECT_TRUE(is_webp(webp.data(), webp.size()));
    EXPECT_FALSE(is_heif(webp.data(), webp.size()));
    struct Case {
        std::vector<std::uint8_t> content;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {bytes("GIF89a\x10\0\x10\0"), "a GIF picture"},
        {bytes(std::string_view("II*\0\x08\0\0\0", 8)), "a TIFF picture (or a camera's raw photograph)"},
        {bytes("8BPS\0\1"), "a Photoshop document"},
        {bytes("%PDF-1.7\n"), "a PDF document"},
        {bytes(std::string_view("\0\0\0\x18" "ftypisom\0\0\0\0isommp42", 24)), "an MP4 or other ISO media file"},
        {bytes(std::string_view("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20)), "a QuickTime video"},
        {bytes(std::string_view("\0\0\0\x14" "ftypavis\0\0\0\0avis", 20)), "an AVIF animation"},
        {bytes(std::string_view("RIFF\x10\0\0\0AVI LIST", 16)), "an AVI video"},
        {bytes("P6\n2 2\n255\n"), "a Netpbm picture (PPM, PGM or PBM)"},
        {bytes("hello, world\n"), "not a picture"},
    };
    for (const Case& c : cases) {
        const PictureFormat& row = format_of_content(c.content.data(), c.content.size());
        EXPECT_FALSE(row.reader) << c.kind;
        EXPECT_STREQ(row.kind, c.kind.c_str());
        EXPECT_FALSE(is_heif(c.content.data(), c.content.size())) << c.kind;
        EXPECT_FALSE(is_webp(c.content.data(), c.content.size())) << c.kind;
    }
    // A HEIF still picture told by a compatible brand when its major brand is another.
    const auto mif1 = bytes(std::string_view("\0\0\0\x18" "ftypmp42\0\0\0\0mp42mif1", 24));
    EXPECT_TRUE(is_heif(mif1.data(), mif1.size()));
}

}  // namespace
}  // namespace vospera
