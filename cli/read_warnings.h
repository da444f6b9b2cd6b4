// The batch tool's policy for damaged-but-readable input: a warning, or with --strict a failure.
#pragma once

#include <string>
#include <vector>

#include "picture.h"
#include "read_report.h"

namespace vospera::cli {

// The batch tool's policy for input that is damaged but readable: a BMP whose rows end early, a
// JPEG the decoder read past corrupt data in, and an empty input (written as an empty file). By
// default each is a warning and the file is still written; with --strict each fails its file
// before anything is written. Returns the warnings to print once the file is written, in the
// user's language, or throws Error with the first of them when `strict`.
std::vector<std::string> settle_warnings(const ReadReport& report, const Picture& picture, bool strict);

}  // namespace vospera::cli
