// BMP reading: from a file, a descriptor or bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "input_file.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_report.h"

namespace vospera {

// Reads a BMP file by the reading rules: the content alone decides, never the name. A 0-byte file
// gives an empty picture. Throws Error with the system's message on every failure. A file whose
// rows end early is read as the rules say (the missing rows black); a `report` is also told how
// many rows were missing. A name that is not a regular file is read as a stream, or refused (see
// open_input_file).
Picture load_bmp_file(const std::string& path, ReadReport* report = nullptr,
                      NonRegularFiles non_regular = NonRegularFiles::streamed);

// The same rules on an input read front to back (a pipe, standard input, a file opened once);
// `prefix` holds the bytes already taken from its start, `length` is the whole input's when known,
// and `fd`, when the input is that descriptor, lets many rows be read with one call. No more is
// read than the picture can use. `memory` is asked for the picture as memory_budget.h says.
Picture read_bmp_input(const ByteInput& input, std::vector<std::uint8_t> prefix = {},
                       std::uint64_t length = kUnknownLength, int fd = -1, ReadReport* report = nullptr,
                       const MemoryRequest& memory = {});
Picture read_bmp_stream(std::istream& in, std::vector<std::uint8_t> prefix = {}, ReadReport* report = nullptr);

// The same rules on bytes in memory (the embedded sample, the fuzzer).
Picture decode_bmp(const std::uint8_t* data, std::size_t size, ReadReport* report = nullptr);

}  // namespace vospera
