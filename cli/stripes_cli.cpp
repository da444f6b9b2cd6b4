#include "cli/stripes_cli.h"

#include <filesystem>
#include <new>
#include <optional>

#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "picture/error.h"
#include "transform/colour_scheme.h"
#include "transform/stripe_transform.h"

namespace vospera::cli {

namespace {

struct Options {
    bool help = false;
    std::optional<Scheme> scheme;
    FieldTexts fields;  // the window's initial texts unless given
    std::vector<std::string> files;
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

// R,G,B split on its two commas into the three background fields; each part is converted later,
// exactly as the window converts Edit4, Edit5 and Edit6.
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
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "--help") {
            o.help = true;
            continue;
        }
        // --name VALUE or --name=VALUE; a value may begin with "-" (a negative number).
        std::string name = arg;
        std::string value;
        if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (name == "--scheme" || name == "--period" || name == "--gap" || name == "--colour-width" ||
                   name == "--background") {
            if (i + 1 == args.size()) {
                throw UsageError{name + " needs a value"};
            }
            value = args[++i];
        }
        if (name == "--scheme") {
            o.scheme = scheme_named(value);
            if (!o.scheme) {
                throw UsageError{"unknown scheme '" + value + "'"};
            }
        } else if (name == "--period") {
            o.fields.Edit1 = value;
        } else if (name == "--gap") {
            o.fields.Edit2 = value;
        } else if (name == "--colour-width") {
            o.fields.Edit7 = value;
        } else if (name == "--background") {
            set_background(o.fields, value);
        } else {
            throw UsageError{"unknown option " + name};
        }
    }
    if (o.help) {
        return o;
    }
    if (!o.scheme) {
        throw UsageError{"--scheme is required"};
    }
    if (o.files.size() != 2) {
        throw UsageError{"want INPUT.bmp and OUTPUT.bmp"};
    }
    return o;
}

// Messages name files by their full path, as the window's dialogs give them.
std::string full_path(const std::string& name) { return std::filesystem::absolute(name).string(); }

}  // namespace

std::string usage_text()
{
    std::string schemes;
    for (const SchemeInfo& info : scheme_table()) {
        schemes += (schemes.empty() ? "" : ", ") + std::string(info.cli_name);
    }
    // The defaults are the window's initial field texts.
    const FieldTexts initial;
    return "Usage: vospera-stripes --scheme SCHEME [--period TEXT] [--gap TEXT] [--colour-width TEXT]\n"
           "                       [--background R,G,B] INPUT.bmp OUTPUT.bmp\n"
           "Stripes a BMP picture with one colour scheme and writes it as a BMP file.\n"
           "  --scheme SCHEME      " + schemes + "\n"
           "  --period TEXT        height of a row of cells (default " + initial.Edit1 + ")\n"
           "  --gap TEXT           height of a gap band (default " + initial.Edit2 + ")\n"
           "  --colour-width TEXT  width of one stripe (default " + initial.Edit7 + ")\n"
           "  --background R,G,B   background colour (default " + initial.Edit4 + "," + initial.Edit5 + "," +
           initial.Edit6 + ")\n"
           "  --help               show this text\n"
           "Exit status: 0 done, 1 the picture could not be read, striped or written, 2 wrong usage.\n";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError& e) {
        err << "vospera-stripes: " << e.reason << "\n" << usage_text();
        return 2;
    }
    if (options.help) {
        out << usage_text();
        return 0;
    }
    try {
        // One picture is both the source and the display picture: the transform samples each
        // band before painting it, so the result is that of a separate source. w and h are the
        // picture's. The output is written only after the transform has succeeded, and the save
        // replaces an existing file only once the new one is complete.
        Picture picture = load_bmp_file(full_path(options.files[0]));
        stripe_transform(*options.scheme, options.fields, picture.width(), picture.height(), picture, picture);
        save_bmp_file(picture, full_path(options.files[1]));
    } catch (const Error& e) {
        err << error_box_text(e.what()) << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << error_box_text(kMemoryMessage) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vospera::cli
