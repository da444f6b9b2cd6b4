// libFuzzer target for the EXIF orientation reader: any bytes give an orientation of 1 … 8 without
// reading outside them, and turning a small picture by it keeps every pixel, once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exif_orientation.h"
#include "upright.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that the sanitizer catches a read one byte past the block.
    const std::vector<std::uint8_t> block(data, data + size);
    const int orientation = vospera::exif_orientation(block.data(), block.size());
    if (orientation < 1 || orientation > 8) {
        __builtin_trap();
    }
    vospera::Picture stored(3, 2, 24);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) {
            stored.row(y)[3 * x] = static_cast<std::uint8_t>(1 + x + 3 * y);
        }
    }
    const vospera::Picture seen = vospera::upright(stored, orientation);
    if (seen.width() * seen.height() != 6 || (orientation >= 5) != (seen.width() == 2)) {
        __builtin_trap();
    }
    std::vector<int> values;
    for (std::int32_t y = 0; y < seen.height(); ++y) {
        for (std::int32_t x = 0; x < seen.width(); ++x) {
            values.push_back(seen.row(y)[3 * x]);
        }
    }
    std::sort(values.begin(), values.end());
    if (values != std::vector<int>{1, 2, 3, 4, 5, 6}) {
        __builtin_trap();
    }
    return 0;
}
