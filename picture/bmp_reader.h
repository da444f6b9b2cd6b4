#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/picture.h"

namespace vospera {

// Reads a BMP file by the reading rules: the content alone decides, never the name. A 0-byte file
// gives an empty picture. Throws Error with the system's message on every failure.
Picture load_bmp_file(const std::string& path);

// The same rules on bytes in memory (the embedded sample, the fuzzer).
Picture decode_bmp(const std::uint8_t* data, std::size_t size);

}  // namespace vospera
