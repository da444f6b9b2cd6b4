#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "bmp_reader.h"
#include "codec_test_support.h"
#include "error.h"
#include "exif_orientation.h"
#include "jpeg_codec.h"
#include "photo_files.h"
#include "png_codec.h"
#include "upright.h"

namespace vospera {
namespace {

using test::kData;
using test::pixels_of;
using test::read_bytes;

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
// palette expanded, 16 bits rounded, alpha laid on white), Pillow's decoding for JPEG; for CMYK
// JPEG (with an Adobe marker's inverted ink, without one, and YCCK) the samples libjpeg decodes
// converted by the generator's own formula.
TEST(CodecFiles, DecodeToTheColoursTheFileHolds)
{
    const std::vector<std::string> files = {
        "grey1.png",    "grey2.png",       "grey4.png",       "grey8.png",       "grey8-trns.png", "grey16.png",
        "grey-alpha8.png", "rgb8.png",     "rgb8-trns.png",   "rgb8-interlaced.png", "rgb16.png",  "rgba8.png",
        "palette1.png", "palette2.png",    "palette4.png",    "palette8.png",    "palette8-trns.png",
        "baseline.jpg", "progressive.jpg", "grey.jpg",
        "cmyk.jpg",     "cmyk-plain.jpg",  "ycck-adobe.jpg",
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

// A CMYK file's profile describes its ink, not the RGB it is converted to: it is not reported,
// and without a warning, since nothing is wrong with the file.
TEST(CodecFiles, CmykJpegProfileIsLeftOut)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 4;
    cinfo.image_height = 3;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<std::uint8_t> profile = test::fake_profile(3000);
    jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned>(profile.size()));
    std::vector<JSAMPLE> row(16, 40);
    for (int y = 0; y < 3; ++y) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    ReadReport report;
    const Picture picture = decode_jpeg(bytes.data(), bytes.size(), &report);
    EXPECT_EQ(picture.width(), 4);
    EXPECT_TRUE(report.icc_profile.empty());
    EXPECT_TRUE(report.warnings.empty());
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

// Pictures of every depth come back with the colours they show: the sample (24 bits), an 8-bit
// palette picture painted with the palette's colours, and 32-bit pictures (the fourth byte unused,
// or bit fields in another order) and a 16-bit one filled with varied bytes.
TEST(CodecFiles, WrittenPngReadsBackWithTheSameColours)
{
    Picture palette_picture(5, 3, 8, {rgb(1, 2, 3), rgb(250, 128, 7), rgb(0, 255, 64)});
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 5; ++x) {
            palette_picture.row(y)[x] = static_cast<std::uint8_t>((x + y) % 3);
        }
    }
    const auto varied = [](Picture picture) {
        for (std::int32_t y = 0; y < picture.height(); ++y) {
            for (std::size_t b = 0; b < picture.stride(); ++b) {
                picture.row(y)[b] = static_cast<std::uint8_t>(37 * y + 11 * static_cast<std::int32_t>(b) + 5);
            }
        }
        return picture;
    };
    const BitFields shifted{0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0};
    for (const Picture& picture : {load_bmp_file(VOSPERA_SAMPLE_BMP), palette_picture, varied(Picture(7, 4, 32)),
                                   varied(Picture(7, 4, 32, {}, &shifted)), varied(Picture(7, 4, 16))}) {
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

// Every well-formed block gives its tag; anything else gives 1 (upright as stored), never a read
// outside the block.
TEST(PhotoMetadata, OrientationTagIsReadOnlyFromAWellFormedBlock)
{
    using test::exif_block;
    const auto with = [](std::vector<std::uint8_t> block, std::size_t at, std::uint8_t value) {
        block[at] = value;
        return block;
    };
    std::vector<std::uint8_t> prefixed = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<std::uint8_t> eight = exif_block(8, true);
    prefixed.insert(prefixed.end(), eight.begin(), eight.end());
    const std::vector<std::uint8_t> six = exif_block(6);
    struct Case {
        std::string what;
        std::vector<std::uint8_t> block;
        int orientation;
    };
    const std::vector<Case> cases = {
        {"little-endian", exif_block(6), 6},
        {"big-endian", exif_block(3, true), 3},
        {"after the APP1 Exif mark", prefixed, 8},
        {"no orientation tag", exif_block(0), 1},
        {"a value outside 1 … 8", exif_block(9), 1},
        {"type LONG, not SHORT", with(six, 24, 4), 1},
        {"a count of 0", with(six, 26, 0), 1},
        {"entries counted beyond the end", {six.begin(), six.begin() + 25}, 1},
        {"a directory offset past the end", with(six, 4, 200), 1},
        {"a byte-order mark of neither kind", with(six, 0, 'X'), 1},
        {"too short for a header", {six.begin(), six.begin() + 7}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exif_orientation(c.block.data(), c.block.size()), c.orientation);
    }
}

// Each orientation puts every stored pixel where the tag's definition says it is seen; 5 … 8 also
// swap the resolution with the axes.
TEST(PhotoMetadata, UprightFollowsTheTagsDefinitionForAllEight)
{
    Picture stored = test::distinct_picture(5, 3);
    stored.file_fields().x_pels_per_meter = 1000;
    stored.file_fields().y_pels_per_meter = 2000;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const Picture seen = upright(stored, o);
        const Picture expected = test::as_seen(stored, o);
        ASSERT_EQ(seen.width(), expected.width());
        ASSERT_EQ(seen.height(), expected.height());
        EXPECT_TRUE(seen.pixel_bytes() == expected.pixel_bytes());
        EXPECT_EQ(seen.file_fields().x_pels_per_meter, o >= 5 ? 2000 : 1000);
    }
    EXPECT_TRUE(upright(stored, 9).pixel_bytes() == stored.pixel_bytes());
}

// A JPEG's APP1 orientation and EXIF block and its profile split over several APP2 segments, and
// a PNG's eXIf and iCCP, reach the report byte for byte (the orientation already in the memory
// request); the pixels stay as stored. Files without them report
// orientation 1 and no profile; without a report the decoders read as before.
TEST(PhotoMetadata, JpegAndPngReportOrientationAndProfile)
{
    const Picture picture = test::distinct_picture(16, 8);
    const std::vector<std::uint8_t> big_profile = test::fake_profile(150000);  // three APP2 segments
    const std::vector<std::uint8_t> small_profile = test::fake_profile(3000);
    struct Case {
        std::string what;
        std::vector<std::uint8_t> file;
        bool png;
        int orientation;
        std::vector<std::uint8_t> profile;
        std::string name;
        std::vector<std::uint8_t> exif;
    };
    const std::vector<Case> cases = {
        {"JPEG", test::jpeg_file(picture, test::exif_block(6), big_profile), false, 6, big_profile, "", test::exif_block(6)},
        {"plain JPEG", test::jpeg_file(picture, {}), false, 1, {}, "", {}},
        {"PNG", test::png_file(picture, test::exif_block(7, true), small_profile, "Display P3"), true, 7, small_profile,
         "Display P3", test::exif_block(7, true)},
        {"plain PNG", test::png_file(picture, {}), true, 1, {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.empty());
        ReadReport report;
        // The orientation is known when the reader asks for the picture's memory, before the
        // pixels, so that turning the picture can be counted with it.
        std::vector<PictureNeed> asked;
        const MemoryRequest ask = [&](const PictureNeed& need) { asked.push_back(need); };
        const ByteInput input = memory_input(c.file.data(), c.file.size());
        const Picture with_report = c.png ? decode_png(input, &report, kDefaultFlatten, ask) : decode_jpeg(input, &report, ask);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].orientation, c.orientation);
        const Picture plain = c.png ? decode_png(c.file.data(), c.file.size()) : decode_jpeg(c.file.data(), c.file.size());
        EXPECT_EQ(report.orientation, c.orientation);
        EXPECT_TRUE(report.icc_profile == c.profile) << report.icc_profile.size() << " bytes";
        EXPECT_EQ(report.icc_name, c.name);
        EXPECT_TRUE(report.exif == c.exif) << report.exif.size() << " bytes";
        EXPECT_TRUE(report.warnings.empty());
        EXPECT_EQ(with_report.width(), 16);
        EXPECT_TRUE(with_report.pixel_bytes() == plain.pixel_bytes());
    }
}

// A JPEG profile is whole or left out: with one of its three segments gone (or one repeated) the
// picture is still read, without a profile and with a warning.
TEST(PhotoMetadata, JpegProfileMissingASegmentIsLeftOutWithAWarning)
{
    const Picture picture = test::distinct_picture(16, 8);
    const std::vector<std::uint8_t> whole = test::jpeg_file(picture, {}, test::fake_profile(150000));
    std::vector<std::size_t> segments;  // where each APP2 marker starts
    for (std::size_t at = 2; at + 4 <= whole.size() && whole[at] == 0xFF && whole[at + 1] != 0xDA;) {
        if (whole[at + 1] == 0xE2) {
            segments.push_back(at);
        }
        at += 2 + (std::size_t{whole[at + 2]} << 8 | whole[at + 3]);
    }
    ASSERT_EQ(segments.size(), 3u);
    const auto length = [&](std::size_t at) { return 2 + (std::size_t{whole[at + 2]} << 8 | whole[at + 3]); };
    std::vector<std::uint8_t> missing = whole;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(segments[1]),
                  missing.begin() + static_cast<std::ptrdiff_t>(segments[1] + length(segments[1])));
    std::vector<std::uint8_t> repeated = whole;
    repeated.insert(repeated.begin() + static_cast<std::ptrdiff_t>(segments[2]),
                    whole.begin() + static_cast<std::ptrdiff_t>(segments[0]),
                    whole.begin() + static_cast<std::ptrdiff_t>(segments[0] + length(segments[0])));
    for (const auto& file : {missing, repeated}) {
        ReadReport report;
        const Picture read = decode_jpeg(file.data(), file.size(), &report);
        EXPECT_TRUE(read.pixel_bytes() == decode_jpeg(whole.data(), whole.size()).pixel_bytes());
        EXPECT_TRUE(report.icc_profile.empty());
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_EQ(english_text(report.warnings[0]), "the ICC profile's segments are damaged or incomplete; it is left out");
    }
}

