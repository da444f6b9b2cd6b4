// PNG writing for the batch tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "byte_streams.h"
#include "picture.h"

namespace vospera {

class SpareThreads;

// How PNG files are written (bench/png_write_bench.cpp measures the speed, bench/png_size_vs_pillow.py
// the sizes against Pillow). A striped picture repeats each row of cells for the period's height,
// and inside a stripe each pixel repeats its left neighbour, so the writer looks at each row: a
// row equal to the one above is filtered Up (all zeros) and written as a run without being
// compressed at all (segment_deflater.h); any other row gets the cheapest of None, Sub, Up and
// Paeth by a one-pass estimate (png_row_filter.h) and goes through zlib, at a level chosen per
// picture by how much of it zlib is given.
//
// The picture is compressed in segments of whole rows, each on its own, which join into one
// stream: the same segments whatever the number of threads, so the file is the same byte for
// byte. Threads lent by the batch (`helpers`) compress segments beside the caller's; each writes
// its segment as an IDAT chunk when the segments before it are written.
struct PngOptions {
    int compression_level = 0;      // zlib's 1 … 9 for the rows that are not repeats; 0 chooses per picture
    std::size_t segment_bytes = 0;  // uncompressed bytes of a segment, at least one row; 0 for kPngSegmentBytes
    SpareThreads* helpers = nullptr;
};

// Segments of 4 MiB keep each thread's buffers small, and give a picture of 12 megapixels nine
// segments to share out.
inline constexpr std::size_t kPngSegmentBytes = std::size_t{4} << 20;

// The memory one thread takes to compress segments of a picture this wide (zlib's state, its rows
// and one segment's output), with the options' segment size.
std::size_t png_segment_memory(std::int32_t width, const PngOptions& options = {});

// Encodes the picture as an 8-bit RGB PNG to the sink, with its resolution (pHYs), when
// `icc_profile` is not empty that profile (iCCP) under `icc_name` ("ICC profile" when empty), and
// when `exif` is not empty that EXIF block (eXIf, a TIFF structure as exif_for_output gives). No
// text chunks are written. Throws Error (the sink's, the memory error, or the write error for a
// profile name PNG does not allow).
void write_png(const Picture& picture, const ByteSink& sink, const PngOptions& options = {},
               std::span<const std::uint8_t> icc_profile = {}, const std::string& icc_name = "",
               std::span<const std::uint8_t> exif = {});

}  // namespace vospera
