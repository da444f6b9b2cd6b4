// ICC profiles for colours stated by H.273 code points, built by lcms2 from the primaries' and the
// white's chromaticities and a parametric tone curve.
#include "nclx_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>

namespace vospera {

namespace {

// The chromaticities (x, y) of a set of primaries and of its white.
struct Primaries {
    int code;
    const char* name;
    double red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y;
    // The transfer such pictures usually have: the name says nothing more when it is that one.
    int usual_transfer;
};

constexpr double kD65X = 0.3127, kD65Y = 0.3290;
constexpr double kIlluminantCX = 0.310, kIlluminantCY = 0.316;
constexpr int kSrgbTransfer = 13;
constexpr int kBt709Transfer = 1;
constexpr int kUnspecified = 2;

// H.273's table of colour primaries, those whose red, green and blue a matrix states.
constexpr Primaries kPrimaries[] = {
    {1, "BT.709", 0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65X, kD65Y, kBt709Transfer},
    {4, "BT.470 System M", 0.67, 0.33, 0.21, 0.71, 0.14, 0.08, kIlluminantCX, kIlluminantCY, kBt709Transfer},
    {5, "BT.470 System B, G", 0.64, 0.33, 0.29, 0.60, 0.15, 0.06, kD65X, kD65Y, kBt709Transfer},
    {6, "BT.601", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65X, kD65Y, kBt709Transfer},
    {7, "SMPTE 240M", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65X, kD65Y, kBt709Transfer},
    {8, "Generic film", 0.681, 0.319, 0.243, 0.692, 0.145, 0.049, kIlluminantCX, kIlluminantCY, kBt709Transfer},
    {9, "BT.2020", 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65X, kD65Y, kBt709Transfer},
    {10, "CIE XYZ (SMPTE ST 428)", 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0 / 3, 1.0 / 3, 0},
    {11, "DCI-P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351, 0},
    {12, "Display P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65X, kD65Y, kSrgbTransfer},
    {22, "EBU Tech 3213", 0.630, 0.340, 0.295, 0.605, 0.155, 0.077, kD65X, kD65Y, kBt709Transfer},
};

// A transfer as lcms2's parametric curve from the coded value to linear light: type 1 is
// y = x^g; type 4 is y = (a·x + b)^g from x = d up, and y = c·x below it.
struct Transfer {
    int code;
    const char* name;
    int type;
    double params[5];
};

// The BT.709 camera curve (also BT.601's and BT.2020's) with H.273's exact constants, inverted:
// V = α·L^0.45 − (α − 1) from L = β up, V = 4.5·L below.
constexpr double kAlpha = 1.09929682680944;
constexpr double kBeta = 0.018053968510807;

// BT.601's curves (6) and BT.2020's for 10 and 12 bits (14, 15) are this one.
constexpr Transfer kTransfers[] = {
    {kBt709Transfer, "BT.709 curve", 4, {1 / 0.45, 1 / kAlpha, (kAlpha - 1) / kAlpha, 1 / 4.5, 4.5 * kBeta}},
    {4, "gamma 2.2", 1, {2.2}},
    {5, "gamma 2.8", 1, {2.8}},
    {8, "linear", 1, {1.0}},
    {kSrgbTransfer, "sRGB curve", 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
};

struct ProfileClose {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
struct CurveFree {
    void operator()(cmsToneCurve* curve) const noexcept { cmsFreeToneCurve(curve); }
};
struct MluFree {
    void operator()(cmsMLU* mlu) const noexcept { cmsMLUfree(mlu); }
};

// The profile's creation date (year, month, day, hours, minutes, seconds), fixed, where lcms2
// writes the moment it was made: the same picture then always gives the same output.
constexpr std::uint16_t kCreated[6] = {2026, 1, 1, 0, 0, 0};
constexpr std::size_t kCreatedAt = 24;

}  // namespace

MadeProfile profile_for_nclx(int primaries_code, int transfer_code)
{
    if (primaries_code == kUnspecified) {
        primaries_code = 1;
    }
    if (transfer_code == kUnspecified) {
        transfer_code = kSrgbTransfer;
    }
    if (transfer_code == 6 || transfer_code == 14 || transfer_code == 15) {
        transfer_code = kBt709Transfer;
    }
    if (primaries_code == 1 && transfer_code == kSrgbTransfer) {
        return {};
    }
    const auto primaries = std::find_if(std::begin(kPrimaries), std::end(kPrimaries),
                                        [&](const Primaries& p) { return p.code == primaries_code; });
    const auto transfer = std::find_if(std::begin(kTransfers), std::end(kTransfers),
                                       [&](const Transfer& t) { return t.code == transfer_code; });
    if (primaries == std::end(kPrimaries) || transfer == std::end(kTransfers)) {
        return {};
    }
    std::string name = primaries->name;
    if (transfer_code != primaries->usual_transfer) {
        name += std::string(", ") + transfer->name;
    }
    name += " (from HEIF colour information)";

    const cmsCIExyY white{primaries->white_x, primaries->white_y, 1.0};
    const cmsCIExyYTRIPLE chromaticities{{primaries->red_x, primaries->red_y, 1.0},
                                         {primaries->green_x, primaries->green_y, 1.0},
                                         {primaries->blue_x, primaries->blue_y, 1.0}};
    const std::unique_ptr<cmsToneCurve, CurveFree> curve(
        cmsBuildParametricToneCurve(nullptr, transfer->type, transfer->params));
    if (!curve) {
        return {};
    }
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const std::unique_ptr<void, ProfileClose> profile(cmsCreateRGBProfile(&white, &chromaticities, curves));
    const std::unique_ptr<cmsMLU, MluFree> description(cmsMLUalloc(nullptr, 1));
    if (!profile || !description || !cmsMLUsetASCII(description.get(), "en", "US", name.c_str()) ||
        !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description.get())) {
        return {};
    }
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < kCreatedAt + sizeof kCreated) {
        return {};
    }
    MadeProfile made{std::vector<std::uint8_t>(size), std::move(name)};
    if (!cmsSaveProfileToMem(profile.get(), made.bytes.data(), &size) || size != made.bytes.size()) {
        return {};
    }
    for (std::size_t i = 0; i < std::size(kCreated); ++i) {
        made.bytes[kCreatedAt + 2 * i] = static_cast<std::uint8_t>(kCreated[i] >> 8);
        made.bytes[kCreatedAt + 2 * i + 1] = static_cast<std::uint8_t>(kCreated[i] & 0xff);
    }
    return made;
}

}  // namespace vospera
