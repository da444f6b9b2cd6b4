#include "cli/stripes_cli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/picture_files.h"
#include "picture/error.h"
#include "transform/colour_scheme.h"
#include "transform/int_conversion.h"
#include "transform/stripe_transform.h"

namespace vospera::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStandardStream = "-";

struct Options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool sync = false;
    std::string scheme_name;
    FieldTexts fields;  // the window's initial texts unless given
    std::string background;
    std::string output_dir;
    unsigned jobs = 0;  // 0: one per processor
    std::string format_name;
    std::vector<std::string> files;
};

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
};

struct UsageError {
    std::string reason;
};

std::optional<Scheme> scheme_named(const std::string& name)
{
    for (const SchemeInfo& info : scheme_table()) {
        if (info.cli_name == name) {
            return info.scheme;
        }
    }
    return std::nullopt;
}

// R,G,B split on its two commas into the three background fields; each part is converted as the
// window converts Edit4, Edit5 and Edit6.
void set_background(FieldTexts& fields, const std::string& text)
{
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos) {
        throw UsageError{"--background wants R,G,B (three values, two commas)"};
    }
    fields.Edit4 = text.substr(0, first);
    fields.Edit5 = text.substr(first + 1, second - first - 1);
    fields.Edit6 = text.substr(second + 1);
}

Options parse(const std::vector<std::string>& args)
{
    Options o;
    CLI::App app{"", "vospera-stripes"};
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", o.help);
    app.add_flag("--version", o.version);
    app.add_flag("-q,--quiet", o.quiet);
    app.add_flag("--sync", o.sync);
    app.add_option("--scheme", o.scheme_name);
    app.add_option("--period", o.fields.Edit1);
    app.add_option("--gap", o.fields.Edit2);
    app.add_option("--colour-width", o.fields.Edit7);
    app.add_option("--background", o.background);
    app.add_option("-o,--output-dir", o.output_dir);
    app.add_option("-j,--jobs", o.jobs)->check(CLI::Range(1u, 4096u));
    app.add_option("--format", o.format_name)->check(CLI::IsMember({"bmp", "png"}));
    app.add_option("files", o.files);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError{e.what()};
    }
    if (app.count("--background") > 0) {
        set_background(o.fields, o.background);
    }
    if (app.count("--output-dir") > 0 && o.output_dir.empty()) {
        throw UsageError{"--output-dir wants a folder name"};
    }
    return o;
}

// Every field text converted in the order a run converts them, so that a text no picture can make
// succeed fails once, before any file is read: a text that is not an integer, or a period of 0.
void check_fields(const FieldTexts& fields)
{
    for (const std::string* text : {&fields.Edit4, &fields.Edit5, &fields.Edit6, &fields.Edit1, &fields.Edit2, &fields.Edit7}) {
        (void)StrToInt(*text);
    }
    if (StrToInt(fields.Edit1) == 0) {
        throw Error(Error::Kind::division_by_zero, kDivisionByZeroMessage);
    }
}

// Messages name files by their full path, as the window's dialogs give them. Without a current
// folder (it was removed) a relative name has no full path.
std::string full_path(const std::string& name)
{
    std::error_code ec;
    const fs::path path = fs::absolute(name, ec);
    if (ec) {
        throw Error(Error::Kind::open, "cannot find \"" + name + "\" from the current folder: " + ec.message());
    }
    return path.lexically_normal().string();
}

std::string extension_of(Format format) { return format == Format::png ? ".png" : ".bmp"; }

std::vector<Job> output_dir_jobs(const Options& o, std::optional<Format> forced)
{
    std::vector<Job> jobs;
    for (const std::string& input : o.files) {
        if (input == kStandardStream) {
            throw UsageError{"standard input (-) has no name to write under; use the form IN OUT"};
        }
        fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") {
            throw UsageError{"'" + input + "' names no file"};
        }
        const std::optional<Format> named = format_of_name(input);
        std::optional<Format> format = forced;
        if (!format && named) {
            format = written_format(*named);
        }
        if (format && named && *named != *format) {
            name.replace_extension(extension_of(*format));
        }
        jobs.push_back({input, (fs::path(o.output_dir) / name).string(), format});
    }
    return jobs;
}

Job two_name_job(const Options& o, std::optional<Format> forced)
{
    if (o.files.size() != 2) {
        throw UsageError{o.files.empty() ? "want INPUT and OUTPUT, or --output-dir DIR and the inputs"
                                         : "want one INPUT and one OUTPUT, or --output-dir DIR"};
    }
    Job job{o.files[0], o.files[1], forced};
    if (!job.format && job.output != kStandardStream) {
        const std::optional<Format> named = format_of_name(job.output);
        if (named == Format::jpeg) {
            throw UsageError{"'" + job.output + "': JPEG is read but not written; name the output .bmp or .png, "
                             "or give --format"};
        }
        job.format = named;
    }
    return job;
}

