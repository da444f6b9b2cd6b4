// The batch tool's work: each file read, striped with one picture as source and display, and
// written; a pool of workers shares the files.
#include "batch.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "error.h"
#include "memory_budget.h"
#include "picture.h"
#include "reporter.h"

namespace vospera::cli {

namespace {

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

}  // namespace

std::string failure_text(std::exception_ptr failure) { return error_box_text(failure_message(failure)); }

int process(const Plan& plan, const Console& console)
{
    Reporter reporter(console, plan.jobs.size(), plan.quiet);
    // All jobs share one memory budget: the picture limit, and the working allowance of one
    // picture, so that a picture at the limit can still be read. A job whose picture does not fit
    // beside the others' waits for them.
    MemoryBudget budget(picture_byte_limit() + kWorkingMemoryAllowance);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        MemoryBudget::Account account(budget);
        for (std::size_t i = next++; i < plan.jobs.size(); i = next++) {
            const Job& job = plan.jobs[i];
            try {
                stripe_file(plan, job, console);
                reporter.written();
            } catch (...) {
                const std::string name = job.input == kStandardStream ? "(standard input)" : job.input;
                reporter.failed(name, failure_text(std::current_exception()));
            }
            account.finish_picture();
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

}  // namespace vospera::cli
