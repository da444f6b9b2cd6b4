// Turns the options into a plan: output names, formats, workers, and the checks that no file is
// lost before any work starts.
#include "plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "error.h"
#include "output_names.h"

namespace vospera::cli {

namespace fs = std::filesystem;

namespace {

std::string extension_of(Format format) { return format == Format::png ? ".png" : ".bmp"; }

// The refusal of an output named in a format that is read only.
std::string read_only_text(Format format)
{
    const char* name = format == Format::jpeg ? "JPEG" : format == Format::heif ? "HEIF" : "WebP";
    return std::string(name) + " is read but not written";
}

std::vector<Job> output_dir_jobs(const Options& o, std::optional<Format> forced)
{
    std::vector<Job> jobs;
    // The same input named twice (overlapping globs) is done once.
    std::set<std::string> seen;
    for (const std::string& input : o.files) {
        if (input == kStandardStream) {
            throw UsageError{"standard input (-) has no name to write under; use the form IN OUT"};
        }
        if (!seen.insert(full_path(input)).second) {
            continue;
        }
        fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") {
            throw UsageError{"'" + input + "' names no file"};
        }
        // The format: --format's, else the template's extension's, else the input's as written.
        std::optional<Format> format = forced;
        if (!o.name_template.empty()) {
            name = NameTemplate(o.name_template).apply(input);
            if (name.empty() || name == "." || name == "..") {
                throw UsageError{"--name '" + o.name_template + "' gives '" + input + "' no name"};
            }
            if (!format) {
                format = format_of_name(name.string());
            }
            if (format && !is_written(*format)) {
                throw UsageError{"--name '" + o.name_template + "': " + read_only_text(*format) + "; end it in .bmp or .png"};
            }
        }
        const std::optional<Format> named = format_of_name(input);
        if (!format && named) {
            format = written_format(*named);
        }
        // Without a template the output keeps the input's name, with the extension of the format
        // written.
        if (o.name_template.empty() && format && named && *named != *format) {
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
        if (named && !is_written(*named)) {
            throw UsageError{"'" + job.output + "': " + read_only_text(*named) + "; name the output .bmp or .png, "
                             "or give --format"};
        }
        job.format = named;
    }
    return job;
}

}  // namespace

std::string full_path(const std::string& name)
{
    std::error_code ec;
    const fs::path path = fs::absolute(name, ec);
    if (ec) {
        throw Error(Error::Kind::open, "cannot find \"" + name + "\" from the current folder: " + ec.message());
    }
    return path.lexically_normal().string();
}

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
                             job.output + "'; choose the output names with --name, for example --name '%s_%e.png'"};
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
    plan.rotate = !o.no_rotate;
    plan.strict = o.strict;
    plan.verbose = o.verbose;
    plan.flatten = o.flatten;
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

}  // namespace vospera::cli
