// The batch tool's work: each file read, striped with one picture as source and display, and
// written; a pool of workers shares the files.
#include "batch.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "error.h"
#include "exif_rewrite.h"
#include "upright.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_warnings.h"
#include "reporter.h"
#include "shown_name.h"
#include "spare_threads.h"
#include "translation.h"

namespace vospera::cli {

namespace {

// True when a picture of this depth, read with this EXIF orientation, is turned upright: by
// default a photograph is (upright() turns 24-bit pictures, the depth every photograph is read
// in), so that its stripes stand upright when it is viewed; the output has no tag.
bool turned(const Plan& plan, int orientation, int bits)
{
    return plan.rotate && orientation >= 2 && orientation <= 8 && bits == 24;
}

// The memory a picture takes from its reading to its writing, admitted once before it is decoded:
// the picture as read; while it is turned, the upright copy beside it; the decoder's buffers; and
// the working allowance (row buffers, the painter's tables, the writer's buffers). The transform
// paints the picture where it lies. Throws the memory error when the sum cannot be represented.
std::size_t picture_memory(const Plan& plan, const PictureNeed& need)
{
    std::size_t bytes = picture_storage_bytes(need.width, need.height, need.bits);
    const auto add = [&bytes](std::size_t more) {
        if (more > SIZE_MAX - bytes) {
            throw_memory_error();
        }
        bytes += more;
    };
    if (turned(plan, need.orientation, need.bits)) {
        const bool swapped = need.orientation >= 5;
        add(picture_storage_bytes(swapped ? need.height : need.width, swapped ? need.width : need.height, 24));
    }
    add(need.decoder);
    add(kWorkingMemoryAllowance);
    return bytes;
}

namespace fs = std::filesystem;

// A subfolder of the output folder that mirrors the input's, made when missing. Throws Error.
void make_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw Error(Error::Kind::write,
                    trf("cannot create the folder '%s': %s", {shown_name(folder.string()), ec.message()}));
    }
}

// The one place a file is read, striped and written. One picture is both the source and the
// display picture: the transform sums each band before painting it, so the result is that of a
// separate source, with one picture's memory. w and h are the picture's. The output is written
// only after the transform has succeeded, and it replaces an existing file only once complete.
// A photograph is turned upright by its orientation tag first (unless --no-rotate), so that its
// stripes stand upright when it is viewed; the output has no tag. The picture's memory is admitted
// into `account` when its reader asks, and held until the caller finishes the picture. Its colour
// profile goes into a PNG output. Transparent pixels are laid on the flatten colour as the file is
// read. Damage the reader went past is settled by the warning policy before anything is written;
// the warnings are returned, to be told once the file is written. With `group`, a replacement may
// be finished later with others (`saved` false), and `done` is told how it ended. A PNG is
// compressed with the help of the batch's `spare` threads.
std::vector<std::string> stripe_file(const Plan& plan, const Job& job, const Console& console,
                                     MemoryBudget::Account& account, ReplacementGroup* group, SaveDone done,
                                     bool& saved, SpareThreads& spare)
{
    ReadReport report;
    const MemoryRequest memory = [&](const PictureNeed& need) { account.admit(picture_memory(plan, need)); };
    LoadedPicture loaded = load_picture(job.input, console.in, report, plan.flatten, memory, job.source);
    std::vector<std::string> warnings = settle_warnings(report, loaded.picture, plan.strict);
    Picture picture = turned(plan, report.orientation, loaded.picture.bits())
                          ? upright(std::move(loaded.picture), report.orientation)
                          : std::move(loaded.picture);
    stripe_transform(plan.scheme, plan.fields, picture.width(), picture.height(), picture, picture);
    // The photograph's EXIF goes along (into a PNG), upright and without its thumbnail.
    const std::vector<std::uint8_t> exif =
        plan.strip ? std::vector<std::uint8_t>{}
                   : exif_for_output(report.exif, static_cast<std::uint32_t>(picture.width()),
                                     static_cast<std::uint32_t>(picture.height()));
    if (job.make_folder) {
        make_folder(fs::path(job.output).parent_path());
    }
    PngOptions png;
    png.helpers = &spare;
    saved = save_picture(picture, job.format.for_input(loaded.format), job.output, console.out, plan.sync,
                         report.icc_profile, report.icc_name, exif, group, std::move(done), png);
    return warnings;
}