// Refuses, before anything is written, a run where two inputs would write one output or an output
// would replace an input (also through another name for the same file).
void check_outputs(const std::vector<Job>& jobs)
{
    // Inputs by full name, and those that exist also by device and inode, so that another name
    // for the same file (a link) is caught too. One stat a file: the check stays linear in the
    // number of files.
    std::map<std::string, const Job*> outputs;
    std::map<std::pair<dev_t, ino_t>, const Job*> outputs_by_file;
    std::map<std::string, const std::string*> inputs_by_name;
    std::map<std::pair<dev_t, ino_t>, const std::string*> inputs_by_file;
    for (const Job& job : jobs) {
        if (job.input == kStandardStream) {
            continue;
        }
        inputs_by_name.emplace(full_path(job.input), &job.input);
        struct stat st {};
        if (::stat(job.input.c_str(), &st) == 0) {
            inputs_by_file.emplace(std::pair{st.st_dev, st.st_ino}, &job.input);
        }
    }
    for (const Job& job : jobs) {
        if (job.output == kStandardStream) {
            continue;
        }
        const std::string key = full_path(job.output);
        const auto [previous, added] = outputs.emplace(key, &job);
        if (!added) {
            throw UsageError{"'" + previous->second->input + "' and '" + job.input + "' would both write '" +
                             job.output + "'"};
        }
        const std::string* replaced = nullptr;
        if (const auto same_name = inputs_by_name.find(key); same_name != inputs_by_name.end()) {
            replaced = same_name->second;
        }
        struct stat st {};
        const bool exists = ::stat(job.output.c_str(), &st) == 0;
        if (replaced == nullptr && exists) {
            if (const auto same_file = inputs_by_file.find({st.st_dev, st.st_ino}); same_file != inputs_by_file.end()) {
                replaced = same_file->second;
            }
        }
        if (replaced != nullptr) {
            throw UsageError{"'" + job.output + "' would replace the input '" + *replaced + "'"};
        }
        // Two names of one existing file (hard links, or a link to the other): the second output
        // written would take the first one's place.
        if (exists && S_ISREG(st.st_mode)) {
            const auto [other, added_file] = outputs_by_file.emplace(std::pair{st.st_dev, st.st_ino}, &job);
            if (!added_file) {
                throw UsageError{"'" + other->second->input + "' and '" + job.input + "' would both write one file: '" +
                                 other->second->output + "' and '" + job.output + "' are the same file"};
            }
        }
    }
}

Plan make_plan(const Options& o)
{
    if (o.scheme_name.empty()) {
        throw UsageError{"--scheme is required"};
    }
    const std::optional<Scheme> scheme = scheme_named(o.scheme_name);
    if (!scheme) {
        throw UsageError{"unknown scheme '" + o.scheme_name + "'"};
    }
    for (const std::string& file : o.files) {
        if (file.empty()) {
            throw UsageError{"an empty file name"};
        }
    }
    std::optional<Format> forced;
    if (!o.format_name.empty()) {
        forced = o.format_name == "png" ? Format::png : Format::bmp;
    }
    Plan plan;
    plan.scheme = *scheme;
    plan.fields = o.fields;
    plan.quiet = o.quiet;
    plan.sync = o.sync ? SyncRule::every_file : SyncRule::replacements;
    if (!o.output_dir.empty()) {
        if (o.files.empty()) {
            throw UsageError{"--output-dir wants at least one INPUT"};
        }
        plan.jobs = output_dir_jobs(o, forced);
    } else {
        plan.jobs = {two_name_job(o, forced)};
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    plan.threads = static_cast<unsigned>(std::min<std::size_t>(o.jobs == 0 ? processors : o.jobs, plan.jobs.size()));
    return plan;
}

// The one place a file is read, striped and written. One picture is both the source and the
// display picture: the transform sums each band before painting it, so the result is that of a
// separate source, with one picture's memory. w and h are the picture's. The output is written
// only after the transform has succeeded, and it replaces an existing file only once complete.
void stripe_file(const Plan& plan, const Job& job, const Console& console)
{
    const std::string input = job.input == kStandardStream ? job.input : full_path(job.input);
    const std::string output = job.output == kStandardStream ? job.output : full_path(job.output);
    LoadedPicture loaded = load_picture(input, console.in);
    Picture& picture = loaded.picture;
    stripe_transform(plan.scheme, plan.fields, picture.width(), picture.height(), picture, picture);
    save_picture(picture, job.format.value_or(written_format(loaded.format)), output, console.out, plan.sync);
}

// The text a failure is reported with: the text the window's error box would show.
std::string failure_text(std::exception_ptr failure) { return error_box_text(failure_message(failure)); }

// Standard error, shared by the workers: failure lines, and on a terminal the progress line
// (rewritten in place) and the summary.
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

// Each worker takes the next file not yet taken, so with one worker the files go in the order
// given, and at most `threads` pictures are held at once.
int process(const Plan& plan, const Console& console)
{
    Reporter reporter(console, plan.jobs.size(), plan.quiet);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < plan.jobs.size(); i = next++) {
            const Job& job = plan.jobs[i];
            try {
                stripe_file(plan, job, console);
                reporter.written();
            } catch (...) {
                const std::string name = job.input == kStandardStream ? "(standard input)" : job.input;
                reporter.failed(name, failure_text(std::current_exception()));
            }
        }
    };
    if (plan.threads <= 1) {
        work();
    } else {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < plan.threads; ++t) {
            workers.emplace_back(work);
        }
    }
    reporter.finish();
    return reporter.failures() == 0 ? 0 : 1;
}

