// The names of a --files-from list, so that any number of files can be given past the limit on a
// command line's length: find … -print0 | vospera-stripes --files-from - --null -o out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "input_file.h"

namespace vospera::cli {

// The names in a list read front to back: one a line, or with `null_separated` each ended by a NUL
// (the last one's end may be missing). A line's "\r" before its newline is not part of the name
// (lists written on Windows); with NULs every byte is. Empty names are passed over, and a name "-"
// is the file of that name ("./-"), never standard input. What the names take in memory is
// counted as they are read, the name being read too: past `memory_limit` (the run's budget) the
// memory error is thrown, so that a list without end (`yes |`) fails instead of growing. Throws
// the input's read error.
std::vector<std::string> read_file_list(const ByteInput& input, bool null_separated,
                                        std::size_t memory_limit = SIZE_MAX);

// The same from the file `name` (any file that reads front to back: a pipe, <(find …)), or from
// `standard_input` for "-". Throws Error when the list cannot be opened or read.
std::vector<std::string> read_file_list(const std::string& name, std::istream& standard_input, bool null_separated,
                                        std::size_t memory_limit = SIZE_MAX);

}  // namespace vospera::cli
