// Damaged-but-readable input, warned about or refused; see read_warnings.h.
#include "read_warnings.h"

#include "error.h"

namespace vospera::cli {

std::vector<std::string> settle_warnings(const ReadReport& report, const Picture& picture, bool strict)
{
    std::vector<std::string> warnings = report.warnings;
    if (picture.empty()) {
        warnings.emplace_back("empty input: no picture, so the output is empty");
    }
    if (strict && !warnings.empty()) {
        throw Error(Error::Kind::read, "refused with --strict: " + warnings.front());
    }
    return warnings;
}

}  // namespace vospera::cli
