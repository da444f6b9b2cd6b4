// The public BMP test corpus: every good file against the pixels an independent decoder (Pillow)
// sees, and every bad or questionable file against the outcome this reader chose for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bmp_test_support.h"
#include "bmp_reader.h"
#include "error.h"

namespace vospera::test {
namespace {

// Expected result for one good file, parsed from one line of the reference text. channel_bits
// gives the significant bits each channel is reduced to before hashing, largest holds each
// channel's greatest full value over the picture, and row_hashes holds one hash per row, indexed
// by y with the top row first.
struct Reference {
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t channel_bits[3] = {8, 8, 8};
    std::uint32_t largest[3] = {0, 0, 0};
    std::vector<std::string> row_hashes;
};

// GoogleTest shows a parameter in failure messages and test listings; without these it would
// dump the struct's bytes, heap addresses included.
void PrintTo(const Reference& reference, std::ostream* out) { *out << "g/" << reference.name; }

// Each line is split on whitespace into name, width, height, three channel bit counts and three
// largest values, and every field after those is a row hash. An unopenable reference file gives an
// empty list, which EveryFileOfTheFolderHasAReference then reports as a mismatch with the folder.
std::vector<Reference> load_references()
{
    std::vector<Reference> out;
    std::ifstream in(std::string(VOSPERA_TEST_DATA_DIR) + "/bmpsuite-g-pil.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Reference r;
        fields >> r.name >> r.width >> r.height >> r.channel_bits[0] >> r.channel_bits[1] >> r.channel_bits[2] >>
            r.largest[0] >> r.largest[1] >> r.largest[2];
        // However many hashes remain are taken. The test indexes them by y without a size check,
        // so a line must carry at least height hashes.
        for (std::string h; fields >> h;) {
            r.row_hashes.push_back(h);
        }
        out.push_back(r);
    }
    return out;
}

// FNV-1a 64 of the row's red, green, blue bytes, each channel reduced to its significant bits
// the way the dump generator does it.
std::string row_hash(const Picture& picture, std::int32_t y, const std::uint32_t channel_bits[3])
{
    // Red, green and blue are folded in that order for each pixel, left to right. Each reduced
    // value is XORed into h, then h is multiplied by the prime, so the same values in another
    // order give another hash.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::int32_t x = 0; x < picture.width(); ++x) {
        const TColor c = picture.pixel(x, y);
        const std::uint32_t channels[3] = {red_of(c), green_of(c), blue_of(c)};
        for (int i = 0; i < 3; ++i) {
            // Scales 0..255 to 0..max with rounding. With 5 bits max is 31, and 128 gives (3968 +
            // 127) / 255 = 16. With 8 bits max is 255, and any c gives c back because 127 < 255.
            const std::uint32_t max = (1u << channel_bits[i]) - 1;
            h ^= (channels[i] * max + 127) / 255;
            h *= 0x100000001b3ull;
        }
    }
    // Sixteen hex digits plus the terminator. Zero padding keeps every hash the same width as the
    // reference strings, so they compare as plain text.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

class GoodFile : public ::testing::TestWithParam<Reference> {};

TEST_P(GoodFile, LoadsWithThePixelsOfAnIndependentDecoder)
{
    const Reference& want = GetParam();
    // A refusal throws out of the test and fails it, since every file here must load.
    const Picture picture = load_bmp_file(suite_file("g/" + want.name));
    // ASSERT rather than EXPECT, so a wrong size stops the test before rows that do not exist are
    // hashed.
    ASSERT_EQ(picture.width(), want.width);
    ASSERT_EQ(picture.height(), want.height);
    for (std::int32_t y = 0; y < want.height; ++y) {
        ASSERT_EQ(row_hash(picture, y, want.channel_bits), want.row_hashes[static_cast<std::size_t>(y)])
            << "row " << y << " differs from the reference decoder";
    }
    // Largest values are compared on full 8-bit values, not reduced ones. With 5 bits both 252 and
    // 255 reduce to 31, so only this check tells apart readers that stretch a full channel to
    // different tops.
    std::uint32_t largest[3] = {0, 0, 0};
    for (const TColor c : pixels_of(picture)) {
        largest[0] = std::max(largest[0], red_of(c));
        largest[1] = std::max(largest[1], green_of(c));
        largest[2] = std::max(largest[2], blue_of(c));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(largest[i], want.largest[i]) << "largest value of channel " << i;
    }
}

// Test names drop the four-character extension and turn '-' into '_', because GoogleTest accepts
// only letters, digits and underscores. For example, "pal8-0.bmp" becomes "pal8_0".
INSTANTIATE_TEST_SUITE_P(Bmpsuite, GoodFile, ::testing::ValuesIn(load_references()),
                         [](const ::testing::TestParamInfo<Reference>& param_info) {
                             std::string name = param_info.param.name.substr(0, param_info.param.name.size() - 4);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Both lists are sorted before comparing. A folder file without a reference line, a reference to a
// file that is gone, or a duplicated reference line each make the vectors differ.
TEST(GoodFile, EveryFileOfTheFolderHasAReference)
{
    std::vector<std::string> referenced;
    for (const Reference& r : load_references()) {
        referenced.push_back(r.name);
    }
    std::vector<std::string> present;
    for (const auto& e : std::filesystem::directory_iterator(suite_file("g"))) {
        present.push_back(e.path().filename().string());
    }
    std::sort(referenced.begin(), referenced.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(referenced, present);
}

// The format a good file is held in.
TEST(GoodFile, KeepsDepthTableMasksOrientationAndResolution)
{
    // bits is the depth the picture reports, table is how many palette entries it keeps, and the
    // two flags are whether it holds masks and whether its rows were stored top-down.
    struct Case {
        const char* file;
        int bits;
        std::size_t table;
        bool bitfields;
        bool top_down;
    };
    // The RLE file is held at 32 bits with no table, while the 24-bit rgb24pal keeps the 256-entry
    // table it carries.
    const Case cases[] = {
        {"pal1.bmp", 1, 2, false, false},       {"pal4.bmp", 4, 12, false, false},
        {"pal8.bmp", 8, 252, false, false},     {"pal8-0.bmp", 8, 256, false, false},
        {"pal8os2.bmp", 8, 256, false, false},  {"pal8topdown.bmp", 8, 252, false, true},
        {"rgb16.bmp", 16, 0, false, false},     {"rgb16-565.bmp", 16, 0, true, false},
        {"rgb24pal.bmp", 24, 256, false, false},  {"rgb32.bmp", 32, 0, false, false},
        {"rgb32bf.bmp", 32, 0, true, false},    {"pal8rle.bmp", 32, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Picture p = load_bmp_file(suite_file(std::string("g/") + c.file));
        EXPECT_EQ(p.bits(), c.bits);
        EXPECT_EQ(p.palette().size(), c.table);
        EXPECT_EQ(p.has_bitfields(), c.bitfields);
        EXPECT_EQ(p.file_fields().top_down, c.top_down);
    }
    const Picture nonsquare = load_bmp_file(suite_file("g/pal8nonsquare.bmp"));
    EXPECT_EQ(nonsquare.file_fields().x_pels_per_meter, 2835);
    EXPECT_EQ(nonsquare.file_fields().y_pels_per_meter, 1417);
    const Picture masks = load_bmp_file(suite_file("g/rgb16-565.bmp"));
    EXPECT_EQ(masks.masks(), (BitFields{0xF800, 0x07E0, 0x001F, 0}));
    const Picture rle = load_bmp_file(suite_file("g/pal8rle.bmp"));
    // The RLE picture must keep the file's bytes exactly as read from disk, compared against an
    // independent read of the same file.
    EXPECT_EQ(rle.original_file(), read_bytes(suite_file("g/pal8rle.bmp")));
}

// What each bad or questionable file does. `message` empty: it loads. `same_as`: it shows the
// pixels of that file. `holes_black`: every pixel is that file's or black (pixels an RLE stream
// skips or never reaches stay black).
struct SuiteCase {
    const char* file;
    const char* message;
    const char* same_as;
    bool holes_black;
    // Passed to SCOPED_TRACE, so any failure message shows the reason the outcome was chosen.
    const char* why;
};

void PrintTo(const SuiteCase& suite_case, std::ostream* out) { *out << suite_case.file; }

// message is compared as exact text with the Error's what(). A non-empty message means the file
// must be refused, and an empty one means it must load. Table entries must match the b and q
// folders one for one.
const SuiteCase kSuiteCases[] = {
    {"b/badbitcount.bmp", kInvalidBitmapMessage, "", false, "depth 30000"},
    {"b/badbitssize.bmp", "", "g/pal1.bmp", false, "image size unused without compression"},
    {"b/baddens1.bmp", "", "g/pal1.bmp", false, "density is never looked at"},
    {"b/baddens2.bmp", "", "g/pal1.bmp", false, "density is never looked at"},
    {"b/badfilesize.bmp", "", "g/pal1.bmp", false, "file size is never looked at"},
    {"b/badheadersize.bmp", "", "g/pal1.bmp", false, "a 66-byte header is read whole by its first 40 bytes"},
    {"b/badpalettesize.bmp", kReadErrorMessage, "", false, "the table is longer than the file"},
    {"b/badplanes.bmp", kInvalidBitmapMessage, "", false, "planes must be 1"},
    {"b/badrle.bmp", "", "", false, "runs cut at the row end; deltas move later rows"},
    {"b/badrle4.bmp", "", "", false, "as badrle"},
    {"b/badrle4bis.bmp", "", "g/pal4.bmp", true, "deltas past the row end drop the rest of the row"},
    {"b/badrle4ter.bmp", "", "", false, "deltas past the row end, and a row too far"},
    {"b/badrlebis.bmp", "", "g/pal8.bmp", true, "deltas past the row end drop the rest of the row"},
    {"b/badrleter.bmp", "", "", false, "deltas past the row end, and a row too far"},
    {"b/badwidth.bmp", kInvalidBitmapMessage, "", false, "negative width"},
    {"b/pal8badindex.bmp", "", "", false, "indices past the table read black"},
    {"b/reallybig.bmp", kMemoryMessage, "", false, "18 TB of pixels, refused before allocating"},
    {"b/rgb16-880.bmp", "", "", false, "a zero mask gives a channel of 0"},
    {"b/rletopdown.bmp", kInvalidBitmapMessage, "", false, "RLE rows run bottom-up only"},
    {"b/shortfile.bmp", "", "", false, "pixel data ending early is accepted"},
    {"q/pal1huffmsb.bmp", kInvalidBitmapMessage, "", false, "compression 3 on 1 bit"},
    {"q/pal1p1.bmp", "", "", false, "index 1 has no entry: black"},
    {"q/pal2.bmp", kInvalidBitmapMessage, "", false, "2 bits is not a depth of the format"},
    {"q/pal2color.bmp", kInvalidBitmapMessage, "", false, "2 bits"},
    {"q/pal4rlecut.bmp", "", "g/pal4.bmp", true, "early end of line and of bitmap"},
    {"q/pal4rletrns.bmp", "", "g/pal4.bmp", true, "skipped pixels stay black"},
    {"q/pal8offs.bmp", "", "", false, "the pixel offset is never used: data read after the table"},
    {"q/pal8os2-hs.bmp", "", "g/pal8.bmp", false, "reserved words are never looked at"},
    {"q/pal8os2-sz.bmp", "", "g/pal8.bmp", false, "file size is never looked at"},
    {"q/pal8os2sp.bmp", "", "", false, "a core header has a full table; the offset is never used"},
    {"q/pal8os2v2-16.bmp", kInvalidBitmapMessage, "", false, "header size 16"},
    {"q/pal8os2v2-40sz.bmp", "", "g/pal8.bmp", false, "a 40-byte header"},
    {"q/pal8os2v2-sz.bmp", "", "g/pal8.bmp", false, "64-byte header read by its first 40 bytes"},
    {"q/pal8os2v2.bmp", "", "g/pal8.bmp", false, "64-byte header read by its first 40 bytes"},
    {"q/pal8oversizepal.bmp", "", "g/pal8.bmp", false, "300 entries kept"},
    {"q/pal8rlecut.bmp", "", "g/pal8.bmp", true, "early end of line and of bitmap"},
    {"q/pal8rletrns.bmp", "", "g/pal8.bmp", true, "skipped pixels stay black"},
    {"q/rgb16-231.bmp", "", "", false, "narrow masks"},
    {"q/rgb16-3103.bmp", "", "", false, "a 10-bit channel"},
    {"q/rgb16faketrns.bmp", "", "g/rgb16.bmp", false, "the unused bit is outside every mask"},
    {"q/rgb24jpeg.bmp", kInvalidBitmapMessage, "", false, "embedded JPEG"},
    {"q/rgb24largepal.bmp", "", "g/rgb24.bmp", false, "the table is skipped"},
    {"q/rgb24lprof.bmp", "", "g/rgb24.bmp", false, "the profile path is never used"},
    {"q/rgb24png.bmp", kInvalidBitmapMessage, "", false, "embedded PNG"},
    {"q/rgb24rle24.bmp", kInvalidBitmapMessage, "", false, "compression 4"},
    {"q/rgb32-111110.bmp", "", "", false, "11-11-10 masks"},
    {"q/rgb32-7187.bmp", "", "", false, "7-18-7 masks"},
    {"q/rgb32-xbgr.bmp", "", "g/rgb24.bmp", false, "masks in a V5 header"},
    {"q/rgb32fakealpha.bmp", "", "g/rgb24.bmp", false, "the fourth byte is unused"},
    {"q/rgb32h52.bmp", "", "g/rgb24.bmp", false, "masks inside a 52-byte header"},
    {"q/rgba16-1924.bmp", "", "", false, "alpha mask ignored"},
    {"q/rgba16-4444.bmp", "", "", false, "alpha mask ignored"},
    {"q/rgba16-5551.bmp", "", "", false, "alpha mask ignored"},
    {"q/rgba32-1.bmp", "", "", false, "alpha mask ignored"},
    {"q/rgba32-1010102.bmp", "", "", false, "10-bit channels"},
    {"q/rgba32-2.bmp", "", "q/rgba32-1.bmp", false, "channel order from the masks"},
    {"q/rgba32-61754.bmp", "", "", false, "odd masks"},
    {"q/rgba32-81284.bmp", "", "", false, "odd masks"},
    {"q/rgba32abf.bmp", kInvalidBitmapMessage, "", false, "compression 6"},
    {"q/rgba32h56.bmp", "", "q/rgba32-1.bmp", false, "masks inside a 56-byte header"},
    {"q/rgba64.bmp", kInvalidBitmapMessage, "", false, "64 bits"},
};

class SuiteFile : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteFile, IsRefusedOrLoadedAsChosen)
{
    const SuiteCase& c = GetParam();
    SCOPED_TRACE(c.why);
    Picture picture;
    // Only the load sits in the try, so only a refusal of this file is compared with message. When
    // message is empty, the comparison fails and the output reads "want loaded". Exceptions other
    // than Error are not caught.
    try {
        picture = load_bmp_file(suite_file(c.file));
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.message) << "refused, want " << (*c.message ? c.message : "loaded");
        return;
    }
    // Reached only when loading succeeded, so a non-empty message means a refusal was expected.
    // ASSERT stops before any pixel comparison.
    ASSERT_STREQ("", c.message) << "loaded, want " << c.message;
    EXPECT_GT(picture.width(), 0);
    EXPECT_GT(picture.height(), 0);
    // With no file named in same_as, a load with positive dimensions is all that is checked.
    if (*c.same_as == '\0') {
        return;
    }
    // The reference file must itself load. Equal sizes are asserted first because both pixel lists
    // are indexed with the same i below.
    const Picture other = load_bmp_file(suite_file(c.same_as));
    ASSERT_EQ(picture.width(), other.width());
    ASSERT_EQ(picture.height(), other.height());
    const std::vector<TColor> have = pixels_of(picture);
    const std::vector<TColor> want = pixels_of(other);
    if (!c.holes_black) {
        EXPECT_EQ(have, want);
        return;
    }
    // Each differing pixel must be 0, so holes are counted while every other pixel matches. At
    // least one hole is required, so a case flagged holes_black that decodes identically to its
    // reference fails too.
    std::size_t holes = 0;
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (have[i] != want[i]) {
            ASSERT_EQ(have[i], 0u) << "pixel " << i << ": have " << have[i] << ", want " << want[i] << " or black";
            ++holes;
        }
    }
    EXPECT_GT(holes, 0u) << "the stream should leave pixels unwritten";
}

// Names also turn '/' into '_', so "b/badrle4bis.bmp" becomes "b_badrle4bis", and the same file
// name in b and q stays distinct.
INSTANTIATE_TEST_SUITE_P(Bmpsuite, SuiteFile, ::testing::ValuesIn(kSuiteCases),
                         [](const ::testing::TestParamInfo<SuiteCase>& param_info) {
                             std::string name = param_info.param.file;
                             name = name.substr(0, name.size() - 4);
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

TEST(SuiteFile, EveryBadAndQuestionableFileHasAnOutcome)
{
    std::vector<std::string> listed;
    for (const SuiteCase& c : kSuiteCases) {
        listed.push_back(c.file);
    }
    std::vector<std::string> present;
    // Each name is prefixed with its folder so it matches the form of kSuiteCases entries.
    for (const char* folder : {"b", "q"}) {
        for (const auto& e : std::filesystem::directory_iterator(suite_file(folder))) {
            present.push_back(std::string(folder) + "/" + e.path().filename().string());
        }
    }
    std::sort(listed.begin(), listed.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(listed, present);
}

TEST(SuiteFile, ShortFileKeepsTheRowsThatArrived)
{
    // 273 bytes: 62 of headers and table, then 13 whole rows of 16 bytes and 3 bytes of the 14th.
    const Picture cut = load_bmp_file(suite_file("b/shortfile.bmp"));
    const Picture whole = load_bmp_file(suite_file("g/pal1.bmp"));
    // Keeps only the low 24 bits of entry 0, the colour bytes, for comparison with what pixel()
    // returns.
    const TColor entry0 = whole.palette()[0] & 0xFFFFFFu;
    for (std::int32_t y = 0; y < 64; ++y) {
        for (std::int32_t x = 0; x < 127; ++x) {
            // y counts from the top, but the rows are stored bottom-up. The 13 whole rows are y 51
            // to 63, and the 3 bytes of row y 50 hold 24 one-bit pixels, x 0 to 23. Everything
            // else reads as index 0.
            const bool arrived = y >= 64 - 13 || (y == 64 - 14 && x < 24);
            ASSERT_EQ(cut.pixel(x, y), arrived ? whole.pixel(x, y) : entry0) << "pixel " << x << "," << y;
        }
    }
}

// get_stored reads the raw index from the stored row, so a bad index is seen even though pixel()
// turns it black.
TEST(SuiteFile, IndicesPastTheTableReadBlack)
{
    const Picture p = load_bmp_file(suite_file("b/pal8badindex.bmp"));
    ASSERT_EQ(p.palette().size(), 101u);
    std::size_t past = 0;
    for (std::int32_t y = 0; y < p.height(); ++y) {
        for (std::int32_t x = 0; x < p.width(); ++x) {
            const std::uint32_t index = p.get_stored(p.row(y), x);
            if (index >= 101) {
                ++past;
                ASSERT_EQ(p.pixel(x, y), 0u) << "index " << index << " at " << x << "," << y;
            }
        }
    }
    // More than 127 × 64 / 2 = 4064 pixels must be past the table, so the black check cannot pass
    // by finding none.
    EXPECT_GT(past, std::size_t(127 * 64 / 2));
}

TEST(SuiteFile, ZeroMaskGivesAZeroChannel)
{
    const Picture p = load_bmp_file(suite_file("b/rgb16-880.bmp"));
    std::uint32_t blue = 0;
    std::uint32_t red = 0;
    // OR over every pixel: blue stays 0 only if no pixel has any blue, and a non-zero red shows
    // that the pixels were decoded at all.
    for (const TColor c : pixels_of(p)) {
        blue |= blue_of(c);
        red |= red_of(c);
    }
    EXPECT_EQ(blue, 0u);
    EXPECT_NE(red, 0u);
}

}  // namespace
}  // namespace vospera::test
