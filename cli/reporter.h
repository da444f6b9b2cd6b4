// What a batch run says while it works: failure and warning lines, the verbose list, and on a
// terminal the progress line and the summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

namespace vospera::cli {

// What a batch run says while it works, shared by the workers: failure and warning lines on
// standard error; with --verbose an "INPUT -> OUTPUT" line for each file written; and on a
// terminal a progress line, cleared and rewritten in place, and a summary at the end.
class Reporter {
public:
    // `listing` receives the verbose lines (null: none). `live`: progress line and summary.
    Reporter(std::ostream& err, std::ostream* listing, bool live, std::size_t total);

    // A file failed. `text` is the failure's message; it is preceded by `name` unless it names the
    // file already (`names_file`).
    void failed(const std::string& name, const std::string& text, bool names_file);
    // A file was read past damage (or is empty) and is still written.
    void warned(const std::string& name, const std::string& text);
    // A file was written.
    void written(const std::string& input, const std::string& output);
    // The errno value of the first failed write of the listing (a pipe whose reader is gone, a full
    // disk), 0 while it is fine. The run stops once it has failed.
    int listing_error() const;

    std::size_t failures() const { return failed_; }
    void finish();

private:
    void clear_line();
    void file_done();

    std::ostream& err_;
    std::ostream* listing_;
    const bool live_;
    const std::size_t total_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_;
    mutable std::mutex mutex_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    bool shown_ = false;
    int listing_error_ = 0;
};

}  // namespace vospera::cli
