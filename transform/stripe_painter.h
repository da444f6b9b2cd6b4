// Paints the stripes and gap bands of one run, band by band.
#pragma once

#include <cstdint>

#include "picture.h"
#include "colour_scheme.h"

namespace vospera {

// The 32-bit two's-complement value of v: coordinates and sums wrap exactly like this.
inline std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// The converted fields of one run and the two integer divisions made from them.
struct Parameters {
    std::int32_t t = 0;       // period: rows of a band of cells
    std::int32_t lt = 0;      // gap: rows of a gap band
    std::int32_t hlt = 0;     // Round(lt ÷ 2): rows a gap band starts above its boundary
    std::int32_t cw = 0;      // colour width: columns of one stripe
    std::int32_t n = 0;       // h div t: the last band of cells
    std::int32_t two_cw = 0;  // 2·cw in 32 bits (wraps for |cw| ≥ 2^30)
};

// Gives `display` pixel storage that no other picture holds before a run with holder size `w` × `h`
// paints it: uncopied where the run paints every pixel of it, else copied. Throws the memory error
// and leaves `display` as it was when the storage cannot be had.
void own_display_storage(std::int32_t w, std::int32_t h, const Picture& source, Picture& display);

// Paints the cells, stripes and gap bands of one run into `display`, sampling `source` (which may
// be `display` itself), with the result the literal loops give: the background fill, every cell's
// two stripes, the gap bands over them. `w` and `h` are the display holder's size;
// `stored_background` is the background colour as `display` stores it. All the working memory is
// taken first, then the display's own storage (own_display_storage): a run whose memory runs out
// leaves `display` as it was.
void paint_stripes(const SchemeInfo& scheme, const Parameters& params, std::int32_t w, std::int32_t h,
                   const Picture& source, Picture& display, std::uint32_t stored_background);

}  // namespace vospera
