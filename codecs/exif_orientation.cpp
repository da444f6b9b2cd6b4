// Photographs from cameras and phones are often stored sideways with an EXIF orientation tag that
// tells viewers how to turn them. Only that one tag is wanted, so it is read here by a few bounded
// lines rather than by a general EXIF library, whose maker-note and thumbnail parsing is far more
// code exposed to hostile files than this one number needs (fuzz/exif_orientation_fuzz.cpp).
#include "exif_orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vospera {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kEntrySize = 12;

struct TiffReader {
    const std::uint8_t* data;
    std::size_t size;
    bool big_endian;

    std::uint16_t u16(std::size_t at) const
    {
        return big_endian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                          : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(std::size_t at) const
    {
        return big_endian ? std::uint32_t{u16(at)} << 16 | u16(at + 2) : std::uint32_t{u16(at + 2)} << 16 | u16(at);
    }
};

}  // namespace

int exif_orientation(const std::uint8_t* data, std::size_t size)
{
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) {
        return 1;
    }
    TiffReader tiff{data, size, false};
    if (std::memcmp(data, "II*\0", 4) == 0) {
        tiff.big_endian = false;
    } else if (std::memcmp(data, "MM\0*", 4) == 0) {
        tiff.big_endian = true;
    } else {
        return 1;
    }
    const std::uint32_t directory = tiff.u32(4);
    if (directory > size - 2) {
        return 1;
    }
    const std::size_t entries = tiff.u16(directory);
    const std::size_t first = directory + 2;
    // The entries that lie wholly inside the block; a count beyond its end reads no further.
    const std::size_t present = std::min(entries, (size - first) / kEntrySize);
    for (std::size_t i = 0; i < present; ++i) {
        const std::size_t entry = first + i * kEntrySize;
        if (tiff.u16(entry) != kOrientationTag) {
            continue;
        }
        if (tiff.u16(entry + 2) != kTypeShort || tiff.u32(entry + 4) == 0) {
            return 1;
        }
        const std::uint16_t value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

Picture upright(Picture picture, int orientation)
{
    if (orientation < 2 || orientation > 8 || picture.empty() || picture.bits() != 24) {
        return picture;
    }
    const std::int32_t w = picture.width();
    const std::int32_t h = picture.height();
    const bool swapped = orientation >= 5;
    const std::int32_t out_w = swapped ? h : w;
    const std::int32_t out_h = swapped ? w : h;
    Picture out = Picture::for_overwrite(out_w, out_h, 24);
    FileFields fields = picture.file_fields();
    if (swapped) {
        std::swap(fields.x_pels_per_meter, fields.y_pels_per_meter);
    }
    fields.top_down = false;
    fields.image_size = 0;
    out.file_fields() = fields;
    // Each output pixel (x, y) comes from the stored pixel (sx, sy) = origin + x·dx + y·dy.
    struct Walk {
        std::int64_t sx0, sy0, dx_x, dx_y, dy_x, dy_y;
    };
    const Walk walk = [&]() -> Walk {
        switch (orientation) {
        case 2: return {w - 1, 0, -1, 0, 0, 1};          // mirrored left to right
        case 3: return {w - 1, h - 1, -1, 0, 0, -1};     // turned half round
        case 4: return {0, h - 1, 1, 0, 0, -1};          // mirrored top to bottom
        case 5: return {0, 0, 0, 1, 1, 0};               // mirrored along the main diagonal
        case 6: return {0, h - 1, 0, -1, 1, 0};          // turned a quarter clockwise
        case 7: return {w - 1, h - 1, 0, -1, -1, 0};     // mirrored along the other diagonal
        default: return {w - 1, 0, 0, 1, -1, 0};         // 8: a quarter anticlockwise
        }
    }();
    // Rows lie one after another, so a stored pixel is an offset from the first row.
    const std::uint8_t* base = std::as_const(picture).row(0);
    const auto stride = static_cast<std::int64_t>(picture.stride());
    const std::int64_t step = walk.dx_x * 3 + walk.dx_y * stride;
    for (std::int32_t y = 0; y < out_h; ++y) {
        std::int64_t from = (walk.sy0 + y * walk.dy_y) * stride + 3 * (walk.sx0 + y * walk.dy_x);
        std::uint8_t* to = out.row(y);
        for (std::int32_t x = 0; x < out_w; ++x, to += 3, from += step) {
            to[0] = base[from];
            to[1] = base[from + 1];
            to[2] = base[from + 2];
        }
        std::memset(to, 0, out.stride() - 3 * static_cast<std::size_t>(out_w));
    }
    return out;
}

}  // namespace vospera
