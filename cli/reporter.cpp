// The batch tool's messages while it runs; see reporter.h.
#include "reporter.h"

#include <cerrno>
#include <cstdio>

#include "shown_name.h"
#include "translation.h"

namespace vospera::cli {

namespace {

// Erases the terminal line the cursor is on and returns to its start.
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

// The start time is taken here, so the files-per-second rate counts from the Reporter's
// construction.
Reporter::Reporter(std::ostream& err, std::ostream* listing, bool live, std::size_t total, Skipped skipped)
    : err_(err), listing_(listing), live_(live), total_(total), start_(std::chrono::steady_clock::now()),
      skipped_(skipped)
{
}

void Reporter::failed(const std::string& name, const std::string& text, bool names_file)
{
    // The whole message is written under the lock, so lines from different workers never
    // interleave, and any progress line is erased first.
    const std::lock_guard lock(mutex_);
    clear_line();
    if (names_file) {
        err_ << text << "\n";
    } else {
        err_ << shown_name(name) << ": " << text << "\n";
    }
    ++failed_;
    // Every failure is counted in failed_, but name_failure keeps only the first
    // kMostFailuresNamed names; the summary's "and N more" comes from that difference.
    name_failure(name);
    file_done();
}

void Reporter::not_walked(const std::string& name, const std::string& text)
{
    const std::lock_guard lock(mutex_);
    clear_line();
    err_ << shown_name(name) << ": " << text << "\n";
    // No file_done here: a folder is not one of the `total` files, so the progress count is left
    // as it is.
    ++folders_failed_;
    name_failure(name);
}

// Callers already hold mutex_; this method takes no lock of its own.
void Reporter::name_failure(const std::string& name)
{
    if (failed_names_.size() < kMostFailuresNamed) {
        failed_names_.push_back(shown_name(name));
    }
}

void Reporter::warned(const std::string& name, const std::string& text)
{
    const std::lock_guard lock(mutex_);
    clear_line();
    err_ << trf("%s: warning: %s", {shown_name(name), text}) << "\n";
}

void Reporter::written(const std::string& input, const std::string& output)
{
    const std::lock_guard lock(mutex_);
    if (listing_ != nullptr) {
        clear_line();
        // errno is cleared so that a failing write leaves its own value; a stream that fails
        // without setting errno is recorded as EIO.
        errno = 0;
        *listing_ << shown_name(input) << " -> " << shown_name(output) << "\n";
        listing_->flush();
        // Only the first error is kept; later failures leave it unchanged.
        if (!*listing_ && listing_error_ == 0) {
            listing_error_ = errno != 0 ? errno : EIO;
        }
    }
    file_done();
}

void Reporter::left_existing()
{
    const std::lock_guard lock(mutex_);
    // taken_ still advances the progress count, and finish moves it from the files to do to those
    // with an existing output.
    ++taken_;
    file_done();
}

int Reporter::listing_error() const
{
    const std::lock_guard lock(mutex_);
    return listing_error_;
}

void Reporter::finish()
{
    if (live_) {
        clear_line();
        // Example: total 10, taken 2, failed 1 gives "7 of 8 written, 1 failed", and existing
        // counts skipped_.existing_outputs plus those 2.
        const std::size_t to_do = total_ - taken_;
        const std::size_t existing = skipped_.existing_outputs + taken_;
        err_ << fill_template(trn("%s of %s written", "%s of %s written", to_do),
                              {std::to_string(to_do - failed_), std::to_string(to_do)});
        if (failed_ > 0) {
            err_ << fill_template(trn(", %s failed", ", %s failed", failed_), {std::to_string(failed_)});
        }
        if (folders_failed_ > 0) {
            err_ << fill_template(trn(", %s folder not read", ", %s folders not read", folders_failed_),
                                  {std::to_string(folders_failed_)});
        }
        std::vector<std::string> skipped;
        if (existing > 0) {
            skipped.push_back(fill_template(trn("%s with an existing output", "%s with an existing output", existing),
                                            {std::to_string(existing)}));
        }
        if (skipped_.not_pictures > 0) {
            skipped.push_back(fill_template(trn("%s not a picture", "%s not pictures", skipped_.not_pictures),
                                            {std::to_string(skipped_.not_pictures)}));
        }
        if (skipped_.links > 0) {
            skipped.push_back(fill_template(trn("%s link not followed", "%s links not followed", skipped_.links),
                                            {std::to_string(skipped_.links)}));
        }
        // The first skipped item is prefixed "; skipped: " and the rest are joined by ", ".
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            err_ << (i == 0 ? tr("; skipped: ") : tr(", ")) << skipped[i];
        }
        if (skipped_.cut_outputs > 0) {
            err_ << fill_template(trn("; redone: %s incomplete", "; redone: %s incomplete", skipped_.cut_outputs),
                                  {std::to_string(skipped_.cut_outputs)});
        }
        err_ << "\n";
        if (!failed_names_.empty()) {
            err_ << tr("failed:") << "\n";
            for (const std::string& name : failed_names_) {
                err_ << "  " << name << "\n";
            }
            // Example: 12 files and 1 folder failed, 10 names kept, so "and 3 more" is printed.
            const std::size_t unnamed = failed_ + folders_failed_ - failed_names_.size();
            if (unnamed > 0) {
                err_ << "  " << fill_template(trn("and %s more", "and %s more", unnamed), {std::to_string(unnamed)})
                     << "\n";
            }
        }
    }
    // The flush also runs when the output is not live, so earlier failure and warning lines reach
    // the stream.
    err_.flush();
}

void Reporter::clear_line()
{
    // shown_ records whether a progress line is on screen; the escape sequence is written only
    // then, and never when the output is not live.
    if (live_ && shown_) {
        err_ << kClearLine;
        shown_ = false;
    }
}

void Reporter::file_done()
{
    ++done_;
    if (!live_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Redraws come at most every 100 ms, but the last file, or a line that was cleared, is always
    // drawn.
    if (done_ != total_ && shown_ && now - last_shown_ < std::chrono::milliseconds(100)) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char rate[32];
    // Example: 30 files in 12 seconds gives "2.5"; zero elapsed time gives "0.0" rather than a
    // division by zero.
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
    // The line is cleared first: a shorter rate than the last one leaves nothing of it behind.
    err_ << kClearLine
         << fill_template(trn("%s of %s file done, %s files/s", "%s of %s files done, %s files/s", total_),
                          {std::to_string(done_), std::to_string(total_), rate});
    err_.flush();
    shown_ = true;
    last_shown_ = now;
}

}  // namespace vospera::cli
