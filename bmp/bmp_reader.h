// BMP reading: from a file, a descriptor or bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "picture.h"

namespace vospera {

// What load_bmp_file does with a name that is not a regular file or a folder. Opening a named pipe
// waits for a writer and reading a terminal waits for a line, so a caller that must never wait on
// a name (the window) refuses them, and every device and socket with them, with the open error
// and the system's text for an operation that would block; nothing of such a file is read.
enum class NonRegularFiles { read, refused };

// Reads a BMP file by the reading rules: the content alone decides, never the name. A 0-byte file
// gives an empty picture. Throws Error with the system's message on every failure.
Picture load_bmp_file(const std::string& path, NonRegularFiles non_regular = NonRegularFiles::read);

// The same rules on a stream read front to back (standard input); `prefix` holds the bytes
// already taken from its start. No more is read than the picture can use.
Picture read_bmp_stream(std::istream& in, std::vector<std::uint8_t> prefix = {});

// The same rules on bytes in memory (the embedded sample, the fuzzer).
Picture decode_bmp(const std::uint8_t* data, std::size_t size);

}  // namespace vospera
