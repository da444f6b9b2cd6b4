// libFuzzer target for the PNG and JPEG readers: any bytes either fail with the system's Error or
// give a 24-bit picture; a picture read from a PNG is written as PNG and read back unchanged.
// Each reader also runs with a report (orientation, ICC profile, JPEG damage as warnings): a file
// read without one reads the same with one, and the profile found goes into a PNG and back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "error.h"
#include "jpeg_codec.h"
#include "png_codec.h"

namespace {

// As for the BMP reader: at most 16 MiB a picture keeps every run fast.
const bool limit_set = [] {
    vospera::set_picture_byte_limit(std::size_t{16} << 20);
    return true;
}();

void check_round_trip(const vospera::Picture& picture, const vospera::ReadReport& report = {})
{
    std::vector<std::uint8_t> bytes;
    vospera::write_png(picture, [&bytes](const std::uint8_t* data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    }, vospera::PngOptions{}, report.icc_profile, report.icc_name);
    vospera::ReadReport again_report;
    const vospera::Picture again = vospera::decode_png(bytes.data(), bytes.size(), &again_report);
    if (again.width() != picture.width() || again.height() != picture.height() ||
        again.pixel_bytes() != picture.pixel_bytes() || again_report.icc_profile != report.icc_profile) {
        __builtin_trap();
    }
}

// With a report: the same pixels when the plain read succeeded, and an orientation of 1 … 8.
void check_with_report(const std::uint8_t* data, std::size_t size, bool png, const vospera::Picture* plain)
{
    vospera::ReadReport report;
    try {
        const vospera::Picture picture = png ? vospera::decode_png(data, size, &report) : vospera::decode_jpeg(data, size, &report);
        if (report.orientation < 1 || report.orientation > 8 || picture.bits() != 24 || picture.empty() ||
            (plain != nullptr && picture.pixel_bytes() != plain->pixel_bytes())) {
            __builtin_trap();
        }
        if (png && !report.icc_profile.empty()) {
            check_round_trip(picture, report);
        }
    } catch (const vospera::Error&) {
        if (plain != nullptr) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)limit_set;
    // Both readers see every input: each must refuse what is not its own format.
    for (const bool png : {true, false}) {
        std::optional<vospera::Picture> plain;
        try {
            plain = png ? vospera::decode_png(data, size) : vospera::decode_jpeg(data, size);
            if (plain->bits() != 24 || plain->empty()) {
                __builtin_trap();
            }
            if (png) {
                check_round_trip(*plain);
            }
            (void)plain->pixel(plain->width() - 1, plain->height() - 1);
        } catch (const vospera::Error&) {
        }
        check_with_report(data, size, png, plain ? &*plain : nullptr);
    }
    return 0;
}
