// The batch tool's entry: parse, plan, check, then run the batch; every failure ends in a
// message and an exit status, never an exception.
#include "stripes_cli.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "batch.h"
#include "error.h"
#include "file_list.h"
#include "options.h"
#include "plan.h"
#include "shown_name.h"
#include "translation.h"

namespace vospera::cli {

namespace {

namespace fs = std::filesystem;

int run_checked(const std::vector<std::string>& args, const Console& console)
{
    Options options;
    Plan plan;
    try {
        options = parse(args);
        if (!options.files_from.empty() && !options.help && !options.version) {
            options.listed =
                read_file_list(options.files_from, console.in, options.null_separated, run_memory_budget());
        }
        if (options.help || options.version) {
            if (options.help) {
                console.out << usage_text();
            } else {
                console.out << "vospera-stripes " << VOSPERA_VERSION << "\n";
            }
            // As coreutils do: text that could not be written (a full device, a closed pipe) is a
            // failure, not a silent success.
            if (!console.out.flush()) {
                console.err << "vospera-stripes: " << error_box_text(text_of({MessageId::write_error})) << "\n";
                return 1;
            }
            return 0;
        }
        plan = make_plan(options, run_memory_budget());
    } catch (const UsageError& e) {
        // As GNU programs do: the reason, and where the whole usage is.
        console.err << "vospera-stripes: " << e.reason << "\n"
                    << trf("Try '%s --help' for more information.", {"vospera-stripes"}) << "\n";
        return 2;
    }
    try {
        check_fields(plan.fields);
    } catch (const Error& e) {
        console.err << error_box_text(text_of(e.message())) << "\n";
        return 2;
    }
    try {
        check_outputs(plan.jobs);
    } catch (const UsageError& e) {
        console.err << "vospera-stripes: " << e.reason << "\n";
        return 2;
    }
    if (options.no_clobber) {
        leave_existing_outputs(plan);
    }
    if (options.dry_run) {
        for (const WalkProblem& problem : plan.not_walked) {
            console.err << shown_name(problem.name) << ": " << problem.text << "\n";
        }
        errno = 0;
        for (const Job& job : plan.jobs) {
            console.out << shown_name(job.input) << " -> " << shown_name(job.output) << "\n";
        }
        // A listing that could not be written (a full device, a closed pipe) is no dry run.
        if (!console.out.flush()) {
            report_write_error(console.err, errno != 0 ? errno : EIO);
            return 1;
        }
        return plan.not_walked.empty() ? 0 : 1;
    }
    if (!options.output_dir.empty()) {
        std::error_code ec;
        fs::create_directories(options.output_dir, ec);
        if (ec) {
            console.err << "vospera-stripes: "
                        << trf("cannot create the folder '%s': %s", {shown_name(options.output_dir), ec.message()})
                        << "\n";
            return 1;
        }
    }
    return process(plan, console);
}

}  // namespace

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
