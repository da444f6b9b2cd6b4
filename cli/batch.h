// Runs a plan: every file read, striped and written by a pool of workers, failures reported per
// file while the others go on.
#pragma once

#include <ostream>

#include "plan.h"
#include "stripes_cli.h"

namespace vospera::cli {

// Each worker takes the next file not yet taken, so with one worker the files go in the order
// given, and at most `threads` pictures are held at once. Returns 0 when every file was written,
// else 1.
int process(const Plan& plan, const Console& console);

// Says on `err` that the tool's own output (a listing) could not be written, with the system's
// reason `code`.
void report_write_error(std::ostream& err, int code);

// The text a failure is reported with: the text the window's error box would show, and for a
// failed write the system's reason, which the window does not give.
std::string failure_text(std::exception_ptr failure);

}  // namespace vospera::cli
