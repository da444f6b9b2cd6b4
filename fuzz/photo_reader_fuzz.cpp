// libFuzzer target for one of the readers that decode a whole file from memory (HEIF through
// libheif, WebP through libwebp), chosen when the target is built: VOSPERA_FUZZ_HEADER names its
// header and VOSPERA_FUZZ_DECODE its decode function. Any bytes either fail with the system's
// Error or give a non-empty 24-bit picture; read again with a report (the profile, the
// orientation) and another flatten colour, the same bytes give a picture of the same size, and a
// plain read gives the same pixels every time.
#include <cstddef>
#include <cstdint>

#include "error.h"
#include VOSPERA_FUZZ_HEADER

namespace {

// As for the other readers: at most 16 MiB a picture keeps every run fast.
const bool limit_set = [] {
    vospera::set_picture_byte_limit(std::size_t{16} << 20);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)limit_set;
    vospera::Picture plain;
    try {
        plain = vospera::VOSPERA_FUZZ_DECODE(data, size);
    } catch (const vospera::Error&) {
        return 0;
    }
    if (plain.bits() != 24 || plain.empty()) {
        __builtin_trap();
    }
    vospera::ReadReport report;
    const vospera::Picture reported = vospera::VOSPERA_FUZZ_DECODE(data, size, &report, vospera::rgb(0, 0, 0));
    if (report.orientation < 1 || report.orientation > 8 || reported.width() != plain.width() ||
        reported.height() != plain.height()) {
        __builtin_trap();
    }
    const vospera::Picture again = vospera::VOSPERA_FUZZ_DECODE(data, size);
    if (again.pixel_bytes() != plain.pixel_bytes()) {
        __builtin_trap();
    }
    return 0;
}
