// Standard error of a run, shared by the workers: one line per failed file, and on a terminal a
// progress line rewritten in place and a closing summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

#include "stripes_cli.h"

namespace vospera::cli {

class Reporter {
public:
    Reporter(const Console& console, std::size_t total, bool quiet)
        : err_(console.err), live_(console.err_is_terminal && !quiet), total_(total),
          start_(std::chrono::steady_clock::now())
    {
    }

    void failed(const std::string& name, const std::string& text)
    {
        const std::lock_guard lock(mutex_);
        clear_line();
        err_ << name << ": " << text << "\n";
        ++failed_;
        file_done();
    }

    void written()
    {
        const std::lock_guard lock(mutex_);
        file_done();
    }

    std::size_t failures() const { return failed_; }

    void finish()
    {
        if (live_) {
            clear_line();
            err_ << (total_ - failed_) << " of " << total_ << " written\n";
        }
        err_.flush();
    }

private:
    void clear_line()
    {
        if (live_ && shown_) {
            err_ << "\r\033[K";
            shown_ = false;
        }
    }

    void file_done()
    {
        ++done_;
        if (!live_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (done_ != total_ && shown_ && now - last_shown_ < std::chrono::milliseconds(100)) {
            return;
        }
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
        err_ << "\r" << done_ << " of " << total_ << " files done, " << rate << " files/s";
        err_.flush();
        shown_ = true;
        last_shown_ = now;
    }

    std::ostream& err_;
    const bool live_;
    const std::size_t total_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_;
    std::mutex mutex_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    bool shown_ = false;
};

}  // namespace vospera::cli
