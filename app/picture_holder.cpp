// The window's display and source holders, with the places and sizes of the form.
#include "picture_holder.h"

#include <utility>

namespace vospera {

void PictureHolder::assign(const Picture& picture) { assign(Picture(picture)); }

void PictureHolder::assign(Picture&& picture)
{
    picture_ = std::move(picture);
    if (picture_.width() > 0 && picture_.height() > 0) {
        width_ = picture_.width();
        height_ = picture_.height();
    }
}

void DisplayAndSource::prepare_display_storage()
{
    if (display_.picture().shares_pixels_with(source_.picture())) {
        display_.picture().unshare();
    }
}

// The places and sizes the window definition gives Image1 and Image2; Image1 takes the sample's
// size as soon as the sample is put into it.
DisplayAndSource::DisplayAndSource() : display_(510, 637), source_(105, 105) {}

}  // namespace vospera