// True when the failure's message names the input itself (the open error does, with the name as
// given), so that the report does not name it a second time.
bool names_input(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.kind() == Error::Kind::open;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string failure_text(std::exception_ptr failure)
{
    std::string message = text_of(failure_of(failure));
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

void report_write_error(std::ostream& err, int code)
{
    err << "vospera-stripes: "
        << failure_text(std::make_exception_ptr(Error(Error::Kind::write, Message{MessageId::write_error}, code)))
        << "\n";
    err.flush();
}

bool writes_standard_output(const std::string& output, int out_fd)
{
    if (output == kStandardStream) {
        return true;
    }
    struct stat named {};
    struct stat out {};
    return out_fd >= 0 && ::fstat(out_fd, &out) == 0 && ::stat(output.c_str(), &named) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

namespace {

// How many descriptors the replacements waiting in a group may hold: the limit, whose soft value
// is raised to the hard one first (a group holds files open; nothing here waits with select()),
// less a few for the standard streams and libraries and those each worker opens for its own file
// (the input, the output opened twice, its folder, the temporary).
std::size_t descriptors_for_group(unsigned threads)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const rlim_t reserved = 16 + rlim_t{5} * threads;
    if (limit.rlim_cur <= reserved) {
        return 0;
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - reserved, SIZE_MAX));
}

}  // namespace

std::size_t run_memory_budget() { return picture_byte_limit() + kWorkingMemoryAllowance; }

int process(const Plan& plan, const Console& console)
{
    // The verbose lines go to standard output, unless a picture does, by whatever name.
    const bool picture_on_out = std::any_of(plan.jobs.begin(), plan.jobs.end(), [&](const Job& job) {
        return writes_standard_output(job.output, console.out_fd);
    });
    std::ostream* listing = !plan.verbose ? nullptr : picture_on_out ? &console.err : &console.out;
    Reporter reporter(console.err, listing, console.err_is_terminal && !plan.quiet, plan.jobs.size(), plan.skipped);
    for (const WalkProblem& problem : plan.not_walked) {
        reporter.not_walked(problem.name, problem.text);
    }
    // All jobs share one memory budget, less what the run's names take. A job whose picture does
    // not fit beside the others' waits for them.
    MemoryBudget budget(run_memory_budget() - std::min(plan.names_memory, run_memory_budget()));
    // Files that replace others are made durable in groups, not one by one; a single file is
    // flushed on its own, with nothing to wait for beside it.
    std::optional<ReplacementGroup> group;
    if (plan.jobs.size() > 1) {
        group.emplace(ReplacementGroup::set_size_within(descriptors_for_group(plan.threads), plan.threads));
    }
    // A worker with no file left lends itself to the pictures still being written.
    SpareThreads spare(plan.threads);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        MemoryBudget::Account account(budget);
        for (std::size_t i = next++; i < plan.jobs.size() && reporter.listing_error() == 0; i = next++) {
            const Job& job = plan.jobs[i];
            const bool standard = job.input == kStandardStream;
            const std::string name = standard ? tr("(standard input)") : job.input;
            try {
                const SaveDone done = [&reporter, &job, name](std::exception_ptr failure) {
                    if (failure) {
                        reporter.failed(name, failure_text(failure), names_input(failure));
                    } else {
                        reporter.written(job.input, job.output);
                    }
                };
                bool saved = true;
                for (const std::string& warning :
                     stripe_file(plan, job, console, account, group ? &*group : nullptr, done, saved, spare)) {
                    reporter.warned(name, warning);
                }
                if (saved) {
                    reporter.written(job.input, job.output);
                }
            } catch (...) {
                reporter.failed(name, failure_text(std::current_exception()), names_input(std::current_exception()));
            }
            // The picture is gone: its share goes back before the next input is waited for.
            account.finish_picture();
        }
        spare.serve(account);
    };
    // This thread is one of the workers. Where the system starts fewer threads than asked (a
    // limit on processes or address space), the run goes on with those it has.
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < plan.threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::exception&) {
            spare.set_workers(static_cast<unsigned>(workers.size()) + 1);
            break;
        }
    }
    work();
    for (std::jthread& worker : workers) {
        worker.join();
    }
    if (group) {
        group->commit();
    }
    reporter.finish();
    if (const int code = reporter.listing_error(); code != 0) {
        // The listing could not be written (its reader is gone): the run stopped there.
        report_write_error(console.err, code);
        return 1;
    }
    return reporter.failures() == 0 ? 0 : 1;
}

}  // namespace vospera::cli
