// The stripe transform: field texts and a source picture in, the display picture painted.
#pragma once

#include <cstdint>
#include <string>

#include "picture.h"
#include "colour_scheme.h"

namespace vospera {

// The texts of the parameter fields, as typed, named by what they hold; the window maps its
// fields onto them. The initial texts are the window's.
struct FieldTexts {
    std::string period = "10";            // t: height of a row of cells
    std::string gap = "0";                // lt: height of a gap band
    std::string background_red = "255";   // rr
    std::string background_green = "255"; // gg
    std::string background_blue = "255";  // bb
    std::string colour_width = "5";       // cw: width of one stripe
};

// One run of a stripe transform: samples `source`, repaints `display`. `w` and `h` are the display
// holder's size. Throws Error (conversion or division by zero); what was painted before the
// failure stays painted, as the run order decides.
//
// `source` and `display` may be one and the same picture: the result is then the one a separate
// copy of the source would give, so a caller that needs the striped picture only needs one buffer.
// (Each band of cells reads only the rows it paints, and is summed whole before it is painted; the
// gap bands are painted last.)
void stripe_transform(Scheme scheme, const FieldTexts& fields, std::int32_t w, std::int32_t h,
                      const Picture& source, Picture& display);

}  // namespace vospera
