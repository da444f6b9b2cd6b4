#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "error.h"
#include "jpeg_codec.h"
#include "png_codec.h"

namespace vospera {
namespace {

const std::filesystem::path kData = VOSPERA_CODEC_DATA_DIR;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every pixel's colour word, top row first.
std::vector<TColor> pixels_of(const Picture& picture)
{
    std::vector<TColor> pixels;
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            pixels.push_back(picture.pixel(x, y));
        }
    }
    return pixels;
}

Picture decode_file(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    return path.extension() == ".png" ? decode_png(bytes.data(), bytes.size()) : decode_jpeg(bytes.data(), bytes.size());
}

// The message a decoder fails with, or "" when it succeeds.
std::string failure_of(const std::vector<std::uint8_t>& bytes, bool png)
{
    try {
        (void)(png ? decode_png(bytes.data(), bytes.size()) : decode_jpeg(bytes.data(), bytes.size()));
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Each file against the colours its expected BMP holds: computed by the generator for PNG (grey and
// palette expanded, 16 bits rounded, alpha ignored), Pillow's decoding for JPEG.
TEST(CodecFiles, DecodeToTheColoursTheFileHolds)
{
    const std::vector<std::string> files = {
        "grey1.png",    "grey2.png",       "grey4.png",       "grey8.png",       "grey8-trns.png", "grey16.png",
        "grey-alpha8.png", "rgb8.png",     "rgb8-trns.png",   "rgb8-interlaced.png", "rgb16.png",  "rgba8.png",
        "palette1.png", "palette2.png",    "palette4.png",    "palette8.png",    "palette8-trns.png",
        "baseline.jpg", "progressive.jpg", "grey.jpg",
    };
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const Picture have = decode_file(kData / name);
        const Picture want = load_bmp_file((kData / std::filesystem::path(name).stem()).string() + ".expected.bmp");
        EXPECT_EQ(have.bits(), 24);
        ASSERT_EQ(have.width(), want.width());
        ASSERT_EQ(have.height(), want.height());
        const std::vector<TColor> have_pixels = pixels_of(have);
        const std::vector<TColor> want_pixels = pixels_of(want);
        for (std::size_t i = 0; i < want_pixels.size(); ++i) {
            ASSERT_EQ(have_pixels[i], want_pixels[i]) << "pixel " << i << ": have " << std::hex << have_pixels[i]
                                                      << ", want " << want_pixels[i];
        }
    }
}

TEST(CodecFiles, CmykJpegIsRefused)
{
    const std::vector<std::uint8_t> bytes = read_bytes(kData / "cmyk.jpg");
    EXPECT_EQ(failure_of(bytes, false), kCmykJpegMessage);
}

// A file cut anywhere, or with a damaged header or checksum, fails with the format's message and
// the library's reason; nothing is filled in.
TEST(CodecFiles, DamagedFilesFailWithTheFormatsMessage)
{
    for (const std::string name : {"rgb8.png", "palette4.png", "grey16.png", "rgb8-interlaced.png", "baseline.jpg",
                                   "progressive.jpg", "grey.jpg"}) {
        SCOPED_TRACE(name);
        const bool png = name.ends_with(".png");
        const std::string prefix = png ? kInvalidPngMessage : kInvalidJpegMessage;
        const std::vector<std::uint8_t> whole = read_bytes(kData / name);
        ASSERT_EQ(failure_of(whole, png), "");
        // libspng stops at the PNG end chunk's type and never reads its 4-byte checksum.
        const std::size_t last_cut = whole.size() - (png ? 5 : 1);
        for (std::size_t size = 0; size <= last_cut; size += std::max<std::size_t>(1, whole.size() / 41)) {
            const std::string failure = failure_of({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)}, png);
            EXPECT_TRUE(starts_with(failure, prefix)) << "cut at " << size << ": have '" << failure << "'";
        }
    }
    // The byte after the signature's length field (PNG: inside IHDR, guarded by its CRC; JPEG: the
    // second marker) is damaged.
    for (const std::string name : {"rgb8.png", "baseline.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes = read_bytes(kData / name);
        bytes[name.ends_with(".png") ? 18 : 3] ^= 0xFF;
        const std::string failure = failure_of(bytes, name.ends_with(".png"));
        EXPECT_TRUE(starts_with(failure, name.ends_with(".png") ? kInvalidPngMessage : kInvalidJpegMessage)) << failure;
    }
}

TEST(CodecFiles, FormatsAreToldByTheirFirstBytes)
{
    const std::vector<std::uint8_t> png = read_bytes(kData / "rgb8.png");
    const std::vector<std::uint8_t> jpeg = read_bytes(kData / "grey.jpg");
    const std::vector<std::uint8_t> bmp = read_bytes(kData / "rgb8.expected.bmp");
    EXPECT_TRUE(is_png(png.data(), png.size()));
    EXPECT_FALSE(is_png(png.data(), 7));
    EXPECT_FALSE(is_png(jpeg.data(), jpeg.size()));
    EXPECT_TRUE(is_jpeg(jpeg.data(), jpeg.size()));
    EXPECT_FALSE(is_jpeg(png.data(), png.size()));
    EXPECT_FALSE(is_jpeg(bmp.data(), bmp.size()));
    EXPECT_FALSE(is_png(bmp.data(), bmp.size()));
}

std::vector<std::uint8_t> encoded(const Picture& picture)
{
    std::vector<std::uint8_t> bytes;
    write_png(picture, [&bytes](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
    return bytes;
}

// Pictures of every depth come back with the colours they show: the sample (24 bits) and an
// 8-bit palette picture painted with the palette's colours.
TEST(CodecFiles, WrittenPngReadsBackWithTheSameColours)
{
    Picture palette_picture(5, 3, 8, {rgb(1, 2, 3), rgb(250, 128, 7), rgb(0, 255, 64)});
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 5; ++x) {
            palette_picture.row(y)[x] = static_cast<std::uint8_t>((x + y) % 3);
        }
    }
    for (const Picture& picture : {load_bmp_file(VOSPERA_SAMPLE_BMP), palette_picture}) {
        SCOPED_TRACE(picture.bits());
        const std::vector<std::uint8_t> bytes = encoded(picture);
        const Picture again = decode_png(bytes.data(), bytes.size());
        EXPECT_EQ(again.width(), picture.width());
        EXPECT_EQ(again.height(), picture.height());
        EXPECT_TRUE(pixels_of(again) == pixels_of(picture));
        EXPECT_EQ(again.file_fields().x_pels_per_meter, picture.file_fields().x_pels_per_meter);
    }
}

TEST(CodecFiles, PngWriteFailuresReachTheCaller)
{
    const Picture sample = load_bmp_file(VOSPERA_SAMPLE_BMP);
    std::size_t written = 0;
    const auto full_device = [&written](const std::uint8_t*, std::size_t size) {
        if (written + size > 1000) {
            throw Error(Error::Kind::write, kWriteErrorMessage);
        }
        written += size;
    };
    try {
        write_png(sample, full_device);
        ADD_FAILURE() << "the write did not fail";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kWriteErrorMessage);
    }
    try {
        (void)encoded(Picture());
        ADD_FAILURE() << "an empty picture was written";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kEmptyPngMessage);
    }
}

}  // namespace
}  // namespace vospera
