// BMP reading: from a file, a descriptor or bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "picture.h"
#include "read_report.h"

namespace vospera {

// Reads a BMP file by the reading rules: the content alone decides, never the name. A 0-byte file
// gives an empty picture. Throws Error with the system's message on every failure. A file whose
// rows end early is read as the rules say (the missing rows black); a `report` is also told how
// many rows were missing.
Picture load_bmp_file(const std::string& path, ReadReport* report = nullptr);

// The same rules on a stream read front to back (standard input); `prefix` holds the bytes
// already taken from its start. No more is read than the picture can use.
Picture read_bmp_stream(std::istream& in, std::vector<std::uint8_t> prefix = {}, ReadReport* report = nullptr);

// The same rules on bytes in memory (the embedded sample, the fuzzer).
Picture decode_bmp(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr);

}  // namespace vospera
