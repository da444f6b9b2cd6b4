// The ICC profile of a colour stated by numbers, as a HEIF file's nclx colour states it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vospera {

// An ICC profile made for a picture, and the name it is written under.
struct MadeProfile {
    std::vector<std::uint8_t> bytes;
    std::string name;
};

// The ICC profile (version 4, display class, matrix and tone curves, D50-adapted as ICC asks) of
// the colour the code points `primaries` and `transfer` state (ITU-T H.273, as a HEIF file's nclx
// colour gives them), named after them, e.g. "Display P3 (from HEIF colour information)".
// Empty (no profile) for sRGB itself (primaries 1 with transfer 13, the unspecified value 2
// standing for either), which an output without a profile already means; and for what a matrix
// and tone curves cannot state exactly: the PQ and HLG transfers, the logarithmic and extended
// ones, and every reserved or unknown code point. The same numbers always give the same bytes.
MadeProfile profile_for_nclx(int primaries, int transfer);

}  // namespace vospera
