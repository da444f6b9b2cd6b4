// The one table of picture formats: a row per format with its names, the extensions its files
// carry, how its files are told by their first bytes, its reader, whether it is written; and rows
// for the kinds of file that are told apart but not read. The folder walk, the plan, the loader,
// the save's choice of format and the messages all read these rows: nothing else names an
// extension or looks for a signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vospera {

// The bytes a file is told by: enough for every signature below (an ISO media box's brands).
inline constexpr std::size_t kContentMarkSize = 64;

// The formats that are read, each the name of its reader.
enum class Format { bmp, png, jpeg, heif, webp };

// Bytes at the start of a file. A blank in `mask` marks a byte that may be anything (the length
// field of a RIFF or ISO media header); an empty mask, or one shorter than `bytes`, counts every
// byte it does not cover.
struct Signature {
    std::string_view bytes;
    std::string_view mask = {};
};

// A test of the first bytes (up to kContentMarkSize), for marks a signature cannot state.
using Sniffer = bool (*)(const std::uint8_t* data, std::size_t size);

struct PictureFormat {
    // The name the format goes by in messages ("JPEG"), null for a kind no message lists.
    const char* name;
    // The names users know its files by, when they are others than `name` (HEIF: HEIC and AVIF).
    std::span<const std::string_view> known_as;
    // What a file of a kind that is not read is, for the message that refuses it: "a GIF picture"
    // (marked for the catalog; shown translated). Null for a format that is read.
    const char* kind;
    // Its files' extensions, in lower case with their dot; an output is named with the first.
    std::span<const std::string_view> extensions;
    // A file is of this format when its first bytes match one signature, or pass `sniff`.
    std::span<const Signature> signatures;
    Sniffer sniff;
    // The reader, named by the format it reads (load_picture maps each to its function); none for
    // a kind that is told apart but not read.
    std::optional<Format> reader;
    bool written;
};

// Every row, in the order files are told by their content: the formats read, then the kinds that
// are not, then one that takes any bytes ("not a picture").
std::span<const PictureFormat> picture_formats();

// The row of a format that is read.
const PictureFormat& format_row(Format format);

// The row the first bytes of a file match (the first that does): always one. An empty file is a
// BMP file, whose reading rules make it an empty picture.
const PictureFormat& format_of_content(const std::uint8_t* data, std::size_t size);

// The format a file's name says by its extension, compared byte by byte with ASCII letters folded
// to lower case (never by the locale, whose rules fold "I" otherwise in Turkish): ".JPG", ".Jpeg"
// and ".jpe" are JPEG. Nothing for a name without the extension of a format that is read.
std::optional<Format> format_of_name(std::string_view name);
inline bool is_picture_name(std::string_view name) { return format_of_name(name).has_value(); }

// The format a picture read in `read` is written in when nothing else decides: its own when it is
// written, else PNG, so that nothing is lost a second time.
Format written_format_for(Format read);

// The formats written, by the name of their first extension without its dot ("bmp", "png"), as
// --format names them.
std::optional<Format> written_format_named(std::string_view name);

// The names of the formats read, in the table's order, each format by the names its files are
// known by: BMP, PNG, JPEG, HEIC, AVIF, WebP.
std::vector<std::string> read_format_names();
// The extensions of the formats read, in the table's order (".bmp", ".dib", ".png", …).
std::vector<std::string> read_extensions();
// The first extensions of the formats written (".bmp", ".png").
std::vector<std::string> written_extensions();

}  // namespace vospera
