// A picture turned and mirrored from the way it is stored to the way it is meant to be seen.
#pragma once

#include "picture.h"

namespace vospera {

// The picture as it is meant to be seen: a 24-bit picture stored with EXIF orientation
// `orientation` (the TIFF numbering: 1 as stored, 2 … 8 the seven other turns and mirrorings)
// turned and mirrored upright (5 … 8 swap width and height). Orientation 1 or any value outside
// 2 … 8, an empty picture or one of another depth returns the picture unchanged. Resolution fields
// follow the axes. Throws the memory error when the new picture cannot be had.
Picture upright(Picture picture, int orientation);

}  // namespace vospera
