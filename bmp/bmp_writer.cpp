// Writes a Picture as a BMP file, field by field, through the safe save.
#include "bmp_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "error.h"
#include "little_endian.h"

namespace vospera {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;  // "BM", file size, two reserved words, pixel offset
constexpr std::uint32_t kInfoHeaderSize = 40;
// The compression field: plain rows, or rows whose pixels the three masks after the header decode.
constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionBitFields = 3;
constexpr std::uint32_t kMaskBlockSize = 12;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;


// One row as the file stores it: the held pixel bytes, then zero bytes up to the 4-byte boundary.
void put_row(const Picture& picture, std::int32_t y, std::uint8_t* out)
{
    const std::size_t stride = picture.stride();
    const std::size_t used =
        (static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.bits()) + 7) / 8;
    std::memcpy(out, picture.row(y), used);
    std::memset(out + used, 0, stride - used);
}

// Everything before the pixel rows: file header, 40-byte info header, masks, colour table.
std::vector<std::uint8_t> headers(const Picture& picture)
{
    const FileFields& fields = picture.file_fields();
    const bool painted = picture.painted();
    // The colour table: always on 8 bits or fewer; on more bits only while the picture is as it
    // was loaded, so that the colours-used field it was loaded with still counts the table.
    const bool with_table = picture.bits() <= 8 || !painted;
    const std::vector<TColor>& table = picture.palette();
    const std::uint64_t entries = with_table ? table.size() : 0;
    const std::uint64_t table_bytes = 4 * entries;
    const std::uint64_t info = kInfoHeaderSize + (picture.has_bitfields() ? kMaskBlockSize : 0);
    const std::uint64_t offset = kFileHeaderSize + info + table_bytes;
    const std::uint64_t image = std::uint64_t{picture.stride()} * static_cast<std::uint64_t>(picture.height());
    // The file-size field has 32 bits: a file of 4 GiB or more says 0xFFFFFFFF rather than a
    // wrapped value (readers take the size from the header, not from this field).
    const auto field = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(offset));
    out.push_back('B');
    out.push_back('M');
    put_u32(out, field(offset + image));
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, field(offset));

    put_u32(out, kInfoHeaderSize);
    put_i32(out, picture.width());
    put_i32(out, fields.top_down ? -picture.height() : picture.height());
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint32_t>(picture.bits()));
    put_u32(out, picture.has_bitfields() ? kCompressionBitFields : kCompressionRgb);
    // The image size is that of the rows as written; 0 (the rows' size follows from the header)
    // when it does not fit the field, so no reader stops at a clamped size.
    put_u32(out, image > UINT32_MAX ? 0u : static_cast<std::uint32_t>(image));
    // A painted picture keeps the resolution it was loaded with: its pixels still have that size.
    put_i32(out, fields.x_pels_per_meter);
    put_i32(out, fields.y_pels_per_meter);
    put_u32(out, field(entries));
    put_u32(out, painted ? 0 : fields.colours_important);

    if (picture.has_bitfields()) {
        put_u32(out, picture.masks().red);
        put_u32(out, picture.masks().green);
        put_u32(out, picture.masks().blue);
    }
    if (with_table) {
        // Blue, green, red, then the reserved byte the table was read with (kept in the top byte).
        for (const TColor c : table) {
            out.push_back(static_cast<std::uint8_t>(c >> 16));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 24));
        }
    }
    return out;
}

void write_picture(const Picture& picture, const ByteSink& sink)
{
    // A compressed file is written back as it was read until the picture is painted.
    if (!picture.painted() && !picture.original_file().empty()) {
        sink(picture.original_file().data(), picture.original_file().size());
        return;
    }
    if (picture.empty()) {
        return;
    }
    const std::vector<std::uint8_t> head = headers(picture);
    sink(head.data(), head.size());

    // Rows go out in chunks of about 1 MiB (at least one row): the file is never built whole.
    const std::size_t stride = picture.stride();
    const std::int32_t rows = picture.height();
    const std::size_t rows_per_chunk =
        std::clamp<std::size_t>(kChunkSize / stride, 1, static_cast<std::size_t>(rows));
    std::vector<std::uint8_t> chunk(rows_per_chunk * stride);
    const bool top_down = picture.file_fields().top_down;
    std::size_t filled = 0;
    for (std::int32_t i = 0; i < rows; ++i) {
        put_row(picture, top_down ? i : rows - 1 - i, chunk.data() + filled);
        filled += stride;
        if (filled == chunk.size()) {
            sink(chunk.data(), filled);
            filled = 0;
        }
    }
    if (filled > 0) {
        sink(chunk.data(), filled);
    }
}

}  // namespace

void write_bmp(const Picture& picture, const ByteSink& sink) { write_picture(picture, sink); }

void write_bmp(const Picture& picture, std::ostream& out)
{
    write_to_stream([&picture](const ByteSink& sink) { write_picture(picture, sink); }, out);
}

void save_bmp_file(const Picture& picture, const std::string& path, NonRegularFiles non_regular)
{
    SaveRules rules;
    rules.non_regular = non_regular;
    // As a shell's ">" writes it, where the file may be written but not replaced.
    rules.in_place_fallback = true;
    save_file(path, [&picture](const ByteSink& sink) { write_picture(picture, sink); }, rules);
}

}  // namespace vospera
