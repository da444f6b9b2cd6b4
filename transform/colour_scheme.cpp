// The scheme table: each scheme's caption, batch name and colour pair.
#include "colour_scheme.h"

#include <cstddef>

namespace vospera {

const SchemeTable& scheme_table()
{
    // Rows follow the order of the Scheme enum; each RGB scheme is followed by its CMY variant
    // with the same channels, differing only in subtractive.
    static const SchemeTable table = {{
        {Scheme::rc_rgb, "transform to RC (RGB)", "rc-rgb", Channel::red, Channel::green, Channel::blue, false},
        {Scheme::rc_cmy, "transform to RC (CMY)", "rc-cmy", Channel::red, Channel::green, Channel::blue, true},
        {Scheme::gm_rgb, "transform to GM (RGB)", "gm-rgb", Channel::green, Channel::red, Channel::blue, false},
        {Scheme::gm_cmy, "transform to GM (CMY)", "gm-cmy", Channel::green, Channel::red, Channel::blue, true},
        {Scheme::by_rgb, "transform to BY (RGB)", "by-rgb", Channel::blue, Channel::red, Channel::green, false},
        {Scheme::by_cmy, "transform to BY (CMY)", "by-cmy", Channel::blue, Channel::red, Channel::green, true},
    }};
    return table;
}

// The enum's value is the row index, so reordering Scheme or the table without the other gives the
// wrong row.
const SchemeInfo& scheme_info(Scheme scheme) { return scheme_table()[static_cast<std::size_t>(scheme)]; }

}  // namespace vospera
