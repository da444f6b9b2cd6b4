// What a run will do, decided before any file is read: the scheme and field texts, each input
// with the output it writes and the format written, and the number of workers. Runs that would
// lose a file (two inputs writing one output, an output replacing an input) are refused here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "folder_walk.h"
#include "options.h"
#include "picture_files.h"
#include "reporter.h"

namespace vospera::cli {

// One file of the run: what is read, what is written, and the format written when the names
// decide it (else the input's own, known once it is read).
struct Job {
    std::string input;
    std::string output;
    std::optional<Format> format;
    bool make_folder = false;  // the output's folder (a subfolder of --output-dir) is made if missing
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
    bool strip = false;     // outputs carry no EXIF block
    Skipped skipped;                        // files left alone, for the summary
    std::vector<WalkProblem> not_walked;    // folders a walk could not go into: failures
};

// The plan for the options. Throws UsageError.
Plan make_plan(const Options& o);

// --no-clobber: the jobs whose output exists already (whatever it is, a link too) are left out and
// counted, so that a run interrupted and run again does only what is left. Called once the outputs
// are checked, so that a run that would lose a file is still refused.
void leave_existing_outputs(Plan& plan);

// Refuses, before anything is written, a run where two inputs would write one output or an output
// would replace an input (also through another name for the same file), or where two outputs are
// names of one existing file. Throws UsageError.
void check_outputs(const std::vector<Job>& jobs);

// Messages name files by their full path, as the window's dialogs give them. Without a current
// folder (it was removed) a relative name has no full path. Throws Error.
std::string full_path(const std::string& name);

}  // namespace vospera::cli
