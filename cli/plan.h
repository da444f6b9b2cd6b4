// What a run will do, decided before any file is read: the scheme and field texts, each input
// with the output it writes and the format written, and the number of workers. Runs that would
// lose a file (two inputs writing one output, an output replacing an input) are refused here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "picture_files.h"

namespace vospera::cli {

// One file of the run: what is read, what is written, and the format written when the names
// decide it (else the input's own, known once it is read).
struct Job {
    std::string input;
    std::string output;
    std::optional<Format> format;
};

struct Plan {
    Scheme scheme = Scheme::rc_rgb;
    FieldTexts fields;
    std::vector<Job> jobs;
    unsigned threads = 1;
    bool quiet = false;
    SyncRule sync = SyncRule::replacements;
    bool rotate = true;     // turn photographs upright by their EXIF orientation
    bool strict = false;    // damaged or empty input fails its file
    bool verbose = false;   // list each file as it is written
    TColor flatten = kDefaultFlatten;  // what transparent pixels are laid on
};

// The plan for the options. Throws UsageError.
Plan make_plan(const Options& o);

// Refuses, before anything is written, a run where two inputs would write one output or an output
// would replace an input (also through another name for the same file), or where two outputs are
// names of one existing file. Throws UsageError.
void check_outputs(const std::vector<Job>& jobs);

// Messages name files by their full path, as the window's dialogs give them. Without a current
// folder (it was removed) a relative name has no full path. Throws Error.
std::string full_path(const std::string& name);

}  // namespace vospera::cli
