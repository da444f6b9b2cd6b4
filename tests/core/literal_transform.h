/*
 * Reads the background, period, gap and colour width fields with StrToInt and fills the display
 * with the background. Then, for each band of t rows and each pair of cw-wide stripe columns, it
 * sums all 2·cw·t source samples, reduces the sums to one primary and one mixed average, and
 * paints the pair as vertical runs. Gap rows in the background colour are drawn last, over the
 * stripes. Positions are computed in unsigned 32-bit arithmetic and reinterpreted as signed, so
 * overflowing fields wrap rather than fault.
 */
#pragma once

// A plain, literal transcription of the stripe run: every sample through the pixel read, every
// stripe column as a vertical run, every gap row as a horizontal run, the averages in long double
// (the 64-bit-significand extended format on x86-64) or, elsewhere, through the extended
// operations. It is slow on purpose and serves as the oracle for the real transform.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "canvas.h"
#include "error.h"
#include "picture.h"
#include "colour_scheme.h"
#include "extended_rounding.h"
#include "int_conversion.h"
#include "stripe_transform.h"

namespace vospera::testing {

// Reinterprets the 32-bit pattern as signed, so coordinates and sums formed in unsigned arithmetic
// wrap modulo 2^32 instead of overflowing.
inline std::int32_t wrapped(std::uint32_t v) { return static_cast<std::int32_t>(v); }

#if LDBL_MANT_DIG == 64
// True when long double carries a 64-bit significand; only then are the averages computed here
// directly, otherwise they come from the extended-rounding helpers.
inline constexpr bool kLongDoubleIsExtended = true;
#else
inline constexpr bool kLongDoubleIsExtended = false;
#endif

// Round(x) of the extended value: nearest, halves to even (the default rounding mode).
inline std::int32_t round_ld(long double x) { return static_cast<std::int32_t>(std::nearbyint(x)); }

inline std::int32_t literal_mixed(std::int32_t a, std::int32_t b, std::int32_t t, std::int32_t cw)
{
    if constexpr (kLongDoubleIsExtended) {
        // Each sum is divided by t, then by 2, then by cw, as three separate roundings in that
        // order rather than one division by their product; e.g. a = 300, b = 500, t = 10, cw = 5
        // gives qa = 3, qb = 5 and a result of 4.
        const long double qa = static_cast<long double>(a) / t / 2 / cw;
        const long double qb = static_cast<long double>(b) / t / 2 / cw;
        return round_ld((qa + qb) / 2);
    } else {
        return mixed_average_extended(a, b, t, cw);
    }
}

inline std::int32_t literal_primary(std::int32_t sum, std::int32_t t, std::int32_t cw)
{
    if constexpr (kLongDoubleIsExtended) {
        // 2·t·cw is the number of samples summed; e.g. sum = 2550, t = 5, cw = 1 gives 255.
        return round_ld(static_cast<long double>(sum) / t / 2 / cw);
    } else {
        return primary_average(sum, t, cw);
    }
}

inline void literal_transform(Scheme scheme, const FieldTexts& f, std::int32_t w, std::int32_t h,
                              const Picture& source, Picture& display)
{
    const std::int32_t rr = StrToInt(f.background_red);
    const std::int32_t gg = StrToInt(f.background_green);
    const std::int32_t bb = StrToInt(f.background_blue);
    // Red goes in the low byte, green next and blue above. The arithmetic is unsigned, so a field
    // outside 0 to 255 carries into the next byte rather than overflowing.
    const std::uint32_t colour = static_cast<std::uint32_t>(rr) + 256u * static_cast<std::uint32_t>(gg) +
                                 65536u * static_cast<std::uint32_t>(bb);
    Canvas canvas(display);
    canvas.set_brush_color(colour);
    canvas.set_pen_color(colour);
    canvas.rectangle(0, 0, w, h);

    const std::int32_t t = StrToInt(f.period);
    const std::int32_t lt = StrToInt(f.gap);
    // Half the gap, with halves going to even: lt = 3 gives 2 and lt = 5 also gives 2.
    const std::int32_t hlt = round_ld(static_cast<long double>(lt) / 2);
    const std::int32_t cw = StrToInt(f.colour_width);
    // This is checked before h / t. The colour width is checked later, inside the band loop, so it
    // fails only if at least one band runs.
    if (t == 0) {
        throw Error(Error::Kind::division_by_zero, kDivisionByZeroMessage);
    }
    // The loops run to n and last inclusive, so a partial band at the bottom and a partial stripe
    // pair at the right are included.
    const std::int32_t n = h / t;
    const auto ut = static_cast<std::uint32_t>(t);
    const auto ucw = static_cast<std::uint32_t>(cw);
    const bool cmy = scheme_info(scheme).subtractive;

    for (std::int32_t k = 0; k <= n; ++k) {
        // Doubled in unsigned arithmetic; a width whose double wraps to zero, such as -2147483648,
        // is treated as zero.
        const std::int32_t two_cw = wrapped(2u * ucw);
        if (two_cw == 0) {
            throw Error(Error::Kind::division_by_zero, kDivisionByZeroMessage);
        }
        const std::int32_t last = w / two_cw;
        const auto uk = static_cast<std::uint32_t>(k);
        for (std::int32_t i = 0; i <= last; ++i) {
            const auto ui = static_cast<std::uint32_t>(i);
            std::uint32_t sum_r = 0, sum_g = 0, sum_b = 0;
            // Samples past the picture read as all ones, so each contributes 255 to every channel
            // sum.
            for (std::uint32_t stripe = 0; stripe < 2; ++stripe) {
                for (std::int32_t ic = 0; ic < cw; ++ic) {
                    for (std::int32_t j = 0; j < t; ++j) {
                        const std::int32_t x = wrapped(2u * ucw * ui + stripe * ucw + static_cast<std::uint32_t>(ic));
                        const std::int32_t y = wrapped(uk * ut + static_cast<std::uint32_t>(j));
                        const TColor c = source.pixel(x, y);
                        sum_r += c & 0xFFu;
                        sum_g += (c >> 8) & 0xFFu;
                        sum_b += (c >> 16) & 0xFFu;
                    }
                }
            }
            // Reinterpreted as signed before averaging, so a sum past 2^31 goes in as a negative
            // value.
            const auto sr = static_cast<std::int32_t>(sum_r);
            const auto sg = static_cast<std::int32_t>(sum_g);
            const auto sb = static_cast<std::int32_t>(sum_b);
            const auto ave_r = static_cast<std::uint32_t>(literal_primary(sr, t, cw));
            const auto ave_g = static_cast<std::uint32_t>(literal_primary(sg, t, cw));
            const auto ave_b = static_cast<std::uint32_t>(literal_primary(sb, t, cw));
            std::uint32_t left = 0, right = 0;
            // Each scheme puts the primary average in one channel of one stripe and the mixed
            // average of the other two channels into both of those channels of the other stripe.
            // Multiplying by 65792, 65537 or 257 copies a byte into green and blue, red and blue,
            // or red and green. The subtractive schemes also set the unused channels to 255.
            switch (scheme) {
            case Scheme::rc_rgb: {
                const auto c = static_cast<std::uint32_t>(literal_mixed(sg, sb, t, cw));
                left = ave_r;
                right = c * 65792u;
                break;
            }
            case Scheme::rc_cmy: {
                const auto c = static_cast<std::uint32_t>(literal_mixed(sg, sb, t, cw));
                left = c * 65792u + 0xFFu;
                right = ave_r + 0xFFFF00u;
                break;
            }
            case Scheme::gm_rgb: {
                const auto m = static_cast<std::uint32_t>(literal_mixed(sr, sb, t, cw));
                left = ave_g * 256u;
                right = m * 65537u;
                break;
            }
            case Scheme::gm_cmy: {
                const auto m = static_cast<std::uint32_t>(literal_mixed(sr, sb, t, cw));
                left = m * 65537u + 0xFF00u;
                right = ave_g * 256u + 0xFF00FFu;
                break;
            }
            case Scheme::by_rgb: {
                const auto yy = static_cast<std::uint32_t>(literal_mixed(sr, sg, t, cw));
                left = ave_b * 65536u;
                right = yy * 257u;
                break;
            }
            case Scheme::by_cmy: {
                const auto yy = static_cast<std::uint32_t>(literal_mixed(sr, sg, t, cw));
                left = yy * 257u + 0xFF0000u;
                right = ave_b * 65536u + 0xFFFFu;
                break;
            }
            }
            // Each column is one vertical run from the band's top row to k·t + t, which the canvas
            // excludes, so a band covers exactly t rows.
            const auto paint_stripe = [&](std::uint32_t stripe, std::uint32_t stripe_colour) {
                canvas.set_pen_color(stripe_colour);
                for (std::int32_t ic = 0; ic < cw; ++ic) {
                    const std::int32_t x = wrapped(2u * ucw * ui + stripe * ucw + static_cast<std::uint32_t>(ic));
                    canvas.move_to(x, wrapped(uk * ut));
                    canvas.line_to(x, wrapped(uk * ut + ut));
                }
            };
            // Where the two stripes' runs reach the same pixels, the one painted second wins, so
            // the order follows the scheme's kind.
            if (cmy) {
                paint_stripe(1, right);
                paint_stripe(0, left);
            } else {
                paint_stripe(0, left);
                paint_stripe(1, right);
            }
        }
    }

    canvas.set_pen_color(colour);
    // Additive schemes draw one boundary more than subtractive ones: n + 2 gap bands against n +
    // 1.
    const std::int32_t last_boundary = cmy ? n : n + 1;
    for (std::int32_t k = 0; k <= last_boundary; ++k) {
        for (std::int32_t j = 0; j < lt; ++j) {
            // Each gap of lt rows starts hlt rows above the boundary k·t; e.g. t = 10, lt = 3, hlt
            // = 2 paints rows 8, 9 and 10 for k = 1.
            const std::int32_t y = wrapped(static_cast<std::uint32_t>(k) * ut - static_cast<std::uint32_t>(hlt) +
                                           static_cast<std::uint32_t>(j));
            canvas.move_to(0, y);
            canvas.line_to(w, y);
        }
    }
}

}  // namespace vospera::testing
