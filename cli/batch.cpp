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
#include <mutex>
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
// be finished later with others (`saved` grouped), and `done` is told how it ended. A PNG is
// compressed with the help of the batch's `spare` threads, where there are any.
std::vector<std::string> stripe_file(const Plan& plan, const Job& job, const Console& console,
                                     MemoryBudget::Account& account, ReplacementGroup* group, SaveDone done,
                                     SaveResult& saved, SpareThreads* spare)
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
    SaveRules rules;
    rules.sync = plan.sync;
    rules.keep_existing = plan.no_clobber;
    rules.replaceable = job.cut_output;
    rules.in_place_fallback = true;
    PngOptions png;
    png.helpers = spare;
    saved = save_picture(picture, job.format.for_input(loaded.format), job.output, console.out, rules,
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

// How many descriptors the replacements waiting in a group may hold: the soft limit on open files,
// as the user left it, less a few for the standard streams and libraries and those each worker
// opens for its own file (the input, the output, its folder, the temporary, a scratch file).
std::size_t descriptors_for_group(unsigned threads)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    const rlim_t reserved = 16 + rlim_t{5} * threads;
    if (limit.rlim_cur <= reserved) {
        return 0;
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - reserved, SIZE_MAX));
}

// True for a failure that may be the batch's own doing: no space, a quota or no descriptor left
// while other files were being written or held by the group.
bool room_failure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return is_room_failure(e.system_code());
    } catch (...) {
        return false;
    }
}

// True for an input that can be read again: a pipe, a FIFO or a descriptor's name gives its bytes
// once.
bool regular_file(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    // flushed on its own, with nothing to wait for beside it. Where the open-file limit leaves no
    // room for a set, there is no group.
    std::optional<ReplacementGroup> group;
    if (plan.jobs.size() > 1) {
        if (const std::size_t set = ReplacementGroup::set_size_within(descriptors_for_group(plan.threads), plan.threads);
            set > 0) {
            group.emplace(set);
        }
    }
    // A file that fails for room (space, a quota, descriptors) while other files are under way or
    // held by the group may fail only for their sake: the group settles what it holds at once, and
    // the file is done again alone once every other one is done, and reported only if it fails then.
    // Only a regular file is read again.
    const bool retry_alone = group.has_value() || std::min<std::size_t>(plan.threads, plan.jobs.size()) > 1;
    struct Retry {
        std::size_t job;
        bool warned;  // its warnings were told already
    };
    std::mutex retry_lock;
    std::vector<Retry> retries;
    const auto run_job = [&](std::size_t i, MemoryBudget::Account& account, ReplacementGroup* into, bool may_retry,
                             bool warned, SpareThreads* spare) {
        const Job& job = plan.jobs[i];
        const bool standard = job.input == kStandardStream;
        const std::string name = standard ? tr("(standard input)") : job.input;
        // Also called on the group's thread, after this call has returned: it holds copies.
        const auto retried = [&retries, &retry_lock, &job, i, may_retry](std::exception_ptr failure, bool told) {
            if (!may_retry || !room_failure(failure) || !regular_file(job.input)) {
                return false;
            }
            const std::lock_guard hold(retry_lock);
            retries.push_back(Retry{i, told});
            return true;
        };
        const auto tell = [&reporter, &job](SaveResult result) {
            if (result == SaveResult::written) {
                reporter.written(job.input, job.output);
            } else if (result == SaveResult::name_taken) {
                reporter.left_existing();
            }
        };
        try {
            // Told on the group's thread, once the stripes are written and their warnings told.
            const SaveDone done = [&reporter, tell, retried, name](SaveResult result, std::exception_ptr failure) {
                if (!failure) {
                    tell(result);
                } else if (!retried(failure, true)) {
                    reporter.failed(name, failure_text(failure), names_input(failure));
                }
            };
            SaveResult saved = SaveResult::written;
            const std::vector<std::string> warnings =
                stripe_file(plan, job, console, account, into, done, saved, spare);
            if (!warned) {
                for (const std::string& warning : warnings) {
                    reporter.warned(name, warning);
                }
            }
            tell(saved);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (retried(failure, warned)) {
                if (into != nullptr) {
                    into->commit();
                }
            } else {
                reporter.failed(name, failure_text(failure), names_input(failure));
            }
        }
        // The picture is gone: its share goes back before the next input is waited for.
        account.finish_picture();
    };
    // A worker with no file left lends itself to the pictures still being written.
    SpareThreads spare(plan.threads);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        MemoryBudget::Account account(budget);
        for (std::size_t i = next++; i < plan.jobs.size() && reporter.listing_error() == 0; i = next++) {
            run_job(i, account, group ? &*group : nullptr, retry_alone, false, &spare);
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
    std::sort(retries.begin(), retries.end(), [](const Retry& a, const Retry& b) { return a.job < b.job; });
    MemoryBudget::Account alone(budget);
    for (const Retry& retry : retries) {
        if (reporter.listing_error() == 0) {
            run_job(retry.job, alone, nullptr, false, retry.warned, nullptr);
        }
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
