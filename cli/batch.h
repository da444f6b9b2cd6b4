// Runs a plan: every file read, striped and written by a pool of workers, failures reported per
// file while the others go on.
#pragma once

#include <cstddef>
#include <ostream>

#include "plan.h"
#include "stripes_cli.h"

namespace vospera::cli {

// The memory all jobs of a run share: the picture limit, and the working allowance of one picture,
// so that a picture at the limit can still be read. The run's names (a --files-from list, the
// jobs) are counted in it too, and the pictures share what they leave.
std::size_t run_memory_budget();

// Each worker takes the next file not yet taken, so with one worker the files go in the order
// given, and at most `threads` pictures are held at once. Returns 0 when every file was written,
// else 1.
int process(const Plan& plan, const Console& console);

// Says on `err` that the tool's own output (a listing) could not be written, with the system's
// reason `code`.
void report_write_error(std::ostream& err, int code);

// True when writing `output` writes the open file behind `out_fd` (standard output): "-", or
// another name for it, told by device and inode.
bool writes_standard_output(const std::string& output, int out_fd);

// The text a failure is reported with: the text the window's error box would show, and for a
// failed write the system's reason, which the window does not give.
std::string failure_text(std::exception_ptr failure);

}  // namespace vospera::cli
