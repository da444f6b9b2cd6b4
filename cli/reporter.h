// What a batch run says while it works: failure and warning lines, the verbose list, and on a
// terminal the progress line and the summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace vospera::cli {

// Files a run leaves alone, told in the summary.
struct Skipped {
    std::size_t not_pictures = 0;      // found by a folder walk, not pictures by their names
    std::size_t existing_outputs = 0;  // --no-clobber: the output is there already
    std::size_t cut_outputs = 0;       // --no-clobber: the output is there but cut short, so done again
    std::size_t links = 0;             // links met inside a walk that does not follow them
};

// At most this many failed names are listed in the summary; each failure has its own line above.
inline constexpr std::size_t kMostFailuresNamed = 10;

// What a batch run says while it works, shared by the workers (every file name it is given is
// shown with shown_name; the texts come ready): failure and warning lines on
// standard error; with --verbose an "INPUT -> OUTPUT" line for each file written; and on a
// terminal a progress line, cleared and rewritten in place, and a summary at the end: the files
// written of those there were to do, the failures and skipped files counted, and the first
// failures named.
class Reporter {
public:
    // `listing` receives the verbose lines (null: none). `live`: progress line and summary.
    // `total`: the files to do; `skipped`: those left alone before the run.
    Reporter(std::ostream& err, std::ostream* listing, bool live, std::size_t total, Skipped skipped = {});

    // A file failed. `text` is the failure's message; it is preceded by `name` unless it names the
    // file already (`names_file`).
    void failed(const std::string& name, const std::string& text, bool names_file);
    // A file was read past damage (or is empty) and is still written.
    void warned(const std::string& name, const std::string& text);
    // A file was written.
    void written(const std::string& input, const std::string& output);
    // A file was left because another file took its output's name during the run (--no-clobber):
    // counted with the outputs that existed before it.
    void left_existing();
    // A folder of a walk could not be gone into (`name`, as walked): a failure, but not a file.
    void not_walked(const std::string& name, const std::string& text);
    // The errno value of the first failed write of the listing (a pipe whose reader is gone, a full
    // disk), 0 while it is fine. The run stops once it has failed.
    int listing_error() const;

    std::size_t failures() const { return failed_ + folders_failed_; }
    void finish();

private:
    void clear_line();
    void file_done();
    void name_failure(const std::string& name);

    std::ostream& err_;
    std::ostream* listing_;
    const bool live_;
    const std::size_t total_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_;
    mutable std::mutex mutex_;
    const Skipped skipped_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    std::size_t taken_ = 0;  // outputs whose names were taken during the run
    std::size_t folders_failed_ = 0;
    std::vector<std::string> failed_names_;  // the first kMostFailuresNamed
    bool shown_ = false;
    int listing_error_ = 0;
};

}  // namespace vospera::cli
