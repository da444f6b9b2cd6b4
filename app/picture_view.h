#pragma once

#include <QWidget>

#include "picture/picture_holder.h"

namespace vospera {

// A picture control (TImage): shows its holder's picture unscaled at its top-left corner and is
// as large as the holder says (AutoSize). It keeps no pixels of its own: every paint converts just
// the exposed part of the picture, so a large picture is not held twice.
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
};

}  // namespace vospera
