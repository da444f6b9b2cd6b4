// JPEG reading for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace vospera {

// True when the bytes begin with a JPEG start-of-image marker.
bool is_jpeg(const std::uint8_t* data, std::size_t size);

// Decodes a baseline or progressive JPEG file, greyscale or colour, into a 24-bit picture. CMYK
// (and YCCK) files are refused with kCmykJpegMessage. Any error or damaged data, including a file
// that ends early, throws Error with kInvalidJpegMessage and the library's reason: the library
// would otherwise fill what is missing with grey and go on.
Picture decode_jpeg(const std::uint8_t* data, std::size_t size);

}  // namespace vospera
