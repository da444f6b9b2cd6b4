// PNG reading and writing for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "byte_streams.h"
#include "flatten.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_report.h"

namespace vospera {

// How PNG files are written (bench/png_write_bench.cpp measures the speed, bench/png_size_vs_pillow.py
// the sizes against Pillow). A striped picture repeats each row of cells for the period's height,
// so the writer chooses each row's filter itself: a row equal to the one above is Up (all zeros,
// which deflate takes almost for free, and found with one comparison instead of trying every
// filter); any other row, the first of a band or of a gap, is None or Up, whichever leaves the
// smaller sum, since a band's first row is often much like the last row of the band above. Sub,
// Average and Paeth spread each stripe's edge over several bytes and compress worse here.
struct PngOptions {
    int compression_level = 6;        // zlib 0 … 9
    bool adaptive_filters = false;    // libspng's per-row choice among all five filters
};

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

// Encodes the picture as an 8-bit RGB PNG, row by row, to the sink, with its resolution (pHYs),
// when `icc_profile` is not empty that profile (iCCP) under `icc_name` ("ICC profile" when
// empty), and when `exif` is not empty that EXIF block (eXIf, a TIFF structure as
// exif_for_output gives). No text chunks are written. Throws Error.
void write_png(const Picture& picture, const ByteSink& sink, const PngOptions& options = {},
               std::span<const std::uint8_t> icc_profile = {}, const std::string& icc_name = "",
               std::span<const std::uint8_t> exif = {});

}  // namespace vospera
