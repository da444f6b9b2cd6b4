// Tells a file the batch tool does not read by its first bytes.
#include "content_kind.h"

#include <algorithm>
#include <cstring>
#include <string_view>

// Marks a text for the catalog (po/extract.sh); the batch tool looks it up when it shows it.
#define N_(text) text

namespace vospera {

namespace {

struct Mark {
    std::size_t offset;
    std::string_view bytes;
    const char* kind;
};

// Each format's mark at the start of its files (or at an offset); the first that matches names
// the file. ISO media files ("ftyp" at offset 4) are told by their brand below.
constexpr Mark kMarks[] = {
    {0, "GIF87a", N_("a GIF picture")},
    {0, "GIF89a", N_("a GIF picture")},
    {0, std::string_view("II*\0", 4), N_("a TIFF picture (or a camera's raw photograph)")},
    {0, std::string_view("MM\0*", 4), N_("a TIFF picture (or a camera's raw photograph)")},
    {0, "8BPS", N_("a Photoshop document")},
    {0, std::string_view("\xFF\x0A", 2), N_("a JPEG XL picture")},
    {0, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12), N_("a JPEG XL picture")},
    {0, std::string_view("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12), N_("a JPEG 2000 picture")},
    {0, std::string_view("\xFF\x4F\xFF\x51", 4), N_("a JPEG 2000 picture")},
    {0, std::string_view("\0\0\1\0", 4), N_("an icon")},
    {0, "qoif", N_("a QOI picture")},
    {0, std::string_view("\x76\x2F\x31\x01", 4), N_("an OpenEXR picture")},
    {0, "%PDF", N_("a PDF document")},
    {0, "%!PS", N_("a PostScript document")},
    {0, "<svg", N_("an SVG drawing")},
    {0, "<?xml", N_("an XML document")},
    {0, std::string_view("PK\3\4", 4), N_("a ZIP archive")},
    {0, std::string_view("\x1F\x8B", 2), N_("a gzip archive")},
    {0, std::string_view("\x1A\x45\xDF\xA3", 4), N_("a Matroska or WebM video")},
    {0, "OggS", N_("an Ogg file")},
    {0, "ID3", N_("an MP3 file")},
    {0, "fLaC", N_("a FLAC file")},
    {0, std::string_view("\x7F" "ELF", 4), N_("a program")},
};

struct Brand {
    std::string_view brand;
    const char* kind;
};

// ISO media brands that are not HEIF still pictures.
constexpr Brand kBrands[] = {
    {"crx ", N_("a Canon raw photograph (CR3)")},
    {"qt  ", N_("a QuickTime video")},
    {"avis", N_("an AVIF animation")},
    {"msf1", N_("a HEIF picture sequence")},
    {"hevc", N_("a HEIF picture sequence")},
    {"jxl ", N_("a JPEG XL picture")},
    {"M4A ", N_("an MPEG-4 audio file")},
};

bool starts_with(const std::uint8_t* data, std::size_t size, std::size_t offset, std::string_view mark)
{
    return size >= offset + mark.size() && std::memcmp(data + offset, mark.data(), mark.size()) == 0;
}

// RIFF files other than WebP: by their form type.
const char* riff_kind(const std::uint8_t* data, std::size_t size)
{
    if (starts_with(data, size, 8, "AVI ")) {
        return N_("an AVI video");
    }
    if (starts_with(data, size, 8, "WAVE")) {
        return N_("a WAV sound file");
    }
    return N_("a RIFF file");
}

// PPM, PGM, PBM and PAM pictures: "P1" … "P7" and a blank.
bool is_netpbm(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
           (data[2] == ' ' || data[2] == '\n' || data[2] == '\r' || data[2] == '\t');
}

}  // namespace

std::string unread_content_kind(const std::uint8_t* data, std::size_t size)
{
    size = std::min(size, kContentMarkSize);
    if (size == 0) {
        return N_("an empty file");
    }
    for (const Mark& mark : kMarks) {
        if (starts_with(data, size, mark.offset, mark.bytes)) {
            return mark.kind;
        }
    }
    if (starts_with(data, size, 0, "RIFF")) {
        return riff_kind(data, size);
    }
    if (is_netpbm(data, size)) {
        return N_("a Netpbm picture (PPM, PGM or PBM)");
    }
    if (starts_with(data, size, 4, "ftyp") && size >= 12) {
        for (const Brand& brand : kBrands) {
            if (starts_with(data, size, 8, brand.brand)) {
                return brand.kind;
            }
        }
        return N_("an MP4 or other ISO media file");
    }
    return N_("not a picture");
}

}  // namespace vospera
