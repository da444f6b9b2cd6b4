// Damaged-but-readable input, warned about or refused; see read_warnings.h.
#include "read_warnings.h"

#include "error.h"
#include "translation.h"

namespace vospera::cli {

std::vector<std::string> settle_warnings(const ReadReport& report, const Picture& picture, bool strict)
{
    std::vector<std::string> warnings;
    for (const Message& warning : report.warnings) {
        warnings.push_back(text_of(warning));
    }
    // The empty-picture warning comes after the reader's own, so with --strict a reader warning is
    // the one named when both apply.
    if (picture.empty()) {
        warnings.emplace_back(tr("empty input: no picture, so the output is empty"));
    }
    // Under --strict, only the first warning reaches the thrown message, and nothing is returned.
    if (strict && !warnings.empty()) {
        throw Error(Error::Kind::read, trf("refused with --strict: %s", {warnings.front()}));
    }
    return warnings;
}

}  // namespace vospera::cli
