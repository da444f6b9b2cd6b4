// Output-name templates (--name): how a folder run names each output after its input.
#pragma once

#include <optional>
#include <string>

namespace vospera::cli {

// The output names of a folder run (--output-dir) chosen with --name TEMPLATE: the template is a
// file name in which "%s" stands for the input's name without its extension, "%e" for that
// extension without its dot, and "%%" for "%". Two schemes can then write into one folder side by
// side (--name '%s_rc.png'), and inputs that differ only in extension can be told apart
// (--name '%s_%e.png').
class NameTemplate {
public:
    // Checks the template. Returns the reason it cannot be one (a folder separator, an unknown
    // "%" sequence, no name left), or nothing when it can.
    static std::optional<std::string> problem(const std::string& text);

    explicit NameTemplate(std::string text) : text_(std::move(text)) {}

    // The output's file name for an input's path.
    std::string apply(const std::string& input) const;

private:
    std::string text_;
};

}  // namespace vospera::cli
