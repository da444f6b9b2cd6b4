// The table of picture formats; see picture_formats.h. A format is added here, as one row (and,
// when it is read, its reader named in Format and mapped by load_picture).
#include "picture_formats.h"

#include <algorithm>
#include <cstring>

#include "heif_codec.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "webp_codec.h"

// Marks a text for the catalog (po/extract.sh); the batch tool looks it up when it shows it.
#define N_(text) text

namespace vospera {

namespace {

using namespace std::string_view_literals;

// BMP keeps the window's reading rules, which also give its open error: an empty file, and a
// file that begins as a BMP file does (also one too short to show all of its "BM").
bool is_bmp(const std::uint8_t* data, std::size_t size)
{
    return size == 0 || (data[0] == 'B' && (size < 2 || data[1] == 'M'));
}

// PPM, PGM, PBM and PAM pictures: "P1" … "P7" and a blank.
bool is_netpbm(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
           (data[2] == ' ' || data[2] == '\n' || data[2] == '\r' || data[2] == '\t');
}

// The length fields of RIFF and ISO media headers are left out with blanks in the masks.
constexpr std::string_view kRiffMask = "xxxx    xxxx";
constexpr std::string_view kIsoBrandMask = "    xxxxxxxx";

constexpr std::string_view kBmpExtensions[] = {".bmp", ".dib"};
constexpr std::string_view kPngExtensions[] = {".png"};
constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif"};
constexpr std::string_view kHeifExtensions[] = {".heic", ".heif", ".hif", ".avif"};
constexpr std::string_view kHeifNames[] = {"HEIC", "AVIF"};
constexpr std::string_view kWebpExtensions[] = {".webp"};

constexpr Signature kGif[] = {{"GIF87a"}, {"GIF89a"}};
constexpr Signature kTiff[] = {{"II*\0"sv}, {"MM\0*"sv}};
constexpr Signature kPhotoshop[] = {{"8BPS"}};
constexpr Signature kJpegXl[] = {{"\xFF\x0A"sv}, {"\0\0\0\x0CJXL \x0D\x0A\x87\x0A"sv}, {"\0\0\0\0ftypjxl "sv, kIsoBrandMask}};
constexpr Signature kJpeg2000[] = {{"\0\0\0\x0CjP  \x0D\x0A\x87\x0A"sv}, {"\xFF\x4F\xFF\x51"sv}};
constexpr Signature kIcon[] = {{"\0\0\1\0"sv}};
constexpr Signature kQoi[] = {{"qoif"}};
constexpr Signature kOpenExr[] = {{"\x76\x2F\x31\x01"sv}};
constexpr Signature kPdf[] = {{"%PDF"}};
constexpr Signature kPostScript[] = {{"%!PS"}};
constexpr Signature kSvg[] = {{"<svg"}};
constexpr Signature kXml[] = {{"<?xml"}};
constexpr Signature kZip[] = {{"PK\3\4"sv}};
constexpr Signature kGzip[] = {{"\x1F\x8B"sv}};
constexpr Signature kMatroska[] = {{"\x1A\x45\xDF\xA3"sv}};
constexpr Signature kOgg[] = {{"OggS"}};
constexpr Signature kMp3[] = {{"ID3"}};
constexpr Signature kFlac[] = {{"fLaC"}};
constexpr Signature kElf[] = {{"\x7F" "ELF"sv}};
constexpr Signature kAvi[] = {{"RIFF\0\0\0\0AVI "sv, kRiffMask}};
constexpr Signature kWave[] = {{"RIFF\0\0\0\0WAVE"sv, kRiffMask}};
constexpr Signature kRiff[] = {{"RIFF"}};
// ISO media files ("ftyp" at offset 4) that are not HEIF still pictures, by their major brand.
constexpr Signature kCanonRaw[] = {{"\0\0\0\0ftypcrx "sv, kIsoBrandMask}};
constexpr Signature kQuickTime[] = {{"\0\0\0\0ftypqt  "sv, kIsoBrandMask}};
constexpr Signature kAvifSequence[] = {{"\0\0\0\0ftypavis"sv, kIsoBrandMask}};
constexpr Signature kHeifSequence[] = {{"\0\0\0\0ftypmsf1"sv, kIsoBrandMask}, {"\0\0\0\0ftyphevc"sv, kIsoBrandMask}};
constexpr Signature kMpeg4Audio[] = {{"\0\0\0\0ftypM4A "sv, kIsoBrandMask}};
constexpr Signature kIsoMedia[] = {{"\0\0\0\0ftyp"sv, "    xxxx"}};
constexpr Signature kAnything[] = {{""}};

// A row of a kind that is told apart but not read.
constexpr PictureFormat unread(const char* kind, std::span<const Signature> signatures, Sniffer sniff = nullptr)
{
    return {nullptr, {}, kind, {}, signatures, sniff, std::nullopt, false};
}

// The first row a file matches names it: the formats read first (their readers check the rest of
// the file; no two of their marks overlap), then the kinds that are not, the more particular
// before the more general. A read format's `kind` is never shown: its reader says what is wrong.
const PictureFormat kFormats[] = {
    {"BMP", {}, nullptr, kBmpExtensions, {}, is_bmp, Format::bmp, true},
    {"PNG", {}, nullptr, kPngExtensions, {}, is_png, Format::png, true},
    {"JPEG", {}, nullptr, kJpegExtensions, {}, is_jpeg, Format::jpeg, false},
    {"HEIF", kHeifNames, nullptr, kHeifExtensions, {}, is_heif, Format::heif, false},
    {"WebP", {}, nullptr, kWebpExtensions, {}, is_webp, Format::webp, false},
    unread(N_("a GIF picture"), kGif),
    unread(N_("a TIFF picture (or a camera's raw photograph)"), kTiff),
    unread(N_("a Photoshop document"), kPhotoshop),
    unread(N_("a JPEG XL picture"), kJpegXl),
    unread(N_("a JPEG 2000 picture"), kJpeg2000),
    unread(N_("an icon"), kIcon),
    unread(N_("a QOI picture"), kQoi),
    unread(N_("an OpenEXR picture"), kOpenExr),
    unread(N_("a PDF document"), kPdf),
    unread(N_("a PostScript document"), kPostScript),
    unread(N_("an SVG drawing"), kSvg),
    unread(N_("an XML document"), kXml),
    unread(N_("a ZIP archive"), kZip),
    unread(N_("a gzip archive"), kGzip),
    unread(N_("a Matroska or WebM video"), kMatroska),
    unread(N_("an Ogg file"), kOgg),
    unread(N_("an MP3 file"), kMp3),
    unread(N_("a FLAC file"), kFlac),
    unread(N_("a program"), kElf),
    unread(N_("an AVI video"), kAvi),
    unread(N_("a WAV sound file"), kWave),
    unread(N_("a RIFF file"), kRiff),
    unread(N_("a Netpbm picture (PPM, PGM or PBM)"), {}, is_netpbm),
    unread(N_("a Canon raw photograph (CR3)"), kCanonRaw),
    unread(N_("a QuickTime video"), kQuickTime),
    unread(N_("an AVIF animation"), kAvifSequence),
    unread(N_("a HEIF picture sequence"), kHeifSequence),
    unread(N_("an MPEG-4 audio file"), kMpeg4Audio),
    unread(N_("an MP4 or other ISO media file"), kIsoMedia),
    unread(N_("not a picture"), kAnything),
};

bool matches(const Signature& signature, const std::uint8_t* data, std::size_t size)
{
    if (size < signature.bytes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < signature.bytes.size(); ++i) {
        const bool counts = i >= signature.mask.size() || signature.mask[i] != ' ';
        if (counts && data[i] != static_cast<std::uint8_t>(signature.bytes[i])) {
            return false;
        }
    }
    return true;
}

bool matches(const PictureFormat& row, const std::uint8_t* data, std::size_t size)
{
    return (row.sniff != nullptr && row.sniff(data, size)) ||
           std::any_of(row.signatures.begin(), row.signatures.end(),
                       [&](const Signature& signature) { return matches(signature, data, size); });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folding_ascii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The extension of a path's last name with its dot, as std::filesystem tells it: from the last
// dot, unless the name begins there (".hidden") or is "." or "..".
std::string_view extension_of(std::string_view name)
{
    const std::size_t slash = name.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || last == "..") {
        return {};
    }
    return last.substr(dot);
}

}  // namespace

std::span<const PictureFormat> picture_formats() { return kFormats; }

const PictureFormat& format_row(Format format)
{
    for (const PictureFormat& row : kFormats) {
        if (row.reader == format) {
            return row;
        }
    }
    return kFormats[std::size(kFormats) - 1];  // every Format has its row above
}

const PictureFormat& format_of_content(const std::uint8_t* data, std::size_t size)
{
    size = std::min(size, kContentMarkSize);
    for (const PictureFormat& row : kFormats) {
        if (matches(row, data, size)) {
            return row;
        }
    }
    return kFormats[std::size(kFormats) - 1];
}

std::optional<Format> format_of_name(std::string_view name)
{
    const std::string_view extension = extension_of(name);
    if (extension.empty()) {
        return std::nullopt;
    }
    for (const PictureFormat& row : kFormats) {
        for (const std::string_view known : row.extensions) {
            if (row.reader && equal_folding_ascii(extension, known)) {
                return row.reader;
            }
        }
    }
    return std::nullopt;
}

Format written_format_for(Format read) { return format_row(read).written ? read : Format::png; }

std::optional<Format> written_format_named(std::string_view name)
{
    for (const PictureFormat& row : kFormats) {
        if (row.written && row.extensions.front().substr(1) == name) {
            return row.reader;
        }
    }
    return std::nullopt;
}

std::vector<std::string> read_format_names()
{
    std::vector<std::string> names;
    for (const PictureFormat& row : kFormats) {
        if (!row.reader) {
            continue;
        }
        if (row.known_as.empty()) {
            names.emplace_back(row.name);
        }
        names.insert(names.end(), row.known_as.begin(), row.known_as.end());
    }
    return names;
}

std::vector<std::string> read_extensions()
{
    std::vector<std::string> extensions;
    for (const PictureFormat& row : kFormats) {
        if (row.reader) {
            extensions.insert(extensions.end(), row.extensions.begin(), row.extensions.end());
        }
    }
    return extensions;
}

std::vector<std::string> written_extensions()
{
    std::vector<std::string> extensions;
    for (const PictureFormat& row : kFormats) {
        if (row.written) {
            extensions.emplace_back(row.extensions.front());
        }
    }
    return extensions;
}

}  // namespace vospera
