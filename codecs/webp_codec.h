// WebP reading for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_streams.h"
#include "flatten.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_report.h"

namespace vospera {

// True when the bytes begin with a RIFF header of the WebP form ("RIFF", a size, "WEBP").
bool is_webp(const std::uint8_t* data, std::size_t size);

// Decodes a still WebP file, lossy or lossless, through libwebp into a 24-bit picture: the pixels
// libwebp gives (as `dwebp` writes them), a picture with alpha laid on `flatten` (flatten.h). A
// `report` receives the EXIF orientation (EXIF chunk) and the ICC profile (ICCP chunk); the pixels
// are as stored, never turned. An animation is refused. Throws Error (kInvalidWebpMessage with
// the reason, or the memory error).
// libwebp decodes from memory, so the file is read whole, after its first chunk has told the
// picture's size: the file, the picture, the decoder's own picture-sized buffers and the working
// allowance are admitted to the memory budget before the rest is read.
Picture decode_webp(const ByteInput& input, ReadReport* report = nullptr, TColor flatten = kDefaultFlatten,
                    const MemoryRequest& memory = {});
Picture decode_webp(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr,
                    TColor flatten = kDefaultFlatten);

}  // namespace vospera
