// The EXIF orientation of a photograph: read from its EXIF block, and applied to its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace vospera {

// The orientation tag (0x0112) of an EXIF block: 1 … 8, or 1 when the block has none or holds a
// value outside 1 … 8. `data` is the TIFF structure ("II*\0" or "MM\0*" and its first directory),
// optionally preceded by the "Exif\0\0" of a JPEG APP1 segment. Only the first directory is read,
// every offset is checked against `size`, and nothing is allocated: any bytes are safe.
int exif_orientation(const std::uint8_t* data, std::size_t size);

// The picture as it is meant to be seen: a 24-bit picture stored with EXIF orientation
// `orientation` turned and mirrored upright (6 and 8 swap width and height). Orientation 1 or any
// value outside 2 … 8, an empty picture or one of another depth returns the picture unchanged. Resolution fields follow the axes. Throws the
// memory error when the new picture cannot be had.
Picture upright(Picture picture, int orientation);

}  // namespace vospera
