// Photographs from cameras and phones are often stored sideways with an EXIF orientation tag that
// tells viewers how to turn them. Only that one tag is wanted, so it is read here by a few bounded
// lines rather than by a general EXIF library, whose maker-note and thumbnail parsing is far more
// code exposed to hostile files than this one number needs (fuzz/exif_orientation_fuzz.cpp).
#include "exif_orientation.h"

#include <algorithm>
#include <cstring>

namespace vospera {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kEntrySize = 12;

struct TiffReader {
    const std::uint8_t* data;
    std::size_t size;
    bool big_endian;

    std::uint16_t u16(std::size_t at) const
    {
        return big_endian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                          : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(std::size_t at) const
    {
        return big_endian ? std::uint32_t{u16(at)} << 16 | u16(at + 2) : std::uint32_t{u16(at + 2)} << 16 | u16(at);
    }
};

}  // namespace

int exif_orientation(const std::uint8_t* data, std::size_t size)
{
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) {
        return 1;
    }
    TiffReader tiff{data, size, false};
    if (std::memcmp(data, "II*\0", 4) == 0) {
        tiff.big_endian = false;
    } else if (std::memcmp(data, "MM\0*", 4) == 0) {
        tiff.big_endian = true;
    } else {
        return 1;
    }
    const std::uint32_t directory = tiff.u32(4);
    if (directory > size - 2) {
        return 1;
    }
    const std::size_t entries = tiff.u16(directory);
    const std::size_t first = directory + 2;
    // The entries that lie wholly inside the block; a count beyond its end reads no further.
    const std::size_t present = std::min(entries, (size - first) / kEntrySize);
    for (std::size_t i = 0; i < present; ++i) {
        const std::size_t entry = first + i * kEntrySize;
        if (tiff.u16(entry) != kOrientationTag) {
            continue;
        }
        if (tiff.u16(entry + 2) != kTypeShort || tiff.u32(entry + 4) == 0) {
            return 1;
        }
        const std::uint16_t value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

}  // namespace vospera
