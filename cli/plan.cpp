// Turns the options into a plan: output names, formats, workers, and the checks that no file is
// lost before any work starts.
#include "plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <compare>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <thread>

#include "bmp_wholeness.h"
#include "error.h"
#include "file_descriptor.h"
#include "folder_walk.h"
#include "output_names.h"
#include "picture_formats.h"
#include "png_wholeness.h"
#include "shown_name.h"
#include "translation.h"

namespace vospera::cli {

namespace fs = std::filesystem;

namespace {

// The extension an output written in `format` is named with.
std::string extension_of(Format format) { return std::string(format_row(format).extensions.front()); }

// ".bmp or .png", for the refusal of an output named in a format that is read only.
std::string written_extensions_text() { return list_text(written_extensions(), ListJoin::or_); }

// Counts what the run will hold of names into the plan's names memory: `bytes` for the objects
// themselves, and each name's characters where they do not fit inside its string. The total stays
// within `budget` (the vectors' spare room aside), or the memory error is thrown.
void count_names(Plan& plan, std::size_t budget, std::size_t bytes, std::initializer_list<const std::string*> names)
{
    const std::size_t inside = std::string().capacity();
    for (const std::string* name : names) {
        bytes += name->capacity() > inside ? name->capacity() + 1 : 0;
    }
    plan.names_memory += bytes;
    if (plan.names_memory > budget) {
        throw_memory_error();
    }
}

// A file as the kernel finds it under a name: an existing file by device and inode (`name`
// empty); a file not there yet by its folder's device and inode and its name in the folder; and,
// where the folder is not there either (an output folder made on demand), by the name as given.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    auto operator<=>(const FileKey&) const = default;
};

std::optional<FileKey> existing_file(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileKey{st.st_dev, st.st_ino, {}};
}

// The name a write of `name` creates where it names no file: the name itself, or where it is a
// dangling link, the name the link leads to (through a chain of links, as the kernel follows it).
std::string created_name(std::string name)
{
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return name;
        }
        std::error_code ec;
        const fs::path to = fs::read_symlink(name, ec);
        if (ec) {
            return name;
        }
        name = to.is_absolute() ? to.string() : (fs::path(name).parent_path() / to).string();
    }
    return name;
}

// What writing `name` would write: the file there, else the new name in its folder.
FileKey written_file(const std::string& given)
{
    if (std::optional<FileKey> file = existing_file(given)) {
        return *file;
    }
    const std::string name = created_name(given);
    const std::size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (std::optional<FileKey> found = existing_file(folder)) {
        found->name = last;
        return *found;
    }
    return FileKey{0, 0, given};
}

