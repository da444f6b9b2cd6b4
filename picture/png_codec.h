#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/bmp_writer.h"
#include "picture/picture.h"

namespace vospera {

// The zlib level PNG files are written with (see bench/batch_bench.sh for the measurements):
// striped pictures are long runs of a few colours, which the fast levels already pack well.
inline constexpr int kPngCompressionLevel = 3;

// True when the bytes begin with the PNG signature.
bool is_png(const std::uint8_t* data, std::size_t size);

// Decodes a PNG file of any colour type and bit depth into a 24-bit picture: grey and palette
// pictures are expanded to colour, 16-bit channels are rounded to the nearest 8-bit value, and
// alpha (an alpha channel or a tRNS chunk) is ignored. Throws Error (kInvalidPngMessage with the
// library's reason, or the memory error).
Picture decode_png(const std::uint8_t* data, std::size_t size);

// Encodes the picture as an 8-bit RGB PNG, row by row, to the sink. Throws Error.
void write_png(const Picture& picture, const ByteSink& sink);

}  // namespace vospera
