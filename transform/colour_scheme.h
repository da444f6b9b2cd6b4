// The six colour schemes and their table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vospera {

// The six colour schemes, in the order of the scheme table (one per transform button).
enum class Scheme { rc_rgb, rc_cmy, gm_rgb, gm_cmy, by_rgb, by_cmy };

// Which channel a term of the table refers to.
enum class Channel { red, green, blue };

// One row of the scheme table. A stripe colour is built per channel from the primary average, the
// mixed average or a constant.
struct SchemeInfo {
    Scheme scheme;
    std::string_view caption;     // button caption
    std::string_view cli_name;    // name in the batch tool, e.g. "rc-rgb"
    Channel primary;              // aveR, aveG or aveB
    Channel mixed_a;              // the two quotients whose mean is the mixed average
    Channel mixed_b;
    bool subtractive;             // CMY: other channels 255, right stripe first, gaps 0 … n
};

using SchemeTable = std::array<SchemeInfo, 6>;

const SchemeTable& scheme_table();
const SchemeInfo& scheme_info(Scheme scheme);

}  // namespace vospera
