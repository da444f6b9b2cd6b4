// The batch tool's picture files: formats by name and by content, load and save.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "file_save.h"
#include "flatten.h"
#include "memory_budget.h"
#include "picture.h"
#include "read_report.h"

namespace vospera::cli {

// The formats the batch tool reads (all of them; heif stands for HEIC and AVIF alike) and
// writes (BMP and PNG).
enum class Format { bmp, png, jpeg, heif, webp };

// True for the formats the batch tool writes.
constexpr bool is_written(Format format) { return format == Format::bmp || format == Format::png; }

// A file name's extension with its dot, in lower case ("" when it has none).
std::string lower_case_extension(const std::string& name);

// The format a file name's extension names, in any case: .bmp and .dib (BMP), .png, .jpg, .jpeg,
// .jpe and .jfif (JPEG), .heic, .heif, .hif and .avif (HEIF), .webp; nothing for any other name.
// It names the format an output is written in, and the pictures a folder walk takes (the content
// still decides how each is read).
std::optional<Format> format_of_name(const std::string& name);
inline bool is_picture_name(const std::string& name) { return format_of_name(name).has_value(); }

struct LoadedPicture {
    Picture picture;
    Format format;
};

// Reads a picture file once, front to back (a regular file, a FIFO, /dev/stdin, /dev/fd/N); the
// content decides the format (a PNG signature, a JPEG start marker, a WebP RIFF header, a HEIF
// "ftyp" box, "BM" or an empty file for the BMP reading rules, which also give the window's open
// error). A file of any other content fails with a message that names what it is (a GIF picture,
// a video, not a picture at all) and the formats that are read. "-" reads `in`. Transparent
// pixels are laid on `flatten`. `report` receives what the reader found besides the pixels
// (damage read past, orientation, colour profile); the pixels are as stored. The reader asks
// `memory` for the picture's memory once, before decoding it (see memory_budget.h). Throws Error.
LoadedPicture load_picture(const std::string& name, std::istream& in, ReadReport& report,
                           TColor flatten = kDefaultFlatten, const MemoryRequest& memory = {});

// Writes the picture as BMP or PNG to the file `name` by `rules` (see save_file), replacing a
// previous file only once the new one is complete; "-" writes it to `out`. A PNG carries
// `icc_profile` and `exif` when they are not empty (BMP files are written by the window's rules,
// with neither). With `group`, a replacement is made durable together with others (see
// ReplacementGroup): SaveResult::grouped is returned when the group took it, and `done` is told
// how it ended. Throws Error.
SaveResult save_picture(const Picture& picture, Format format, const std::string& name, std::ostream& out,
                        const SaveRules& rules = {}, std::span<const std::uint8_t> icc_profile = {},
                        const std::string& icc_name = "", std::span<const std::uint8_t> exif = {},
                        ReplacementGroup* group = nullptr, SaveDone done = {});

}  // namespace vospera::cli
