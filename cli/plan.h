// What a run will do, decided before any file is read: the scheme and field texts, each input
// with the output it writes and the format written, and the number of workers. Runs that would
// lose a file (two inputs writing one output, an output replacing an input) are refused here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "folder_walk.h"
#include "options.h"
#include "picture_files.h"
#include "reporter.h"

namespace vospera::cli {

// The format a file's output is written in, decided by the plan: `fixed` when --format or the
// output's name says it, else the input's own as its content tells, when it is written, or PNG
// (written_format_for).
struct OutputFormat {
    std::optional<Format> fixed;
    Format for_input(Format read) const { return fixed ? *fixed : written_format_for(read); }
};

// One file of the run, resolved once: the names are kept exactly as given and opened as given, so
// the kernel resolves them ("a/../b" is what a shell's "<" and ">" would open); "-" is standard
// input or output.
struct Job {
    std::string input;
    std::string output;
    OutputFormat format;
    bool make_folder = false;  // the output's folder (a subfolder of --output-dir) is made if missing
    InputSource source = InputSource::given;  // what the input may be when it is opened
    // --no-clobber: the output found cut short, the one existing file the save may replace.
    std::optional<FileId> cut_output = std::nullopt;
};

struct Plan {
    Scheme scheme = Scheme::rc_rgb;
    FieldTexts fields;
    std::vector<Job> jobs;
    unsigned threads = 1;  // workers: files in hand at once, and helpers for the PNGs of the last ones
    bool quiet = false;
    SyncRule sync = SyncRule::replacements;
    bool rotate = true;     // turn photographs upright by their EXIF orientation
    bool strict = false;    // damaged or empty input fails its file
    bool verbose = false;   // list each file as it is written
    TColor flatten = kDefaultFlatten;  // what transparent pixels are laid on
    bool strip = false;     // outputs carry no EXIF block
    bool no_clobber = false;  // outputs claim their names without replacing what appears there
    Skipped skipped;                        // files left alone, for the summary
    std::vector<WalkProblem> not_walked;    // what a walk could not go into: failures
    std::size_t names_memory = 0;           // what the names of the run take, counted in its budget
};

// The plan for the options. An input named twice (overlapping globs) for the same output is done
// once. The names the run holds (given, listed, and the jobs') are counted in names_memory, which
// may not pass `names_budget` (the run's memory budget, which the pictures then share with them).
// Throws UsageError, or Error (the memory error).
Plan make_plan(const Options& o, std::size_t names_budget = SIZE_MAX);

// --no-clobber: the jobs whose output exists already (whatever it is, a link too) are left out and
// counted, so that a run interrupted and run again does only what is left; but an output that is
// the beginning of a picture of its format and not the whole (an empty file, one cut short by a
// power loss) is done again, and counted apart. The saves then claim their names without
// replacing anything else. Called once the outputs are checked, so that a run that would lose a
// file is still refused.
void leave_existing_outputs(Plan& plan);

// Refuses, before anything is written, a run where two outputs would write one file, or an output
// would replace an input. Files are compared as the kernel would open them: an existing file by
// device and inode (so links and other names of it are caught), a new one by its folder's device
// and inode and its name. Throws UsageError.
void check_outputs(const std::vector<Job>& jobs);

}  // namespace vospera::cli
