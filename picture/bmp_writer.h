#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "picture/picture.h"

namespace vospera {

// Writes the picture as a BMP file by the writing rules. The previous file at `path` is replaced
// only once the new one is complete; on failure it is left as it was. Throws Error.
void save_bmp_file(const Picture& picture, const std::string& path);

// Receives the bytes of a file in order; throws the write error when they cannot be written.
using ByteSink = std::function<void(const std::uint8_t*, std::size_t)>;
// Gives every byte of a file, in order, to the sink.
using FileWriter = std::function<void(const ByteSink&)>;

// Writes a file of any format by the same rules as save_bmp_file: the bytes `write` gives go to a
// temporary file that replaces the previous file at `path` only once complete. Throws Error.
void save_file(const std::string& path, const FileWriter& write);

// The BMP bytes of the picture, streamed to `out` (throws the write error when the stream fails).
void write_bmp(const Picture& picture, std::ostream& out);

}  // namespace vospera
