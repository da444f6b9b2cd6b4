// HEIF reading (HEIC and AVIF) for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_streams.h"
#include "flatten.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_report.h"

namespace vospera {

// True when the bytes begin with an ISO media "ftyp" box whose brands name a HEIF still picture
// (HEIC, AVIF, or the generic HEIF brand); at least the box's first 12 bytes are needed.
bool is_heif(const std::uint8_t* data, std::size_t size);

// Decodes the primary picture of a HEIF file (HEVC-coded HEIC, AV1-coded AVIF) through libheif
// into a 24-bit picture: the pixels libheif gives (as `heif-convert` writes them), with the file's
// own rotation, mirror and crop (irot, imir, clap) applied by libheif, deeper samples reduced to
// 8 bits by libheif, and a picture with alpha laid on `flatten` (flatten.h). A `report` receives
// the ICC profile (colr `prof` or `rICC`, which wins over an nclx colour the file also states),
// or else the one made for the file's nclx colour (nclx_profile.h), under that one's name; its
// orientation stays 1, since the file's own transformations already turned the pixels and an EXIF
// orientation in a HEIF file only describes them. Throws Error (kInvalidHeifMessage with
// libheif's reason, or the memory error).
// libheif reads from memory at any place, so the file is read whole (at most the picture limit)
// and its boxes are read before anything else: then `memory` is asked once (memory_budget.h) for
// the picture, with the file, libheif's decoded planes and its interleaved picture as the
// decoder's buffers, before the pixels are decoded.
Picture decode_heif(const ByteInput& input, ReadReport* report = nullptr, TColor flatten = kDefaultFlatten,
                    const MemoryRequest& memory = {});
Picture decode_heif(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr,
                    TColor flatten = kDefaultFlatten);

}  // namespace vospera
