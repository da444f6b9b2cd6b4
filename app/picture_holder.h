// The window's two picture holders: the display picture shown and the source picture sampled.
#pragma once

#include <cstdint>

#include "picture.h"

namespace vospera {

// A picture control's model: it owns its picture and has a size of its own. With AutoSize the
// control takes the size of every picture whose width and height are both above 0; an empty
// picture leaves the size as it was. The transforms take w and h from here.
class PictureHolder {
public:
    PictureHolder(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}

    const Picture& picture() const noexcept { return picture_; }
    Picture& picture() noexcept { return picture_; }
    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }

    // Every transfer copies the picture as a value: the two may share their pixels' storage until
    // one of them is painted, but painting either never changes the other (see Picture).
    void assign(const Picture& picture);
    // A picture nobody else holds (one just read from a file) is taken over instead.
    void assign(Picture&& picture);

private:
    Picture picture_;
    std::int32_t width_;
    std::int32_t height_;
};

// The two pictures of the window: the display picture (shown, repainted by every transform) and
// the hidden source picture every transform samples.
class DisplayAndSource {
public:
    DisplayAndSource();

    PictureHolder& display() noexcept { return display_; }    // Image1
    PictureHolder& source() noexcept { return source_; }      // Image2
    const PictureHolder& display() const noexcept { return display_; }
    const PictureHolder& source() const noexcept { return source_; }

    // Window creation: the source picture becomes a copy of the display picture (the sample).
    void take_sample() { source_.assign(display_.picture()); }
    // Revert: the display picture becomes a copy of the source picture, at its size.
    void revert() { display_.assign(source_.picture()); }
    // End of a load command, whether or not a file was chosen.
    void adopt_display() { source_.assign(display_.picture()); }
    // Gives the display picture pixel storage of its own, a copy of the pixels it shares with the
    // source picture (after a load or a revert), so that the next transform paints into memory
    // already in place instead of meeting fresh pages. Nothing the user sees changes: the pixels
    // are the same, and a transform would take this memory anyway. Throws the memory error.
    void prepare_display_storage();

private:
    PictureHolder display_;
    PictureHolder source_;
};

}  // namespace vospera