bool is_folder(const std::string& name)
{
    struct stat st {};
    return name != kStandardStream && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The jobs of an output folder run. The folders among the inputs are walked (--recursive) and each
// picture found is written into the same subfolder of the output folder; files given by name go
// into the output folder itself.
void add_output_dir_jobs(const Options& o, std::optional<Format> forced, std::size_t budget, Plan& plan)
{
    // The same input named twice (overlapping globs, "a.bmp" and "./a.bmp") writing the same
    // output is done once; two names of one file that write two outputs are both done.
    std::set<std::pair<FileKey, FileKey>> seen;
    std::vector<FolderId> leave_out;
    struct stat out {};
    if (::stat(o.output_dir.c_str(), &out) == 0) {
        leave_out.emplace_back(out.st_dev, out.st_ino);  // outputs of an earlier run are no inputs
    }
    const auto add = [&](const std::string& input, const fs::path& subfolder, InputSource source) {
        fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") {
            throw UsageError{trf("'%s' names no file", {shown_name(input)})};
        }
        // The format: --format's, else the template's extension's, else the input's as written.
        OutputFormat format{forced};
        if (!o.name_template.empty()) {
            name = NameTemplate(o.name_template).apply(input);
            if (name.empty() || name == "." || name == "..") {
                throw UsageError{trf("--name '%s' gives '%s' no name", {o.name_template, shown_name(input)})};
            }
            if (!format.fixed) {
                format.fixed = format_of_name(name.string());
            }
            if (format.fixed && !format_row(*format.fixed).written) {
                throw UsageError{trf("--name '%s': %s is read but not written; end it in %s",
                                     {o.name_template, format_row(*format.fixed).name, written_extensions_text()})};
            }
        }
        const std::optional<Format> named = format_of_name(input);
        if (!format.fixed && named) {
            format.fixed = format.for_input(*named);
        }
        // Without a template the output keeps the input's name, with the extension of the format
        // written.
        if (o.name_template.empty() && format.fixed && named && *named != *format.fixed) {
            name.replace_extension(extension_of(*format.fixed));
        }
        Job job{input, (fs::path(o.output_dir) / subfolder / name).string(), format, !subfolder.empty(), source};
        if (seen.emplace(existing_file(input).value_or(FileKey{0, 0, input}), written_file(job.output)).second) {
            plan.jobs.push_back(std::move(job));
            count_names(plan, budget, sizeof(Job), {&plan.jobs.back().input, &plan.jobs.back().output});
        }
    };
    // A file a walk finds is opened as it was found: a regular file, and with links not followed
    // never through a link. A list names files as a walk finds them.
    const InputSource walked = o.follow ? InputSource::found : InputSource::found_no_link;
    const auto add_named = [&](const std::string& input, InputSource source) {
        if (input == kStandardStream) {
            throw UsageError{tr("standard input (-) has no name to write under; use the form IN OUT")};
        }
        if (!is_folder(input)) {
            add(input, {}, source);
            return;
        }
        const FolderWalk walk = walk_folder(input, is_picture_name, leave_out, o.follow);
        for (const WalkedFile& file : walk.files) {
            add(file.name, fs::path(file.relative).parent_path(), walked);
        }
        plan.skipped.not_pictures += walk.skipped;
        plan.skipped.links += walk.links;
        plan.not_walked.insert(plan.not_walked.end(), walk.problems.begin(), walk.problems.end());
    };
    for (const std::string& input : o.files) {
        add_named(input, InputSource::given);
    }
    for (const std::string& input : o.listed) {
        add_named(input, InputSource::found);
    }
}

Job two_name_job(const Options& o, std::optional<Format> forced)
{
    if (o.files.size() != 2) {
        throw UsageError{o.files.empty() ? tr("want INPUT and OUTPUT, or --output-dir DIR and the inputs")
                                         : tr("want one INPUT and one OUTPUT, or --output-dir DIR")};
    }
    Job job{o.files[0], o.files[1], {forced}};
    if (!job.format.fixed && job.output != kStandardStream) {
        const std::optional<Format> named = format_of_name(job.output);
        if (named && !format_row(*named).written) {
            throw UsageError{trf("'%s': %s is read but not written; name the output %s, or give --format",
                                 {shown_name(job.output), format_row(*named).name, written_extensions_text()})};
        }
        job.format.fixed = named;
    }
    return job;
}

}  // namespace

namespace {

unsigned worker_threads(unsigned asked, std::size_t files)
{
    // Threads beyond the files help write the pictures still being written (batch.cpp), as many
    // as there are processors to run them.
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(asked, std::max(files, processors)));
}

