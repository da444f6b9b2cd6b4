// PNG reading for the batch tool; the writer (png_writer.h) comes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "byte_streams.h"
#include "flatten.h"
#include "memory_budget.h"
#include "picture.h"
#include "png_writer.h"
#include "read_report.h"

namespace vospera {

// True when the bytes begin with the PNG signature.
bool is_png(const std::uint8_t* data, std::size_t size);

// Decodes a PNG file of any colour type and bit depth into a 24-bit picture: grey and palette
// pictures are expanded to colour, 16-bit channels are rounded to the nearest 8-bit value, and a
// picture with transparency (an alpha channel or a tRNS chunk) is laid on `flatten` (flatten.h). A `report` receives the EXIF orientation
// (eXIf) and the ICC profile (iCCP, inflated, with its name); the pixels are as stored, never
// turned. Throws Error (kInvalidPngMessage with the library's reason, or the memory error).
// Reads the file front to back from `input` (a pipe as well as a file), never holding it whole: the
// pixels go row by row into the picture (interlaced pictures too), and besides the picture the
// decoder takes at most 64 MiB, or fails with the memory error before allocating more. `memory`
// is asked for the picture as memory_budget.h says, with the orientation of an eXIf chunk before
// the pixels (one after them is not used).
Picture decode_png(const ByteInput& input, ReadReport* report = nullptr, TColor flatten = kDefaultFlatten,
                   const MemoryRequest& memory = {});
Picture decode_png(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr,
                   TColor flatten = kDefaultFlatten);

}  // namespace vospera
