// PNG reading and writing for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bmp_writer.h"
#include "input_file.h"
#include "picture.h"

namespace vospera {

// How PNG files are written (bench/png_write_bench.cpp measures the choices). A striped picture
// repeats each row of cells for the period's height, so unfiltered rows leave deflate long exact
// matches one row back: level 3 without filters writes about 7 times as fast as libspng's
// default (every filter tried on every row) for files about a third larger, still about 3 % of
// the BMP's size; higher levels halve the speed for a few tenths of a percent.
struct PngOptions {
    int compression_level = 3;        // zlib 0 … 9
    bool adaptive_filters = false;    // libspng's per-row choice among all five filters
};

// True when the bytes begin with the PNG signature.
bool is_png(const std::uint8_t* data, std::size_t size);

// Decodes a PNG file of any colour type and bit depth into a 24-bit picture: grey and palette
// pictures are expanded to colour, 16-bit channels are rounded to the nearest 8-bit value, and
// alpha (an alpha channel or a tRNS chunk) is ignored. Throws Error (kInvalidPngMessage with the
// library's reason, or the memory error).
// Reads the file front to back from `input` (a pipe as well as a file), never holding it whole: the
// pixels go row by row into the picture (interlaced pictures too), and besides the picture the
// decoder takes at most 64 MiB, or fails with the memory error before allocating more.
Picture decode_png(const ByteInput& input);
Picture decode_png(const std::uint8_t* data, std::size_t size);

// Encodes the picture as an 8-bit RGB PNG, row by row, to the sink. Throws Error.
void write_png(const Picture& picture, const ByteSink& sink, const PngOptions& options = {});

}  // namespace vospera
