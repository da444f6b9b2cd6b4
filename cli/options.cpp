// Parses the batch tool's options with CLI11 and checks the field texts before any work.
#include "options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <system_error>

#include "output_names.h"
#include "error.h"
#include "int_conversion.h"
#include "picture_formats.h"
#include "translation.h"

namespace vospera::cli {

namespace {

// R,G,B split on its two commas into the three background fields; each part is converted as the
// window converts its three background fields.
void set_background(FieldTexts& fields, const std::string& text)
{
    // For "10,20,30", first is 2 and second is 5, so the parts are "10", "20" (length 5 - 2 - 1)
    // and "30"; with no first comma, second stays npos and the check below throws, as it does for
    // a third comma.
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos) {
        throw UsageError{tr("--background wants R,G,B (three values, two commas)")};
    }
    // The parts stay texts here, even empty ones; check_fields converts them.
    fields.background_red = text.substr(0, first);
    fields.background_green = text.substr(first + 1, second - first - 1);
    fields.background_blue = text.substr(second + 1);
}

// -j N: 1 to 4096 workers.
unsigned parse_jobs(const std::string& text)
{
    unsigned jobs = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign, blank or "+", and reports a value too big for unsigned as an error
    // instead of wrapping; stop != end rejects trailing text such as "4x".
    const auto [stop, error] = std::from_chars(text.data(), end, jobs);
    if (error != std::errc() || stop != end || jobs < 1 || jobs > 4096) {
        throw UsageError{trf("--jobs wants a number from 1 to 4096, not '%s'", {text})};
    }
    return jobs;
}

}  // namespace

TColor flatten_colour(const std::string& text)
{
    // Built once and thrown from each failing check, so every malformed text gets the same message
    // naming what was given.
    const UsageError wrong{trf("--flatten wants R,G,B, three whole numbers 0 … 255 (given '%s')", {text})};
    std::uint32_t channels[3] = {};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // The first two parts end at a comma and the last at the text's end, so a fourth part
        // ("1,2,3,4") stays inside the third and fails there on its comma, which is not a digit.
        const std::size_t end = i < 2 ? text.find(',', at) : text.size();
        // end == at rejects an empty part ("1,,3"); allowing at most three digits keeps a channel
        // below 1000 before the range check, so the sum cannot overflow.
        if (end == std::string::npos || end == at || end - at > 3) {
            throw wrong;
        }
        for (std::size_t k = at; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9') {
                throw wrong;
            }
            channels[i] = channels[i] * 10 + static_cast<std::uint32_t>(text[k] - '0');
        }
        // "256" fails here, while "007" passes as 7.
        if (channels[i] > 255) {
            throw wrong;
        }
        at = end + 1;
    }
    return rgb(channels[0], channels[1], channels[2]);
}

std::optional<Scheme> scheme_named(const std::string& name)
{
    // Exact, case-sensitive comparison; the first row with that name wins.
    for (const SchemeInfo& info : scheme_table()) {
        if (info.cli_name == name) {
            return info.scheme;
        }
    }
    return std::nullopt;
}