// The profile and the EXIF block given to the writer are read back byte for byte, each without
// the other too; a PNG written without them has neither.
TEST(PhotoMetadata, PngOutputCarriesTheProfileAndExifByteForByte)
{
    const Picture sample = load_bmp_file(VOSPERA_SAMPLE_BMP);
    const std::vector<std::uint8_t> profile = test::fake_profile(70000);
    const std::vector<std::uint8_t> exif = test::camera_exif(1, true).block;
    for (const std::string name : {"Adobe RGB (1998)", ""}) {
        for (const bool with_profile : {true, false}) {
            SCOPED_TRACE(name + (with_profile ? "" : ", EXIF alone"));
            const std::vector<std::uint8_t> given = with_profile ? profile : std::vector<std::uint8_t>{};
            std::vector<std::uint8_t> bytes;
            write_png(sample, [&bytes](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); },
                      PngOptions{}, given, name, name.empty() ? std::vector<std::uint8_t>{} : exif);
            ReadReport report;
            const Picture again = decode_png(bytes.data(), bytes.size(), &report);
            EXPECT_TRUE(report.icc_profile == given);
            if (with_profile) {
                EXPECT_EQ(report.icc_name, name.empty() ? "ICC profile" : name);
            }
            EXPECT_TRUE(report.exif == (name.empty() ? std::vector<std::uint8_t>{} : exif)) << report.exif.size();
            EXPECT_TRUE(pixels_of(again) == pixels_of(sample));
        }
    }
    const std::vector<std::uint8_t> plain = encoded(sample);
    ReadReport report;
    (void)decode_png(plain.data(), plain.size(), &report);
    EXPECT_TRUE(report.icc_profile.empty());
    EXPECT_TRUE(report.exif.empty());
}

