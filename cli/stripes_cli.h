#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vospera::cli {

// The batch tool `vospera-stripes`: reads a BMP file, stripes it with one colour scheme and writes
// the result. `args` are the arguments after the program name. Returns the exit code: 0 on
// success (and for --help), 1 when reading, converting, transforming or writing fails (the error
// box's text on `err`, no output file written), 2 on wrong usage (a usage text on `err`).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text --help prints.
std::string usage_text();

}  // namespace vospera::cli
