// A HEIF file's colour stated by numbers (nclx) reported as the ICC profile that states the same,
// read back with lcms2: its primaries, white and tone curve; none for sRGB, for curves a matrix
// profile cannot state and for unknown numbers; a file's own ICC profile wins.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "error.h"
#include "heif_codec.h"
#include "heif_colour_files.h"
#include "nclx_profile.h"

namespace vospera {
namespace {

using test::heif_colour_file;

struct Xy {
    double x, y;
};

// What a profile must state: the chromaticities of red, green, blue and white, the linear light
// of the coded value 0.5, and its name.
struct Colour {
    std::array<Xy, 4> rgbw;
    double half;
    std::string name;
};

constexpr double kSrgbHalf = 0.214041;      // ((0.5 + 0.055) / 1.055)^2.4
constexpr double kBt709Half = 0.259719;     // ((0.5 + 0.0992968) / 1.0992968)^(1 / 0.45)
constexpr Xy kD65{0.3127, 0.3290};
const std::array<Xy, 4> kDisplayP3{{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65}};

using Matrix = std::array<double, 9>;

Matrix inverse(const Matrix& m)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// An XYZ tag of the profile taken back from D50 to the picture's own white, as chromaticities.
Xy own_chromaticity(cmsHPROFILE profile, cmsTagSignature tag, const Matrix& from_d50)
{
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
    if (xyz == nullptr) {
        ADD_FAILURE() << "no tag " << std::hex << tag;
        return {0, 0};
    }
    const double v[3] = {xyz->X, xyz->Y, xyz->Z};
    double own[3];
    for (std::size_t i = 0; i < 3; ++i) {
        own[i] = from_d50[3 * i] * v[0] + from_d50[3 * i + 1] * v[1] + from_d50[3 * i + 2] * v[2];
    }
    const double sum = own[0] + own[1] + own[2];
    return {own[0] / sum, own[1] / sum};
}

// The profile states `want`: it is a display matrix-and-curves profile, its colorants and white
// taken back through its chromatic adaptation are the primaries', each curve maps 0.5 as the
// transfer does, and it is described by the name.
void expect_profile_states(const std::vector<std::uint8_t>& bytes, const Colour& want)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(profile, nullptr) << "lcms2 cannot read the profile";
    EXPECT_TRUE(cmsIsMatrixShaper(profile));
    EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    const auto* chad = static_cast<const double*>(cmsReadTag(profile, cmsSigChromaticAdaptationTag));
    ASSERT_NE(chad, nullptr);
    Matrix adaptation;
    std::copy(chad, chad + 9, adaptation.begin());
    const Matrix from_d50 = inverse(adaptation);
    const cmsTagSignature xyz_tags[4] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag,
                                         cmsSigMediaWhitePointTag};
    const char* names[4] = {"red", "green", "blue", "white"};
    for (std::size_t i = 0; i < 4; ++i) {
        const Xy have = own_chromaticity(profile, xyz_tags[i], from_d50);
        EXPECT_NEAR(have.x, want.rgbw[i].x, 5e-4) << names[i];
        EXPECT_NEAR(have.y, want.rgbw[i].y, 5e-4) << names[i];
    }
    for (const cmsTagSignature trc : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trc));
        ASSERT_NE(curve, nullptr);
        EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 0.5f), want.half, 1e-4);
        EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 0.0f), 0.0, 1e-6);
        EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 1.0f), 1.0, 1e-4);
    }
    char description[128] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_EQ(std::string(description), want.name);
    cmsCloseProfile(profile);
}

