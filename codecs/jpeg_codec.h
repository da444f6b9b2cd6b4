// JPEG reading for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_streams.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_report.h"

namespace vospera {

// True when the bytes begin with a JPEG start-of-image marker.
bool is_jpeg(const std::uint8_t* data, std::size_t size);

// Decodes a baseline or progressive JPEG file, greyscale, colour, CMYK or YCCK, into a 24-bit
// picture. CMYK and YCCK are converted to RGB by a formula (cmyk_to_bgr in jpeg_codec.cpp), with
// the inverted ink of a file with an Adobe marker; their CMYK profile is not reported. An error
// throws Error with kInvalidJpegMessage and the library's reason. Damaged data the library can decode past (it fills
// what is missing with grey and goes on, also for a file that ends early) fails the same way
// without a `report`; with one, the picture is decoded, the library's first warning goes to its
// warnings, and it also receives the EXIF orientation (first APP1 "Exif" segment) and the ICC
// profile (the APP2 segments joined in their order, at most 16 MiB; damaged or incomplete ones are
// left out with a warning). The pixels are as stored, never turned.
// Reads the file front to back from `input` (a pipe as well as a file), never holding it whole.
// A file of more than 100 scans is refused. Besides the picture the decoder takes the coefficients
// of a progressive file and at most 64 MiB (and the profile's segments when asked for). `memory` is
// asked for the picture and the coefficients as memory_budget.h says.
Picture decode_jpeg(const ByteInput& input, ReadReport* report = nullptr, const MemoryRequest& memory = {});
Picture decode_jpeg(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr);

}  // namespace vospera
