#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bmp_writer.h"
#include "picture.h"
#include "read_report.h"

namespace vospera {

// How PNG files are written (bench/png_write_bench.cpp and bench/png_size_vs_pillow.py measure
// the choices). A striped picture repeats each row of cells for the period's height, and within a
// row each stripe is one colour. So the writer picks each row's filter itself, at the cost of one
// comparison: Up for a row equal to the one above (all zeros, which deflate takes almost for
// free), Sub for any other row (zeros along each stripe, a few bytes at its edges). zlib's
// run-length strategy finds exactly those runs of zeros, at a fraction of the default search's
// time, for files no larger than a full search of every filter (Pillow's default) gives.
struct PngOptions {
    int compression_level = 6;        // zlib 0 … 9
    bool adaptive_filters = false;    // libspng's per-row choice among all five filters, else Up/Sub
    bool run_length = true;           // zlib's Z_RLE strategy, else its default one
};

// True when the bytes begin with the PNG signature.
bool is_png(const std::uint8_t* data, std::size_t size);

// Decodes a PNG file of any colour type and bit depth into a 24-bit picture: grey and palette
// pictures are expanded to colour, 16-bit channels are rounded to the nearest 8-bit value, and
// alpha (an alpha channel or a tRNS chunk) is ignored. A `report` receives the EXIF orientation
// (eXIf) and the ICC profile (iCCP, inflated, with its name); the pixels are as stored, never
// turned. Throws Error (kInvalidPngMessage with the library's reason, or the memory error).
Picture decode_png(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr);

// Encodes the picture as an 8-bit RGB PNG, row by row, to the sink, with its resolution (pHYs)
// and, when `icc_profile` is not empty, that profile (iCCP) under `icc_name` ("ICC profile" when
// empty). Throws Error.
void write_png(const Picture& picture, const ByteSink& sink, const PngOptions& options = {},
               std::span<const std::uint8_t> icc_profile = {}, const std::string& icc_name = "");

}  // namespace vospera
