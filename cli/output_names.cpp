// Output-name templates for folder runs; see output_names.h.
#include "output_names.h"

#include <filesystem>

#include "translation.h"

namespace vospera::cli {

std::optional<std::string> NameTemplate::problem(const std::string& text)
{
    // A '/' would put outputs into another folder than --output-dir.
    if (text.find('/') != std::string::npos) {
        return tr("a name, not a path: the folder is --output-dir");
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        // A lone trailing "%" or any code other than s, e or % is refused, so apply never meets an
        // unknown code from a checked template.
        if (i + 1 == text.size() || (text[i + 1] != 's' && text[i + 1] != 'e' && text[i + 1] != '%')) {
            // xgettext:no-c-format
            return tr("only %s (the input's name without its extension), %e (its extension) and %% may follow a %");
        }
        // Steps over the code, so in "%%s" the second '%' does not begin a new code; apply then
        // writes "%s" literally.
        ++i;
    }
    // Checked after the "%" scan; "." and ".." would name folders, not files.
    if (text.empty() || text == "." || text == "..") {
        return tr("an empty name");
    }
    return std::nullopt;
}

std::string NameTemplate::apply(const std::string& input) const
{
    // Only the file name counts: "photos/a/IMG_0001.JPG" gives stem "IMG_0001" and extension
    // "JPG".
    const std::filesystem::path name = std::filesystem::path(input).filename();
    const std::string stem = name.stem().string();
    std::string extension = name.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::string out;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '%' && i + 1 < text_.size()) {
            const char code = text_[++i];
            // "%%" yields "%", since code is then '%' itself.
            out += code == 's' ? stem : code == 'e' ? extension : std::string(1, code);
        } else {
            out += text_[i];
        }
    }
    return out;
}

}  // namespace vospera::cli
