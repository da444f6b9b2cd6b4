// The batch tool's picture files: each read by the reader its content names, and written.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "file_save.h"
#include "flatten.h"
#include "input_file.h"
#include "memory_budget.h"
#include "picture.h"
#include "picture_formats.h"
#include "png_writer.h"
#include "read_report.h"

namespace vospera::cli {

struct LoadedPicture {
    Picture picture;
    Format format;
};

// Reads a picture file once, front to back (a regular file, a FIFO, /dev/stdin, /dev/fd/N), opened
// as `source` says (input_file.h); the content decides the format, by the table of formats
// (picture_formats.h). A file of a kind that is not read fails with a message that names what it
// is (a GIF picture, a video, not a picture at all) and the formats that are read. "-" reads
// `in`. Transparent pixels are laid on `flatten`. `report` receives what the reader found besides
// the pixels (damage read past, orientation, colour profile); the pixels are as stored. The reader
// asks `memory` for the picture's memory once, before decoding it (see memory_budget.h). Throws
// Error.
LoadedPicture load_picture(const std::string& name, std::istream& in, ReadReport& report,
                           TColor flatten = kDefaultFlatten, const MemoryRequest& memory = {},
                           InputSource source = InputSource::given);

// Writes the picture as BMP or PNG to the file `name` by `rules` (see save_file), replacing a
// previous file only once the new one is complete; "-" writes it to `out`. A PNG carries
// `icc_profile` and `exif` when they are not empty (BMP files are written by the window's rules,
// with neither). With `group`, a replacement is made durable together with others (see
// ReplacementGroup): SaveResult::grouped is returned when the group took it, and `done` is told
// how it ended. A PNG is written as `png` says. Throws Error.
SaveResult save_picture(const Picture& picture, Format format, const std::string& name, std::ostream& out,
                        const SaveRules& rules = {}, std::span<const std::uint8_t> icc_profile = {},
                        const std::string& icc_name = "", std::span<const std::uint8_t> exif = {},
                        ReplacementGroup* group = nullptr, SaveDone done = {}, const PngOptions& png = {});

}  // namespace vospera::cli
