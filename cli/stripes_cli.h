// The batch tool as a function, so tests call it with string streams.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vospera::cli {

// Where the batch tool reads and writes besides files: standard input and output for "-", and
// standard error for messages, the progress line and the summary (the last two only when
// `err_is_terminal`).
struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool err_is_terminal = false;
    // The descriptor `out` writes to (standard output), -1 when none: an output name that is the
    // same open file (/dev/stdout, /dev/fd/1, the file standard output was sent to) is told by it.
    int out_fd = -1;
};

// The batch tool `vospera-stripes`: stripes one picture (IN OUT) or many (--output-dir DIR IN…)
// with one colour scheme. `args` are the arguments after the program name. Returns the exit code:
// 0 when every file was written (and for --help, --version), 1 when any file failed (each named on
// `err` with the window's error text; the others are still done) or the run could not start,
// 2 on wrong usage or a field text that can never succeed. Never throws.
int run(const std::vector<std::string>& args, const Console& console);

// The text --help prints.
std::string usage_text();

}  // namespace vospera::cli
