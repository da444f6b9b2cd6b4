// Turning and mirroring a 24-bit picture into one of the eight orientations.
#include "upright.h"

#include <cstring>
#include <utility>

namespace vospera {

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