// Files made by libheif's encoders, read as the batch tool reads them. sRGB (stated, or left
// unspecified) adds nothing; a wide gamut, another curve or another white gives the profile that
// states them; PQ and HLG, which no tone curve states, give none.
TEST(HeifColour, NclxColourIsReportedAsTheProfileThatStatesIt)
{
    struct Case {
        heif_compression_format format;
        int primaries, transfer;
        bool profile;
        Colour want;
    };
    const std::vector<Case> cases = {
        {heif_compression_HEVC, 1, 13, false, {}},
        {heif_compression_AV1, 2, 2, false, {}},
        {heif_compression_AV1, 1, 2, false, {}},
        {heif_compression_AV1, 12, 13, true, {kDisplayP3, kSrgbHalf, "Display P3 (from HEIF colour information)"}},
        {heif_compression_HEVC, 12, 13, true, {kDisplayP3, kSrgbHalf, "Display P3 (from HEIF colour information)"}},
        {heif_compression_HEVC, 12, 2, true, {kDisplayP3, kSrgbHalf, "Display P3 (from HEIF colour information)"}},
        {heif_compression_AV1, 9, 14, true,
         {{{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65}}, kBt709Half, "BT.2020 (from HEIF colour information)"}},
        {heif_compression_AV1, 11, 13, true,
         {{{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}}}, kSrgbHalf,
          "DCI-P3, sRGB curve (from HEIF colour information)"}},
        {heif_compression_HEVC, 1, 8, true,
         {{{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, kD65}}, 0.5, "BT.709, linear (from HEIF colour information)"}},
        {heif_compression_AV1, 9, 16, false, {}},
        {heif_compression_HEVC, 12, 18, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.format == heif_compression_AV1 ? "AVIF " : "HEIC ") + std::to_string(c.primaries) + "/" +
                     std::to_string(c.transfer));
        const std::vector<std::uint8_t> file = heif_colour_file(c.format, c.primaries, c.transfer);
        ReadReport report;
        const Picture picture = decode_heif(file.data(), file.size(), &report);
        EXPECT_EQ(picture.width(), 16);
        if (!c.profile) {
            EXPECT_TRUE(report.icc_profile.empty()) << report.icc_name;
            EXPECT_EQ(report.icc_name, "");
            continue;
        }
        expect_profile_states(report.icc_profile, c.want);
        EXPECT_EQ(report.icc_name, c.want.name);
    }
    // The committed files: those libheif wrote without colour information of their own add
    // nothing; the one stating Display P3 gets its profile.
    for (const std::string name : {"mirrored-2.heic", "turned-7.heic", "alpha.avif", "display-p3.avif"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = test::read_bytes(test::kData / name);
        ReadReport report;
        (void)decode_heif(bytes.data(), bytes.size(), &report);
        if (name == "display-p3.avif") {
            expect_profile_states(report.icc_profile, {kDisplayP3, kSrgbHalf, "Display P3 (from HEIF colour information)"});
        } else {
            EXPECT_TRUE(report.icc_profile.empty()) << name;
        }
    }
}

// The file with the numbers of its nclx box (after "colrnclx": primaries, transfer and matrix, two
// bytes each) replaced, as a hostile file may have them.
std::vector<std::uint8_t> with_nclx_numbers(std::vector<std::uint8_t> file, int primaries, int transfer, int matrix)
{
    const char kBox[] = "colrnclx";
    const auto at = std::search(file.begin(), file.end(), kBox, kBox + 8);
    if (at == file.end() || file.end() - at < 14) {
        ADD_FAILURE() << "no nclx box";
        return file;
    }
    const int numbers[3] = {primaries, transfer, matrix};
    for (std::size_t i = 0; i < 3; ++i) {
        at[static_cast<std::ptrdiff_t>(8 + 2 * i)] = static_cast<std::uint8_t>(numbers[i] >> 8);
        at[static_cast<std::ptrdiff_t>(9 + 2 * i)] = static_cast<std::uint8_t>(numbers[i] & 0xff);
    }
    return file;
}

