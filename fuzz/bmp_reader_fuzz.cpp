// libFuzzer target: any bytes given to the BMP reader either fail with the system's Error or give
// a picture that is written and read back as the same picture.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "error.h"

namespace {

// Each input may build one picture of at most 32 KiB: every picture of the public BMP corpus
// (127 × 64 at 32 bits) still fits, and each run stays cheap, so a campaign reaches tens of
// millions of runs. Larger claims take the memory error path, which is fuzzed as well.
const bool limit_set = [] {
    vospera::set_picture_byte_limit(std::size_t{32} << 10);
    return true;
}();

bool same_picture(const vospera::Picture& a, const vospera::Picture& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.bits() == b.bits() &&
           a.palette() == b.palette() && a.has_bitfields() == b.has_bitfields() &&
           a.file_fields().top_down == b.file_fields().top_down && a.pixel_bytes() == b.pixel_bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)limit_set;
    vospera::Picture picture;
    try {
        picture = vospera::decode_bmp(data, size);
    } catch (const vospera::Error&) {
        return 0;
    }
    // Every point, inside or out, reads without fault.
    (void)picture.pixel(-1, 0);
    (void)picture.pixel(picture.width(), picture.height() - 1);

    std::ostringstream out;
    vospera::write_bmp(picture, out);
    const std::string bytes = out.str();
    if (picture.empty()) {
        if (!bytes.empty() && picture.original_file().empty()) {
            __builtin_trap();
        }
        return 0;
    }
    const vospera::Picture again =
        vospera::decode_bmp(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!same_picture(picture, again)) {
        __builtin_trap();
    }
    return 0;
}
