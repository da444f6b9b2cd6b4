#pragma once

// The pen-and-brush drawing of the literal loops: a pen colour, a brush colour and a pen position
// over a picture, with lines and rectangles. The literal transcription of the stripe run draws
// with it, and tests use it to paint fixtures; the program itself paints spans and rows.

#include <algorithm>
#include <cstdint>

#include "picture.h"

namespace vospera::testing {

class Canvas {
public:
    // Draws on `picture`, which must outlive the canvas. The drawing state starts as pen 0, brush
    // 0xFFFFFF, pen position (0, 0).
    explicit Canvas(Picture& picture) noexcept : picture_(picture) {}

    TColor pen_color() const noexcept { return pen_color_; }
    TColor brush_color() const noexcept { return brush_color_; }
    void set_pen_color(TColor color) noexcept { pen_color_ = color; }
    void set_brush_color(TColor color) noexcept { brush_color_ = color; }
    std::int32_t pen_x() const noexcept { return pen_x_; }
    std::int32_t pen_y() const noexcept { return pen_y_; }
    void move_to(std::int32_t x, std::int32_t y) noexcept
    {
        pen_x_ = x;
        pen_y_ = y;
    }

    // Paints from the pen position toward (x2, y2), start included, end excluded, then moves the
    // pen there. Pixels outside the picture are skipped.
    void line_to(std::int32_t x2, std::int32_t y2)
    {
        picture_.mark_painted();
        const std::uint32_t stored = picture_.encode(pen_color_);
        const std::int64_t x1 = pen_x_;
        const std::int64_t y1 = pen_y_;
        if (y2 == y1) {
            if (x2 > x1) {
                picture_.fill_span(y1, x1, x2, stored);
            } else if (x2 < x1) {
                picture_.fill_span(y1, std::int64_t{x2} + 1, x1 + 1, stored);
            }
        } else if (x2 == x1) {
            std::int64_t a = y2 > y1 ? y1 : std::int64_t{y2} + 1;
            std::int64_t b = y2 > y1 ? std::int64_t{y2} : y1 + 1;
            if (x1 >= 0 && x1 < picture_.width() && clip(a, b, picture_.height())) {
                for (std::int64_t y = a; y < b; ++y) {
                    picture_.put_stored(picture_.row(static_cast<std::int32_t>(y)), x1, stored);
                }
            }
        } else {
            // Bresenham, end point excluded; the stripe run never draws slanted lines.
            const std::int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
            const std::int64_t dy = y2 > y1 ? y2 - y1 : y1 - y2;
            const std::int64_t sx = x2 > x1 ? 1 : -1;
            const std::int64_t sy = y2 > y1 ? 1 : -1;
            std::int64_t x = x1;
            std::int64_t y = y1;
            std::int64_t err = dx - dy;
            while (x != x2 || y != y2) {
                set_stored(x, y, stored);
                const std::int64_t e2 = 2 * err;
                if (e2 > -dy) {
                    err -= dy;
                    x += sx;
                }
                if (e2 < dx) {
                    err += dx;
                    y += sy;
                }
            }
        }
        pen_x_ = x2;
        pen_y_ = y2;
    }

    // Outline in the pen colour, inside in the brush colour, covering x1 … x2−1 by y1 … y2−1.
    void rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
    {
        picture_.mark_painted();
        const std::int64_t left = std::min(x1, x2);
        const std::int64_t right = std::max(x1, x2);
        const std::int64_t top = std::min(y1, y2);
        const std::int64_t bottom = std::max(y1, y2);
        if (left == right || top == bottom) {
            return;
        }
        const std::uint32_t pen = picture_.encode(pen_color_);
        const std::uint32_t brush = picture_.encode(brush_color_);
        std::int64_t a = top;
        std::int64_t b = bottom;
        if (!clip(a, b, picture_.height())) {
            return;
        }
        for (std::int64_t y = a; y < b; ++y) {
            if (y == top || y == bottom - 1) {
                picture_.fill_span(y, left, right, pen);
            } else {
                set_stored(left, y, pen);
                picture_.fill_span(y, left + 1, right - 1, brush);
                set_stored(right - 1, y, pen);
            }
        }
    }

private:
    // Narrows a … b−1 to 0 … limit−1; false when nothing is left.
    static bool clip(std::int64_t& a, std::int64_t& b, std::int64_t limit)
    {
        a = std::max<std::int64_t>(a, 0);
        b = std::min<std::int64_t>(b, limit);
        return a < b;
    }
    void set_stored(std::int64_t x, std::int64_t y, std::uint32_t stored)
    {
        if (x < 0 || y < 0 || x >= picture_.width() || y >= picture_.height()) {
            return;
        }
        picture_.put_stored(picture_.row(static_cast<std::int32_t>(y)), x, stored);
    }

    Picture& picture_;
    TColor pen_color_ = 0;
    TColor brush_color_ = 0xFFFFFF;
    std::int32_t pen_x_ = 0;
    std::int32_t pen_y_ = 0;
};

}  // namespace vospera::testing