// Numbers no table holds, in a file: unknown primaries or transfer, or a matrix libheif refuses
// (it hands the numbers over with its error), give no profile and lose nothing (the sanitizer
// build checks nothing is left unfreed).
TEST(HeifColour, UnknownNumbersInAFileGiveNoProfile)
{
    const std::vector<std::uint8_t> p3 = heif_colour_file(heif_compression_AV1, 12, 13);
    struct Case {
        int primaries, transfer, matrix;
        bool profile;
    };
    for (const Case& c : {Case{12, 13, 6, true}, Case{255, 13, 6, false}, Case{12, 255, 6, false},
                          Case{3, 13, 6, false}, Case{12, 13, 255, false}, Case{0xffff, 0xffff, 0xffff, false}}) {
        SCOPED_TRACE(std::to_string(c.primaries) + "/" + std::to_string(c.transfer) + "/" + std::to_string(c.matrix));
        const std::vector<std::uint8_t> file = with_nclx_numbers(p3, c.primaries, c.transfer, c.matrix);
        ReadReport report;
        try {
            (void)decode_heif(file.data(), file.size(), &report);
        } catch (const Error&) {
            EXPECT_FALSE(c.profile) << "the unchanged file decodes";
            continue;
        }
        EXPECT_EQ(report.icc_profile.empty(), !c.profile) << report.icc_name;
    }
}

// A file that carries an ICC profile beside its nclx colour keeps that profile, byte for byte.
TEST(HeifColour, TheFilesOwnProfileWinsOverItsNclxColour)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    std::vector<std::uint8_t> icc(size);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, icc.data(), &size));
    cmsCloseProfile(srgb);
    for (const heif_compression_format format : {heif_compression_HEVC, heif_compression_AV1}) {
        const std::vector<std::uint8_t> file = heif_colour_file(format, 12, 13, icc);
        ReadReport report;
        (void)decode_heif(file.data(), file.size(), &report);
        EXPECT_TRUE(report.icc_profile == icc) << report.icc_profile.size();
        EXPECT_EQ(report.icc_name, "");
    }
}

// Every pair of numbers, as a hostile file may state them: those a matrix and curves state give a
// profile lcms2 reads as one, the same bytes each time (no clock in them); sRGB, PQ, HLG, the
// other curves and every reserved or unknown number give none.
TEST(HeifColour, EveryPairOfNumbersGivesAProfileOrNone)
{
    const std::vector<int> stated_primaries = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22};
    const std::vector<int> stated_transfers = {1, 2, 4, 5, 6, 8, 13, 14, 15};
    int made = 0;
    for (int primaries = -1; primaries <= 256; ++primaries) {
        for (int transfer = -1; transfer <= 256; ++transfer) {
            const bool stated = std::find(stated_primaries.begin(), stated_primaries.end(), primaries) !=
                                    stated_primaries.end() &&
                                std::find(stated_transfers.begin(), stated_transfers.end(), transfer) !=
                                    stated_transfers.end();
            const bool srgb = (primaries == 1 || primaries == 2) && (transfer == 13 || transfer == 2);
            const MadeProfile profile = profile_for_nclx(primaries, transfer);
            if (!stated || srgb) {
                ASSERT_TRUE(profile.bytes.empty() && profile.name.empty()) << primaries << "/" << transfer;
                continue;
            }
            SCOPED_TRACE(std::to_string(primaries) + "/" + std::to_string(transfer));
            ++made;
            EXPECT_TRUE(profile.name.ends_with(" (from HEIF colour information)")) << profile.name;
            EXPECT_LE(profile.name.size(), 79u) << "a PNG profile name holds at most 79 characters";
            cmsHPROFILE read = cmsOpenProfileFromMem(profile.bytes.data(), static_cast<cmsUInt32Number>(profile.bytes.size()));
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(cmsIsMatrixShaper(read));
            std::tm created{};
            ASSERT_TRUE(cmsGetHeaderCreationDateTime(read, &created));
            EXPECT_EQ(created.tm_year + 1900, 2026) << "the creation date is fixed, not the clock's";
            EXPECT_EQ(created.tm_mon * 1000000 + created.tm_mday * 10000 + created.tm_hour * 100 + created.tm_min +
                          created.tm_sec,
                      10000);
            cmsCloseProfile(read);
        }
    }
    EXPECT_EQ(made, 12 * 9 - 4);
}

}  // namespace
}  // namespace vospera
