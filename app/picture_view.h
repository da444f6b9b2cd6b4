// The picture control: a holder's picture shown unscaled at its top-left corner.
#pragma once

#include <QImage>
#include <QWidget>

#include "picture_holder.h"

namespace vospera {

// A picture control (TImage): shows its holder's picture unscaled at its top-left corner and is
// as large as the holder says (AutoSize). It keeps no copy of the picture: every paint converts just
// the exposed part, whole rows at a time for 24- and 32-bit pictures, so a large picture is not
// held twice.
class PictureView final : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(const PictureHolder& holder, QWidget* parent = nullptr);

    // Takes the holder's current size; call after the holder's picture was replaced.
    void follow_holder();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PictureHolder& holder_;
    QImage frame_;  // the last exposed area as screen pixels, reused by the next paint
};

}  // namespace vospera
