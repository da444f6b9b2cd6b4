#include "app/picture_view.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <vector>

namespace vospera {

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
        QImage image(area.size(), QImage::Format_RGB32);
        words.resize(static_cast<std::size_t>(area.width()));
        for (int row = 0; row < area.height(); ++row) {
            picture.decode_row(area.top() + row, area.left(), area.left() + area.width(), words.data());
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int x = 0; x < area.width(); ++x) {
                const TColor word = words[static_cast<std::size_t>(x)];
                line[x] = qRgb(static_cast<int>(red_of(word)), static_cast<int>(green_of(word)),
                               static_cast<int>(blue_of(word)));
            }
        }
        painter.drawImage(area.topLeft(), image);
    }
}

}  // namespace vospera
