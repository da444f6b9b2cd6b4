// The EXIF orientation of a photograph, read from its EXIF block (upright.h applies it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vospera {

// The orientation tag (0x0112) of an EXIF block: 1 … 8, or 1 when the block has none or holds a
// value outside 1 … 8. `data` is the TIFF structure ("II*\0" or "MM\0*" and its first directory),
// optionally preceded by the "Exif\0\0" of a JPEG APP1 segment. Only the first directory is read,
// every offset is checked against `size`, and nothing is allocated: any bytes are safe.
int exif_orientation(const std::uint8_t* data, std::size_t size);

}  // namespace vospera