// The output of `job`, found there, when it is the beginning of a picture of the format written
// and not the whole; nothing for a whole picture, any other file, or what is not a regular file
// (told by its name first, so that no device is opened, and opened so as never to wait).
std::optional<FileId> cut_output(const Job& job)
{
    struct stat st {};
    if (::stat(job.output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const FileDescriptor file(::open(job.output.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool cut = false;
    for (const Format format : {Format::bmp, Format::png}) {
        if (job.format.fixed && *job.format.fixed != format) {
            continue;
        }
        const Wholeness found = format == Format::png ? png_wholeness(file.get(), size) : bmp_wholeness(file.get(), size);
        if (found == Wholeness::whole) {
            return std::nullopt;
        }
        cut = cut || found == Wholeness::cut;
    }
    return cut ? std::optional(FileId{st.st_dev, st.st_ino}) : std::nullopt;
}

}  // namespace

void leave_existing_outputs(Plan& plan)
{
    plan.no_clobber = true;
    std::vector<Job> left;
    for (Job& job : plan.jobs) {
        struct stat st {};
        if (job.output != kStandardStream && ::lstat(job.output.c_str(), &st) == 0) {
            job.cut_output = cut_output(job);
            if (!job.cut_output) {
                ++plan.skipped.existing_outputs;
                continue;
            }
            ++plan.skipped.cut_outputs;
        }
        left.push_back(std::move(job));
    }
    plan.jobs = std::move(left);
    plan.threads = worker_threads(plan.threads, plan.jobs.size());
}

void check_outputs(const std::vector<Job>& jobs)
{
    // One stat a name (two for a new one): the check stays linear in the number of files.
    std::map<FileKey, const std::string*> inputs;
    for (const Job& job : jobs) {
        if (job.input != kStandardStream) {
            if (std::optional<FileKey> file = existing_file(job.input)) {
                inputs.emplace(*file, &job.input);
            }
        }
    }
    std::map<FileKey, const Job*> outputs;
    for (const Job& job : jobs) {
        if (job.output == kStandardStream) {
            continue;
        }
        const FileKey key = written_file(job.output);
        const auto [previous, added] = outputs.emplace(key, &job);
        if (!added && previous->second->output == job.output) {
            throw UsageError{trf("'%1$s' and '%2$s' would both write '%3$s'; choose the output names with --name, "
                                 "for example --name '%%s_%%e.png'",
                                 {shown_name(previous->second->input), shown_name(job.input), shown_name(job.output)})};
        }
        // Two names of one file (hard links, a link to the other, a folder link and ".."): the
        // second output written would take the first one's place.
        if (!added) {
            throw UsageError{trf("'%s' and '%s' would both write one file: '%s' and '%s' are the same file",
                                 {shown_name(previous->second->input), shown_name(job.input),
                                  shown_name(previous->second->output), shown_name(job.output)})};
        }
        if (const auto replaced = inputs.find(key); replaced != inputs.end()) {
            throw UsageError{trf("'%s' would replace the input '%s'", {shown_name(job.output), shown_name(*replaced->second)})};
        }
    }
}

Plan make_plan(const Options& o, std::size_t names_budget)
{
    if (o.scheme_name.empty()) {
        throw UsageError{tr("--scheme is required")};
    }
    const std::optional<Scheme> scheme = scheme_named(o.scheme_name);
    if (!scheme) {
        throw UsageError{trf("unknown scheme '%s'", {o.scheme_name})};
    }
    const auto check_name = [&](const std::string& file) {
        if (file.empty()) {
            throw UsageError{tr("an empty file name")};
        }
        // In the two-name form the second name is the OUTPUT: a folder there wants -o, not -r.
        const bool output = o.output_dir.empty() && o.files.size() == 2 && &file == &o.files.back();
        if (output && is_folder(file)) {
            throw UsageError{trf("'%s' is a folder: name the output file, or write into the folder with -o (--output-dir)",
                                 {shown_name(file)})};
        }
        if ((!o.recursive || o.output_dir.empty()) && is_folder(file)) {
            throw UsageError{o.recursive ? trf("'%s' is a folder: its pictures are written into --output-dir DIR",
                                               {shown_name(file)})
                                         : trf("'%s' is a folder; -r (--recursive) stripes the pictures in it and in "
                                               "its subfolders",
                                               {shown_name(file)})};
        }
    };
    std::for_each(o.files.begin(), o.files.end(), check_name);
    std::for_each(o.listed.begin(), o.listed.end(), check_name);
    const std::optional<Format> forced = written_format_named(o.format_name);
    Plan plan;
    plan.scheme = *scheme;
    plan.fields = o.fields;
    plan.quiet = o.quiet;
    plan.rotate = !o.no_rotate;
    plan.strict = o.strict;
    plan.verbose = o.verbose;
    plan.flatten = o.flatten;
    plan.sync = o.sync ? SyncRule::every_file : SyncRule::replacements;
    plan.strip = o.strip;
    // The names given and listed stay as long as the run, beside the jobs' own.
    for (const std::vector<std::string>* names : {&o.files, &o.listed}) {
        for (const std::string& name : *names) {
            count_names(plan, names_budget, sizeof(std::string), {&name});
        }
    }
    if (!o.output_dir.empty()) {
        if (o.files.empty() && o.files_from.empty()) {
            throw UsageError{tr("--output-dir wants at least one INPUT")};
        }
        add_output_dir_jobs(o, forced, names_budget, plan);
    } else {
        plan.jobs = {two_name_job(o, forced)};
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    plan.threads = worker_threads(o.jobs == 0 ? processors : o.jobs, plan.jobs.size());
    return plan;
}

}  // namespace vospera::cli
