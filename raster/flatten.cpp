// Rows with alpha laid on the flatten colour.
#include "flatten.h"

namespace vospera {

// Each pixel reads four bytes and writes three, swapping to blue, green, red order. For example,
// v=0, a=128, f=255 gives (0 + 255·127 + 127) / 255 = 127.
void flatten_rgba_row(const std::uint8_t* rgba, std::uint8_t* bgr, std::size_t width, TColor flatten,
                      bool premultiplied)
{
    const std::uint32_t fr = red_of(flatten);
    const std::uint32_t fg = green_of(flatten);
    const std::uint32_t fb = blue_of(flatten);
    for (std::size_t x = 0; x < width; ++x, rgba += 4, bgr += 3) {
        const std::uint32_t a = rgba[3];
        // The opaque shortcut gives the same bytes the formulas would, since (255·v + 127) / 255
        // is v.
        if (a == 255) {
            bgr[0] = rgba[2];
            bgr[1] = rgba[1];
            bgr[2] = rgba[0];
        } else if (premultiplied) {
            bgr[0] = flatten8_premultiplied(rgba[2], a, fb);
            bgr[1] = flatten8_premultiplied(rgba[1], a, fg);
            bgr[2] = flatten8_premultiplied(rgba[0], a, fr);
        } else {
            bgr[0] = flatten8(rgba[2], a, fb);
            bgr[1] = flatten8(rgba[1], a, fg);
            bgr[2] = flatten8(rgba[0], a, fr);
        }
    }
}

}  // namespace vospera
