// BMP writing: the file kept from a read is written back with its header fields.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "file_save.h"
#include "picture.h"

namespace vospera {

// Writes the picture as a BMP file by the writing rules. The previous file at `path` is replaced
// only once the new one is complete; on failure it is left as it was. A path naming this process's
// standard output writes into that stream. Throws Error.
void save_bmp_file(const Picture& picture, const std::string& path,
                   NonRegularFiles non_regular = NonRegularFiles::streamed);

// The BMP bytes of the picture, in order, to the sink.
void write_bmp(const Picture& picture, const ByteSink& sink);

// The same bytes streamed to `out` (throws the write error when the stream fails).
void write_bmp(const Picture& picture, std::ostream& out);

}  // namespace vospera
