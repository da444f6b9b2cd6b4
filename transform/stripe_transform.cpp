// The stripe transform: field conversions in their order, then the painter.
#include "stripe_transform.h"

#include <algorithm>
#include <stdexcept>

#include "error.h"
#include "extended_rounding.h"
#include "int_conversion.h"
#include "stripe_painter.h"

// The run's outer steps: the field conversions in their order, the failures they decide, and the
// background fill a failure leaves behind. The painting itself is the stripe painter's
// (stripe_painter.cpp opens with an overview of how it works).

namespace vospera {

namespace {

// Converts the period, gap and colour width and makes the two integer divisions, failing as a run fails.
Parameters convert_parameters(const FieldTexts& fields, std::int32_t h)
{
    Parameters p;
    p.t = StrToInt(fields.period);
    p.lt = StrToInt(fields.gap);
    p.hlt = round_half(p.lt);
    p.cw = StrToInt(fields.colour_width);
    if (p.t == 0) {
        throw Error(Error::Kind::division_by_zero, Message{MessageId::division_by_zero});
    }
    p.n = h / p.t;
    p.two_cw = wrap32(std::int64_t{2} * p.cw);
    // The last column is computed at the start of every row of cells, so a doubled colour width
    // of 0 fails as soon as there is one row.
    if (p.n >= 0 && p.two_cw == 0) {
        throw Error(Error::Kind::division_by_zero, Message{MessageId::division_by_zero});
    }
    return p;
}

}  // namespace

void stripe_transform(Scheme scheme, const FieldTexts& fields, std::int32_t w, std::int32_t h,
                      const Picture& source, Picture& display)
{
    // A holder's size is a picture's, never negative.
    if (w < 0 || h < 0) {
        throw std::invalid_argument("stripe_transform: negative holder size");
    }
    const SchemeInfo& info = scheme_info(scheme);

    const std::int32_t rr = StrToInt(fields.background_red);
    const std::int32_t gg = StrToInt(fields.background_green);
    const std::int32_t bb = StrToInt(fields.background_blue);
    const TColor background =
        static_cast<std::uint32_t>(rr) + 256u * static_cast<std::uint32_t>(gg) + 65536u * static_cast<std::uint32_t>(bb);
    const std::uint32_t stored_background = display.encode(background);

    // From here on the run paints at least the background over the holder's rectangle.
    Parameters p;
    try {
        p = convert_parameters(fields, h);
    } catch (const Error&) {
        // The background fill comes before these conversions, so a failure leaves it behind.
        own_display_storage(w, h, source, display);
        display.mark_painted();
        const std::int32_t rows = std::min(h, display.height());
        for (std::int32_t y = 0; y < rows; ++y) {
            display.fill_span(y, 0, w, stored_background);
        }
        throw;
    }
    paint_stripes(info, p, w, h, source, display, stored_background);
}

}  // namespace vospera
