// libFuzzer target for the PNG and JPEG readers: any bytes either fail with the system's Error or
// give a 24-bit picture; a picture read from a PNG is written as PNG and read back unchanged.
#include <cstddef>
#include <cstdint>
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

void check_round_trip(const vospera::Picture& picture)
{
    std::vector<std::uint8_t> bytes;
    vospera::write_png(picture, [&bytes](const std::uint8_t* data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    });
    const vospera::Picture again = vospera::decode_png(bytes.data(), bytes.size());
    if (again.width() != picture.width() || again.height() != picture.height() ||
        again.pixel_bytes() != picture.pixel_bytes()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)limit_set;
    // Both readers see every input: each must refuse what is not its own format.
    try {
        const vospera::Picture picture = vospera::decode_png(data, size);
        if (picture.bits() != 24 || picture.empty()) {
            __builtin_trap();
        }
        check_round_trip(picture);
    } catch (const vospera::Error&) {
    }
    try {
        const vospera::Picture picture = vospera::decode_jpeg(data, size);
        if (picture.bits() != 24 || picture.empty()) {
            __builtin_trap();
        }
        (void)picture.pixel(picture.width() - 1, picture.height() - 1);
    } catch (const vospera::Error&) {
    }
    return 0;
}
