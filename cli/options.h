// The batch tool's command line: the options as given, parsed by CLI11, and the check that the
// field texts can succeed at all, made once before any file is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flatten.h"
#include "stripe_transform.h"

namespace vospera::cli {

// "-" names standard input as INPUT and standard output as OUTPUT.
inline constexpr const char* kStandardStream = "-";

struct Options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool sync = false;
    std::string scheme_name;
    FieldTexts fields;  // the window's initial texts unless given
    std::string background;
    TColor flatten = kDefaultFlatten;  // --flatten R,G,B
    std::string output_dir;
    unsigned jobs = 0;  // 0: one per processor
    std::string format_name;
    std::string name_template;
    bool no_rotate = false;
    bool strict = false;
    bool dry_run = false;
    bool verbose = false;
    bool recursive = false;     // walk the folders given as inputs
    bool follow = false;        // -L: follow the links met inside a walk
    std::string files_from;     // a list of inputs ("-": standard input)
    bool null_separated = false;
    bool no_clobber = false;    // leave a file whose output exists
    bool strip = false;         // no EXIF in the outputs
    std::vector<std::string> files;
    std::vector<std::string> listed;  // the inputs read from the --files-from list
};

// Wrong usage: reported with the usage text, exit status 2.
struct UsageError {
    std::string reason;
};

// The scheme a --scheme name stands for, if any.
std::optional<Scheme> scheme_named(const std::string& name);

// The colour a --flatten text R,G,B names (each a whole number 0 … 255, no blanks). Throws
// UsageError.
TColor flatten_colour(const std::string& text);

// The arguments after the program name. Throws UsageError.
Options parse(const std::vector<std::string>& args);

// Every field text converted in the order a run converts them, so that a text no picture can make
// succeed fails once, before any file is read: a text that is not an integer, or a period of 0.
// Throws Error.
void check_fields(const FieldTexts& fields);

}  // namespace vospera::cli
