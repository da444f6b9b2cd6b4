// The text --help prints, in the user's language: every option, what is read and written, the
// exit status.
#include "stripes_cli.h"

#include "colour_scheme.h"
#include "picture_formats.h"
#include "stripe_transform.h"
#include "translation.h"

namespace vospera::cli {

// Builds the help text by filling the translated template with seven arguments in order. The
// argument order must match the %1$s … %7$s slots. Because trf looks the English template up in
// the catalog, any change to its wording leaves the translations unmatched, and gettext then shows
// the English. The formats read are joined with "and" and their extensions with "or", both through
// list_text in the user's language. The background default is built as "R,G,B" from the three
// initial field texts.
std::string usage_text()
{
    // The scheme names as the option takes them, comma-separated. They are joined by a fixed ", "
    // rather than list_text, so the separator stays the same in every language. An empty scheme
    // table leaves this empty, and the --scheme line then shows no names.
    std::string schemes;
    for (const SchemeInfo& info : scheme_table()) {
        // The separator goes in only once something is already in the text, so two names A and B
        // give "A, B", with nothing before the first name or after the last.
        schemes += (schemes.empty() ? "" : ", ") + std::string(info.cli_name);
    }
    // The defaults are the window's initial field texts.
    const FieldTexts initial;
    // TRANSLATORS: the whole --help. %1$s is the list of schemes; %2$s, %3$s, %4$s and %5$s are the
    // default period, gap, colour width and background; %6$s the formats read ("BMP, PNG, JPEG,
    // HEIC, AVIF and WebP"), %7$s their extensions (".bmp, .dib, .png, …"); %% is a percent sign.
    // Keep the option names and the column of their descriptions.
    return trf("Usage: vospera-stripes --scheme SCHEME [options] INPUT OUTPUT\n"
               "       vospera-stripes --scheme SCHEME [options] --output-dir DIR INPUT...\n"
               "       vospera-stripes --scheme SCHEME [options] -r --output-dir DIR FOLDER...\n"
               "Stripes pictures with one colour scheme, with the window's arithmetic.\n"
               "  --scheme SCHEME       %1$s\n"
               "  --period TEXT         height of a row of cells (default %2$s)\n"
               "  --gap TEXT            height of a gap band (default %3$s)\n"
               "  --colour-width TEXT   width of one stripe (default %4$s)\n"
               "  --background R,G,B    background colour (default %5$s)\n"
               "  --flatten R,G,B       the colour transparent pixels are laid on (default 255,255,255)\n"
               "  -o, --output-dir DIR  write each INPUT into DIR (made if missing) under its own name\n"
               "  --name TEMPLATE       with --output-dir, the output names: %%s is the input's name without\n"
               "                        its extension, %%e that extension, %%%% a %%; the template's extension\n"
               "                        (.png, .bmp) picks the format, e.g. --name '%%s_rc.png'\n"
               "  -r, --recursive       walk the folders among the INPUTs: their pictures (by extension, any\n"
               "                        case) go into the same subfolders of DIR; other files are skipped\n"
               "                        and counted, hidden ones passed over; links in them are not followed\n"
               "  -L, --follow          with -r, follow the links in the folders (each folder walked once)\n"
               "  --files-from FILE     with --output-dir, the INPUTs also from FILE, one a line ('-':\n"
               "                        standard input)\n"
               "  --null                the names of --files-from end with a NUL byte, not a newline\n"
               "  -n, --no-clobber      leave a file whose output exists (resume an interrupted run)\n"
               "  --strip               write no EXIF (date, camera, GPS) into the outputs; the ICC\n"
               "                        profile stays\n"
               "  -j, --jobs N          stripe N files at once (default: one per processor)\n"
               "  --format bmp|png      the format written, whatever the names say\n"
               "  --no-rotate           keep a photograph as stored: do not turn it upright by its EXIF\n"
               "                        orientation first\n"
               "  --strict              a damaged or empty input fails (exit 1, nothing written) instead\n"
               "                        of a warning\n"
               "  --dry-run             print INPUT -> OUTPUT for each file, write nothing\n"
               "  -v, --verbose         print INPUT -> OUTPUT as each file is written\n"
               "  -q, --quiet           no progress line and no summary\n"
               "  --sync                flush every new file to the disk before it counts, not only those\n"
               "                        replacing a file\n"
               "  -h, --help            show this text\n"
               "  --version             show the version\n"
               "Reads %6$s; the content, not the extension,\n"
               "decides an input's format, and a file of another kind is named in its error.\n"
               "A walk takes the files named, in any case:\n"
               "  %7$s\n"
               "1-, 4- and 8-bit BMP files are striped in their own palette, as the window does.\n"
               "Pixels with alpha (PNG, HEIC, AVIF, WebP) are laid on the --flatten colour; 16-bit PNG\n"
               "channels are rounded to 8 bits; CMYK JPEG is converted to RGB by a formula. A JPEG, PNG\n"
               "or WebP with an EXIF orientation is turned upright before striping; a HEIC or AVIF comes\n"
               "turned by its own rotation and mirror. An ICC colour profile is kept in a PNG output (a\n"
               "BMP output has none; a CMYK profile is dropped). A JPEG's or PNG's EXIF block, GPS\n"
               "position included, goes into a PNG output unless --strip is given, with the orientation\n"
               "1 and without its thumbnail.\n"
               "Writes BMP or PNG: by the extension of OUTPUT (.bmp, .png), else the input's format; with\n"
               "--output-dir the input's format, JPEG, HEIC, AVIF and WebP inputs as PNG. A BMP input\n"
               "written as BMP keeps its depth and header fields. '-' as INPUT reads standard input, as\n"
               "OUTPUT writes standard output.\n"
               "An input named twice is done once. Two inputs that would write one output fail the run\n"
               "before any work; --name tells them apart. A folder without -r is wrong usage; a folder that\n"
               "cannot be read or entered, a name too long for the system and a link loop are failures the\n"
               "walk goes on past. A file a walk or a list finds is read only while it is a regular file.\n"
               "File names with control characters are shown quoted, as a shell would take them.\n"
               "A BMP whose rows end early (the missing rows black), a JPEG with damaged data the decoder\n"
               "reads past, and an empty input (written as an empty file) are warned about, or with\n"
               "--strict fail.\n"
               "A field text that is not an integer, or a period of 0, fails before any file is read.\n"
               "An output replacing a file is written beside it, flushed to the disk and renamed over it, so\n"
               "the old picture survives any failure; a new output is not flushed file by file, as cp does.\n"
               "On a terminal a progress line and a summary go to standard error; the summary counts the\n"
               "failed and skipped files and names the first failures.\n"
               "Example: vospera-stripes --scheme rc-rgb --period 12 -j 2 -r -n -o striped photos\n"
               "Exit status: 0 every file written (also with warnings); 1 a file failed (named on standard\n"
               "error, the others are still done); 2 wrong usage or a field text that can never succeed.\n",
               {schemes, initial.period, initial.gap, initial.colour_width,
                initial.background_red + "," + initial.background_green + "," + initial.background_blue,
                list_text(read_format_names(), ListJoin::and_), list_text(read_extensions(), ListJoin::or_)});
}

}  // namespace vospera::cli
