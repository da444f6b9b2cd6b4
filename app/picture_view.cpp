// Draws a holder's picture on screen, converting only the rows being painted.
#include "picture_view.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <vector>

namespace vospera {

namespace {

// Pixels x0 … x1−1 of row y as screen pixels (0xFFRRGGBB). 24- and 32-bit rows are converted
// straight from their bytes, blue, green, red (and an unused fourth byte); the other depths go
// through the colour words.
void convert_row(const Picture& picture, std::int32_t y, std::int32_t x0, std::int32_t x1, QRgb* out,
                 std::vector<TColor>& words)
{
    const std::size_t count = static_cast<std::size_t>(x1 - x0);
    if (picture.bits() == 24) {
        const std::uint8_t* p = picture.row(y) + 3 * static_cast<std::size_t>(x0);
        for (std::size_t x = 0; x < count; ++x, p += 3) {
            out[x] = 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        }
        return;
    }
    if (picture.bits() == 32 && !picture.has_bitfields()) {
        const std::uint8_t* p = picture.row(y) + 4 * static_cast<std::size_t>(x0);
        for (std::size_t x = 0; x < count; ++x, p += 4) {
            out[x] = 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        }
        return;
    }
    words.resize(count);
    picture.decode_row(y, x0, x1, words.data());
    for (std::size_t x = 0; x < count; ++x) {
        const TColor word = words[x];
        out[x] = qRgb(static_cast<int>(red_of(word)), static_cast<int>(green_of(word)), static_cast<int>(blue_of(word)));
    }
}

}  // namespace

PictureView::PictureView(const PictureHolder& holder, QWidget* parent) : QWidget(parent), holder_(holder)
{
    // Only pixels inside the picture are painted; where the control is larger (after an empty
    // picture was loaded) the window's background shows through.
    follow_holder();
}

void PictureView::follow_holder()
{
    resize(holder_.width(), holder_.height());
    update();
}

void PictureView::paintEvent(QPaintEvent* event)
{
    const Picture& picture = holder_.picture();
    const QRect bounds(0, 0, picture.width(), picture.height());
    QPainter painter(this);
    std::vector<TColor> words;
    for (const QRect& exposed : event->region()) {
        const QRect area = exposed.intersected(bounds);
        if (area.isEmpty()) {
            continue;
        }
        // The screen image is kept between paints: a repaint of the same size reuses its memory
        // instead of mapping fresh pages.
        if (frame_.width() < area.width() || frame_.height() < area.height()) {
            frame_ = QImage(area.size().expandedTo(frame_.size()), QImage::Format_RGB32);
        }
        for (int row = 0; row < area.height(); ++row) {
            convert_row(picture, area.top() + row, area.left(), area.left() + area.width(),
                        reinterpret_cast<QRgb*>(frame_.scanLine(row)), words);
        }
        painter.drawImage(area.topLeft(), frame_, QRect(QPoint(0, 0), area.size()));
    }
}

}  // namespace vospera
