#pragma once

#include <cstdint>
#include <string>

#include "picture/picture.h"
#include "transform/colour_scheme.h"

namespace vospera {

// The texts of the parameter fields, as typed.
struct FieldTexts {
    std::string Edit1 = "10";   // t, period
    std::string Edit2 = "0";    // lt, gap
    std::string Edit4 = "255";  // rr, background red
    std::string Edit5 = "255";  // gg, background green
    std::string Edit6 = "255";  // bb, background blue
    std::string Edit7 = "5";    // cw, colour width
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
