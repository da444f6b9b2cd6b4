// JPEG reading for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_file.h"
#include "picture.h"

namespace vospera {

// True when the bytes begin with a JPEG start-of-image marker.
bool is_jpeg(const std::uint8_t* data, std::size_t size);

// Decodes a baseline or progressive JPEG file, greyscale or colour, into a 24-bit picture. CMYK
// (and YCCK) files are refused with kCmykJpegMessage. Any error or damaged data, including a file
// that ends early, throws Error with kInvalidJpegMessage and the library's reason: the library
// would otherwise fill what is missing with grey and go on.
// Reads the file front to back from `input` (a pipe as well as a file), never holding it whole.
// A file of more than 100 scans is refused. Besides the picture the decoder takes the coefficients
// of a progressive file and at most 64 MiB.
Picture decode_jpeg(const ByteInput& input);
Picture decode_jpeg(const std::uint8_t* data, std::size_t size);

}  // namespace vospera