Options parse(const std::vector<std::string>& args)
{
    Options o;
    CLI::App app{"", "vospera-stripes"};
    // Called with no arguments, this drops CLI11's own help flag so that -h,--help can be an
    // ordinary flag that sets o.help.
    app.set_help_flag();
    // With the reversed list below, a repeated option keeps the value given last on the command
    // line: --period 3 --period 5 leaves "5".
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", o.help);
    app.add_flag("--version", o.version);
    app.add_flag("-q,--quiet", o.quiet);
    app.add_flag("--sync", o.sync);
    app.add_option("--scheme", o.scheme_name);
    app.add_option("--period", o.fields.period);
    app.add_option("--gap", o.fields.gap);
    app.add_option("--colour-width", o.fields.colour_width);
    app.add_option("--background", o.background);
    // Kept as text and converted only after parsing, so a bad value gets the tool's own message,
    // not CLI11's.
    std::string flatten;
    app.add_option("--flatten", flatten);
    app.add_option("-o,--output-dir", o.output_dir);
    std::string jobs;
    app.add_option("-j,--jobs", jobs);
    app.add_option("--format", o.format_name);
    app.add_option("--name", o.name_template);
    app.add_flag("--no-rotate", o.no_rotate);
    app.add_flag("--strict", o.strict);
    app.add_flag("--dry-run", o.dry_run);
    app.add_flag("-v,--verbose", o.verbose);
    app.add_flag("-r,--recursive", o.recursive);
    app.add_flag("-L,--follow", o.follow);
    app.add_option("--files-from", o.files_from);
    app.add_flag("--null", o.null_separated);
    app.add_flag("-n,--no-clobber", o.no_clobber);
    app.add_flag("--strip", o.strip);
    app.add_option("files", o.files);
    // Unknown options are kept aside and told in the user's language, as the values below.
    app.allow_extras();
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 says "NAME: 1 required TEXT missing".
        const std::string text = e.what();
        throw UsageError{trf("option '%s' requires an argument", {text.substr(0, text.find(':'))})};
    } catch (const CLI::ParseError& e) {
        // Any other CLI11 error keeps CLI11's own text.
        throw UsageError{e.what()};
    }
    // CLI11 keeps the "--" that ends the options among them.
    for (const std::string& extra : app.remaining()) {
        if (extra != "--") {
            throw UsageError{trf("unrecognized option '%s'", {extra})};
        }
    }
    // Counted, not compared with a default: without --jobs, o.jobs stays 0, one worker per
    // processor.
    if (app.count("--jobs") > 0) {
        o.jobs = parse_jobs(jobs);
    }
    if (app.count("--format") > 0 && !written_format_named(o.format_name)) {
        std::vector<std::string> names;
        for (const std::string& extension : written_extensions()) {
            // The extensions carry their dot, so ".png" is listed as "png".
            names.push_back(extension.substr(1));
        }
        throw UsageError{trf("--format wants %s, not '%s'", {list_text(names, ListJoin::or_), o.format_name})};
    }
    if (app.count("--background") > 0) {
        set_background(o.fields, o.background);
    }
    if (app.count("--flatten") > 0) {
        o.flatten = flatten_colour(flatten);
    }
    // An explicit empty folder (-o "") is refused; without -o the name stays empty and no output
    // folder is used.
    if (app.count("--output-dir") > 0 && o.output_dir.empty()) {
        throw UsageError{tr("--output-dir wants a folder name")};
    }
    if (app.count("--files-from") > 0) {
        if (o.files_from.empty()) {
            throw UsageError{tr("--files-from wants a file name, or - for standard input")};
        }
        if (o.output_dir.empty()) {
            throw UsageError{tr("--files-from wants --output-dir DIR")};
        }
    }
    if (o.follow && !o.recursive) {
        throw UsageError{tr("-L (--follow) follows the links in the folders of -r (--recursive)")};
    }
    // An empty files_from here can only mean --files-from was not given, since an empty value
    // given to it was refused above.
    if (o.null_separated && o.files_from.empty()) {
        throw UsageError{tr("--null reads the names of --files-from FILE")};
    }
    if (app.count("--name") > 0) {
        if (o.output_dir.empty()) {
            throw UsageError{tr("--name names the outputs of --output-dir DIR")};
        }
        if (const auto problem = NameTemplate::problem(o.name_template)) {
            throw UsageError{trf("--name '%s': %s", {o.name_template, *problem})};
        }
    }
    return o;
}

void check_fields(const FieldTexts& fields)
{
    // Each text is converted only for the throw; the first one that fails is the one reported, in
    // the order a run converts them.
    for (const std::string* text : {&fields.background_red, &fields.background_green, &fields.background_blue, &fields.period, &fields.gap, &fields.colour_width}) {
        (void)StrToInt(*text);
    }
    // Runs once every text has converted: "0" converts as an integer but fails as a period.
    if (StrToInt(fields.period) == 0) {
        throw Error(Error::Kind::division_by_zero, Message{MessageId::division_by_zero});
    }
}

}  // namespace vospera::cli