int run_checked(const std::vector<std::string>& args, const Console& console)
{
    Options options;
    Plan plan;
    try {
        options = parse(args);
        if (options.help || options.version) {
            if (options.help) {
                console.out << usage_text();
            } else {
                console.out << "vospera-stripes " << VOSPERA_VERSION << "\n";
            }
            // As coreutils do: text that could not be written (a full device, a closed pipe) is a
            // failure, not a silent success.
            if (!console.out.flush()) {
                console.err << "vospera-stripes: " << error_box_text(kWriteErrorMessage) << "\n";
                return 1;
            }
            return 0;
        }
        plan = make_plan(options);
    } catch (const UsageError& e) {
        console.err << "vospera-stripes: " << e.reason << "\n" << usage_text();
        return 2;
    }
    try {
        check_fields(plan.fields);
    } catch (const Error& e) {
        console.err << error_box_text(e.what()) << "\n";
        return 2;
    }
    try {
        check_outputs(plan.jobs);
    } catch (const UsageError& e) {
        console.err << "vospera-stripes: " << e.reason << "\n";
        return 2;
    }
    if (!options.output_dir.empty()) {
        std::error_code ec;
        fs::create_directories(options.output_dir, ec);
        if (ec) {
            console.err << "vospera-stripes: cannot create the folder '" << options.output_dir << "': " << ec.message()
                        << "\n";
            return 1;
        }
    }
    return process(plan, console);
}

}  // namespace

std::string usage_text()
{
    std::string schemes;
    for (const SchemeInfo& info : scheme_table()) {
        schemes += (schemes.empty() ? "" : ", ") + std::string(info.cli_name);
    }
    // The defaults are the window's initial field texts.
    const FieldTexts initial;
    return "Usage: vospera-stripes --scheme SCHEME [options] INPUT OUTPUT\n"
           "       vospera-stripes --scheme SCHEME [options] --output-dir DIR INPUT...\n"
           "Stripes pictures with one colour scheme, with the window's arithmetic.\n"
           "  --scheme SCHEME       " + schemes + "\n"
           "  --period TEXT         height of a row of cells (default " + initial.Edit1 + ")\n"
           "  --gap TEXT            height of a gap band (default " + initial.Edit2 + ")\n"
           "  --colour-width TEXT   width of one stripe (default " + initial.Edit7 + ")\n"
           "  --background R,G,B    background colour (default " + initial.Edit4 + "," + initial.Edit5 + "," +
           initial.Edit6 + ")\n"
           "  -o, --output-dir DIR  write each INPUT into DIR (made if missing) under its own name\n"
           "  -j, --jobs N          stripe N files at once (default: one per processor)\n"
           "  --format bmp|png      the format written, whatever the names say\n"
           "  -q, --quiet           no progress line and no summary\n"
           "  --sync                flush every new file to the disk before it counts, not only those\n"
           "                        replacing a file\n"
           "  -h, --help            show this text\n"
           "  --version             show the version\n"
           "Reads BMP, PNG and JPEG (the content decides). PNG alpha and transparency are ignored and\n"
           "16-bit PNG channels are rounded to 8 bits; CMYK JPEG files are refused.\n"
           "Writes BMP or PNG: by the extension of OUTPUT (.bmp, .png), else the input's format; with\n"
           "--output-dir the input's format, JPEG inputs as PNG. A BMP input written as BMP keeps its\n"
           "depth and header fields. '-' as INPUT reads standard input, as OUTPUT writes standard output.\n"
           "A field text that is not an integer, or a period of 0, fails before any file is read.\n"
           "An output replacing a file is written beside it, flushed to the disk and renamed over it, so\n"
           "the old picture survives any failure; a new output is not flushed file by file, as cp does.\n"
           "On a terminal a progress line and a summary go to standard error.\n"
           "Example: vospera-stripes --scheme rc-rgb --period 12 -j 2 -o striped photos/*.jpg\n"
           "Exit status: 0 every file written; 1 a file failed (named on standard error, the others are\n"
           "still done); 2 wrong usage or a field text that can never succeed.\n";
}

int run(const std::vector<std::string>& args, const Console& console)
{
    try {
        return run_checked(args, console);
    } catch (...) {
        try {
            console.err << "vospera-stripes: " << failure_text(std::current_exception()) << "\n";
        } catch (...) {
            // Standard error itself failed; the exit code still tells.
        }
        return 1;
    }
}

}  // namespace vospera::cli
