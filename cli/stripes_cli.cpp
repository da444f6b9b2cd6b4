#include "stripes_cli.h"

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
#include <set>
#include <system_error>
#include <thread>

#include "exif_orientation.h"
#include "output_names.h"
#include "picture_files.h"
#include "read_warnings.h"
#include "run_reporter.h"
#include "error.h"
#include "colour_scheme.h"
#include "int_conversion.h"
#include "stripe_transform.h"

namespace vospera::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStandardStream = "-";

struct Options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    std::string scheme_name;
    FieldTexts fields;  // the window's initial texts unless given
    std::string background;
    std::string output_dir;
    unsigned jobs = 0;  // 0: one per processor
    std::string format_name;
    std::string name_template;
    bool no_rotate = false;
    bool strict = false;
    bool dry_run = false;
    bool verbose = false;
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
    bool rotate = true;
    bool strict = false;
    bool verbose = false;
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
// window converts its three background fields.
void set_background(FieldTexts& fields, const std::string& text)
{
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos) {
        throw UsageError{"--background wants R,G,B (three values, two commas)"};
    }
    fields.background_red = text.substr(0, first);
    fields.background_green = text.substr(first + 1, second - first - 1);
    fields.background_blue = text.substr(second + 1);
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
    app.add_option("--scheme", o.scheme_name);
    app.add_option("--period", o.fields.period);
    app.add_option("--gap", o.fields.gap);
    app.add_option("--colour-width", o.fields.colour_width);
    app.add_option("--background", o.background);
    app.add_option("-o,--output-dir", o.output_dir);
    app.add_option("-j,--jobs", o.jobs)->check(CLI::Range(1u, 4096u));
    app.add_option("--format", o.format_name)->check(CLI::IsMember({"bmp", "png"}));
    app.add_option("--name", o.name_template);
    app.add_flag("--no-rotate", o.no_rotate);
    app.add_flag("--strict", o.strict);
    app.add_flag("--dry-run", o.dry_run);
    app.add_flag("-v,--verbose", o.verbose);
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
    if (app.count("--name") > 0) {
        if (o.output_dir.empty()) {
            throw UsageError{"--name names the outputs of --output-dir DIR"};
        }
        if (const auto problem = NameTemplate::problem(o.name_template)) {
            throw UsageError{"--name '" + o.name_template + "': " + *problem};
        }
    }
    return o;
}