// A JPEG cut short is damage the library decodes past: refused without a report (the window's
// path and the fuzzer's), decoded with one warning when the caller takes warnings.
TEST(CodecFiles, JpegDamageIsAWarningOnlyForACallerThatTakesWarnings)
{
    const std::vector<std::uint8_t> whole = read_bytes(kData / "baseline.jpg");
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    EXPECT_TRUE(starts_with(failure_of(cut, false), kInvalidJpegMessage));
    ReadReport report;
    const Picture picture = decode_jpeg(cut.data(), cut.size(), &report);
    EXPECT_FALSE(picture.empty());
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_TRUE(starts_with(english_text(report.warnings[0]), "damaged data decoded past: "))
        << english_text(report.warnings[0]);
    ReadReport clean;
    (void)decode_jpeg(whole.data(), whole.size(), &clean);
    EXPECT_TRUE(clean.warnings.empty());
}

// The writer's own filters: a row equal to the one above is Up (all zeros), any other row None,
// Sub, Up or Paeth. Read from the inflated pixel data, whose rows each start with their filter byte.
TEST(CodecFiles, PngWriterFiltersARepeatedRowAsUp)
{
    Picture bands(12, 9, 24);
    for (std::int32_t y = 0; y < 9; ++y) {
        for (std::int32_t x = 0; x < 12; ++x) {
            // Bands of 3 equal rows; within a row, stripes of 2 pixels.
            std::uint8_t* px = bands.row(y) + 3 * x;
            px[0] = static_cast<std::uint8_t>(40 * (y / 3) + 10 * (x / 2));
            px[1] = static_cast<std::uint8_t>(x % 4 < 2 ? 0 : 200);
            px[2] = static_cast<std::uint8_t>(y / 3 * 70);
        }
    }
    const std::vector<std::uint8_t> bytes = encoded(bands);
    std::vector<std::uint8_t> compressed;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                   std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    const std::size_t stride = 1 + 3 * 12;
    std::vector<std::uint8_t> raw(stride * 9);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &raw_size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    for (std::size_t y = 0; y < 9; ++y) {
        SCOPED_TRACE(y);
        const std::uint8_t filter = raw[y * stride];
        if (y % 3 != 0) {
            EXPECT_EQ(filter, 2);
            EXPECT_TRUE(std::all_of(&raw[y * stride + 1], &raw[(y + 1) * stride], [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_TRUE(filter <= 4 && filter != 3) << int{filter};
        }
    }
    EXPECT_TRUE(pixels_of(decode_png(bytes.data(), bytes.size())) == pixels_of(bands));
}

// The largest profile a JPEG holds (255 full APP2 segments, 15.9 MiB) goes into a PNG and comes
// back from it byte for byte, whether it compresses well or not at all: a profile the batch tool
// writes is one it reads.
TEST(PhotoMetadata, TheLargestJpegProfileComesBackFromThePngItIsWrittenInto)
{
    const Picture picture = test::distinct_picture(16, 8);
    const std::size_t size = std::size_t{255} * 65519;
    std::vector<std::uint8_t> regular(size);
    for (std::size_t i = 0; i < size; ++i) {
        regular[i] = static_cast<std::uint8_t>(i % 251 < 8 ? i : 0);
    }
    for (const auto& profile : {regular, test::fake_profile(size)}) {
        const std::vector<std::uint8_t> jpeg = test::jpeg_file(picture, {}, profile);
        ReadReport from_jpeg;
        const Picture read = decode_jpeg(jpeg.data(), jpeg.size(), &from_jpeg);
        ASSERT_TRUE(from_jpeg.icc_profile == profile) << from_jpeg.icc_profile.size() << " bytes";
        std::vector<std::uint8_t> png;
        write_png(read, [&](const std::uint8_t* data, std::size_t n) { png.insert(png.end(), data, data + n); },
                  PngOptions{}, from_jpeg.icc_profile);
        ReadReport from_png;
        EXPECT_NO_THROW((void)decode_png(png.data(), png.size(), &from_png));
        EXPECT_TRUE(from_png.icc_profile == profile) << from_png.icc_profile.size() << " bytes";
    }
}

}  // namespace
}  // namespace vospera