// Every field text converted in the order a run converts them, so that a text no picture can make
// succeed fails once, before any file is read: a text that is not an integer, or a period of 0.
void check_fields(const FieldTexts& fields)
{
    for (const std::string* text : {&fields.background_red, &fields.background_green, &fields.background_blue, &fields.period, &fields.gap, &fields.colour_width}) {
        (void)StrToInt(*text);
    }
    if (StrToInt(fields.period) == 0) {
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
    // The same input named twice (overlapping globs) is done once.
    std::set<std::string> seen;
    for (const std::string& input : o.files) {
        if (input != kStandardStream && !seen.insert(full_path(input)).second) {
            continue;
        }
        if (input == kStandardStream) {
            throw UsageError{"standard input (-) has no name to write under; use the form IN OUT"};
        }
        fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") {
            throw UsageError{"'" + input + "' names no file"};
        }
        if (!o.name_template.empty()) {
            // The template's extension picks the format, unless --format does.
            name = NameTemplate(o.name_template).apply(input);
            if (name.empty() || name == "." || name == "..") {
                throw UsageError{"--name '" + o.name_template + "' gives '" + input + "' no name"};
            }
            std::optional<Format> format = forced ? forced : format_of_name(name.string());
            if (format == Format::jpeg) {
                throw UsageError{"--name '" + o.name_template + "': JPEG is read but not written; end it in .bmp or .png"};
            }
            if (!format) {
                if (const std::optional<Format> named = format_of_name(input)) {
                    format = written_format(*named);
                }
            }
            jobs.push_back({input, (fs::path(o.output_dir) / name).string(), format});
            continue;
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
                             job.output + "'; choose the output names with --name, for example --name '%s_%e.png'"};
        }
        const std::string* replaced = nullptr;
        if (const auto same_name = inputs_by_name.find(key); same_name != inputs_by_name.end()) {
            replaced = same_name->second;
        }
        struct stat st {};
        if (replaced == nullptr && ::stat(job.output.c_str(), &st) == 0) {
            if (const auto same_file = inputs_by_file.find({st.st_dev, st.st_ino}); same_file != inputs_by_file.end()) {
                replaced = same_file->second;
            }
        }
        if (replaced != nullptr) {
            throw UsageError{"'" + job.output + "' would replace the input '" + *replaced + "'"};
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
    plan.rotate = !o.no_rotate;
    plan.strict = o.strict;
    plan.verbose = o.verbose;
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
// A photograph is turned upright by its orientation tag first (unless --no-rotate), so that its
// stripes stand upright when it is viewed; the output has no tag. Its colour profile goes into a
// PNG output. Damage the reader went past is settled by the warning policy before anything is
// written; the warnings are returned, to be told once the file is written.
std::vector<std::string> stripe_file(const Plan& plan, const Job& job, const Console& console)
{
    const std::string input = job.input == kStandardStream ? job.input : full_path(job.input);
    const std::string output = job.output == kStandardStream ? job.output : full_path(job.output);
    ReadReport report;
    LoadedPicture loaded = load_picture(input, console.in, report);
    std::vector<std::string> warnings = settle_warnings(report, loaded.picture, plan.strict);
    Picture picture = plan.rotate ? upright(std::move(loaded.picture), report.orientation) : std::move(loaded.picture);
    stripe_transform(plan.scheme, plan.fields, picture.width(), picture.height(), picture, picture);
    save_picture(picture, job.format.value_or(written_format(loaded.format)), output, console.out, report.icc_profile,
                 report.icc_name);
    return warnings;
}

// The text a failure is reported with: the text the window's error box would show, and for a
// failed write the system's reason, which the window does not give.
std::string failure_text(std::exception_ptr failure)
{
    std::string message = failure_message(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        if (e.kind() == Error::Kind::write && e.system_code() != 0) {
            message += ": " + std::system_category().message(e.system_code());
        }
    } catch (...) {
    }
    return error_box_text(message);
}

// Each worker takes the next file not yet taken, so with one worker the files go in the order
// given, and at most `threads` pictures are held at once.
int process(const Plan& plan, const Console& console)
{
    // The verbose lines go to standard output, unless a picture does.
    const bool picture_on_out = std::any_of(plan.jobs.begin(), plan.jobs.end(),
                                            [](const Job& job) { return job.output == kStandardStream; });
    std::ostream* listing = !plan.verbose ? nullptr : picture_on_out ? &console.err : &console.out;
    RunReporter reporter(console.err, listing, console.err_is_terminal && !plan.quiet, plan.jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < plan.jobs.size(); i = next++) {
            const Job& job = plan.jobs[i];
            const bool standard = job.input == kStandardStream;
            const std::string name = standard ? "(standard input)" : job.input;
            try {
                for (const std::string& warning : stripe_file(plan, job, console)) {
                    reporter.warned(name, warning);
                }
                reporter.written(job.input, job.output);
            } catch (...) {
                std::string path;
                if (!standard) {
                    try {
                        path = full_path(job.input);
                    } catch (const Error&) {
                        // No current folder: the name as given is all there is.
                    }
                }
                reporter.failed(name, path, failure_text(std::current_exception()));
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
        if (options.help) {
            console.out << usage_text();
            return 0;
        }
        if (options.version) {
            console.out << "vospera-stripes " << VOSPERA_VERSION << "\n";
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
    if (options.dry_run) {
        for (const Job& job : plan.jobs) {
            console.out << job.input << " -> " << job.output << "\n";
        }
        console.out.flush();
        return 0;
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
           "  --period TEXT         height of a row of cells (default " + initial.period + ")\n"
           "  --gap TEXT            height of a gap band (default " + initial.gap + ")\n"
           "  --colour-width TEXT   width of one stripe (default " + initial.colour_width + ")\n"
           "  --background R,G,B    background colour (default " + initial.background_red + "," + initial.background_green + "," +
           initial.background_blue + ")\n"
           "  -o, --output-dir DIR  write each INPUT into DIR (made if missing) under its own name\n"
           "  --name TEMPLATE       with --output-dir, the output names: %s is the input's name without\n"
           "                        its extension, %e that extension, %% a %; the template's extension\n"
           "                        (.png, .bmp) picks the format, e.g. --name '%s_rc.png'\n"
           "  -j, --jobs N          stripe N files at once (default: one per processor)\n"
           "  --format bmp|png      the format written, whatever the names say\n"
           "  --no-rotate           keep a photograph as stored: do not turn it upright by its EXIF\n"
           "                        orientation first\n"
           "  --strict              a damaged or empty input fails (exit 1, nothing written) instead\n"
           "                        of a warning\n"
           "  --dry-run             print INPUT -> OUTPUT for each file, write nothing\n"
           "  -v, --verbose         print INPUT -> OUTPUT as each file is written\n"
           "  -q, --quiet           no progress line and no summary\n"
           "  -h, --help            show this text\n"
           "  --version             show the version\n"
           "Reads BMP, PNG and JPEG; the content, not the extension, decides an input's format.\n"
           "1-, 4- and 8-bit BMP files are striped in their own palette, as the window does.\n"
           "PNG alpha and transparency are ignored and 16-bit PNG channels are rounded to 8 bits;\n"
           "CMYK JPEG files are refused. A JPEG or PNG with an EXIF orientation is turned upright\n"
           "before striping (the output has no tag), and its ICC colour profile is kept in a PNG\n"
           "output (a BMP output has none).\n"
           "Writes BMP or PNG: by the extension of OUTPUT (.bmp, .png), else the input's format; with\n"
           "--output-dir the input's format, JPEG inputs as PNG. A BMP input written as BMP keeps its\n"
           "depth and header fields. '-' as INPUT reads standard input, as OUTPUT writes standard output.\n"
           "An input named twice is done once. Two inputs that would write one output fail the run\n"
           "before any work; --name tells them apart.\n"
           "A BMP whose rows end early (the missing rows black), a JPEG with damaged data the decoder\n"
           "reads past, and an empty input (written as an empty file) are warned about, or with\n"
           "--strict fail.\n"
           "A field text that is not an integer, or a period of 0, fails before any file is read.\n"
           "On a terminal a progress line and a summary go to standard error.\n"
           "Example: vospera-stripes --scheme rc-rgb --period 12 -j 2 -o striped --name '%s_rc.png' photos/*.jpg\n"
           "Exit status: 0 every file written (also with warnings); 1 a file failed (named on standard\n"
           "error, the others are still done); 2 wrong usage or a field text that can never succeed.\n";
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
