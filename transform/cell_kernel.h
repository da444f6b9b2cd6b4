// The per-cell step of the painter: summed columns in, two stripes out.
#pragma once

// The cell kernel: turns the summed columns of a band into the colours of its cells and paints
// them into a row. It serves the common case only, cells wholly inside a 24-bit source and a
// 24-bit display with tabulated averages, and does nothing else (see stripe_painter.cpp).

#include <cstddef>
#include <cstdint>
#include <utility>

#include "picture.h"
#include "average_table.h"
#include "colour_scheme.h"

namespace vospera {

// The scheme's two stripe words from the primary and the mixed average, computed as the sums of
// channel × weight in 32-bit arithmetic, so a negative average (from a wrapped sum) gives the same
// word the scheme table's formulas give.
class StripeWords {
public:
    explicit StripeWords(const SchemeInfo& s)
        : primary_weight_(channel_weight(s.primary)),
          complement_weight_(channel_weight(s.mixed_a) + channel_weight(s.mixed_b)),
          subtractive_(s.subtractive)
    {
    }

    // Left and right stripe.
    std::pair<TColor, TColor> operator()(std::int32_t primary, std::int32_t mixed) const
    {
        const std::uint32_t p = static_cast<std::uint32_t>(primary) * primary_weight_;
        const std::uint32_t m = static_cast<std::uint32_t>(mixed) * complement_weight_;
        if (!subtractive_) {
            return {p, m};
        }
        return {255u * primary_weight_ + m, p + 255u * complement_weight_};
    }

private:
    static std::uint32_t channel_weight(Channel c)
    {
        switch (c) {
        case Channel::red: return 1u;
        case Channel::green: return 256u;
        default: return 65536u;
        }
    }

    std::uint32_t primary_weight_;     // the primary channel's place in the word
    std::uint32_t complement_weight_;  // the two channels of the complement together
    bool subtractive_;
};

// Everything the kernel reads, copied into one value it takes by copy: the kernel's byte stores
// into the row may alias any memory the compiler cannot see through, so fields reached through a
// pointer would be reloaded after every pixel, while locals stay in registers.
struct CellKernelInputs {
    const std::int32_t* primary_table;
    std::uint32_t primary_entries;
    const std::int32_t* mixed_table;
    std::int64_t mixed_entries;
    const AverageTable* averages;  // for the sums the tables do not answer
    std::size_t primary_channel;   // index into red, green, blue sums
    std::size_t mixed_channel_a;
    std::size_t mixed_channel_b;
    StripeWords words;
    std::uint32_t outside_sum;  // 255 for every sample of a cell outside the source, per channel
};

// Colours `count` adjacent cells and paints them into `target`. `columns` holds blue, green and red
// per column, each summed down the band's rows, exactly as a 24-bit row stores them; cell i starts
// at column 2·cw·i of both `columns` and `target`. A cell is summed whole before it is painted, so
// `target` may be the very row `columns` points into. kCw > 0 fixes the colour width at compile
// time (the common widths unroll); 0 takes `runtime_cw`.
template <int kCw, typename ColumnSum>
void paint_whole_cells(const CellKernelInputs in, const ColumnSum* columns, std::uint8_t* target, std::int64_t count,
                       std::int64_t runtime_cw)
{
    const std::int64_t cw = kCw > 0 ? kCw : runtime_cw;
    for (std::int64_t i = 0; i < count; ++i) {
        const ColumnSum* p = columns + 6 * i * cw;
        std::uint32_t sum[3] = {in.outside_sum, in.outside_sum, in.outside_sum};  // red, green, blue
        for (std::int64_t x = 0; x < 2 * cw; ++x, p += 3) {
            sum[2] += p[0];
            sum[1] += p[1];
            sum[0] += p[2];
        }
        const std::uint32_t primary_sum = sum[in.primary_channel];
        const std::int32_t primary = primary_sum < in.primary_entries
                                         ? in.primary_table[primary_sum]
                                         : in.averages->primary(static_cast<std::int32_t>(primary_sum));
        const auto sum_a = static_cast<std::int32_t>(sum[in.mixed_channel_a]);
        const auto sum_b = static_cast<std::int32_t>(sum[in.mixed_channel_b]);
        const std::int64_t both = std::int64_t{sum_a} + sum_b;
        std::int32_t mixed = (both >= 0 && both < in.mixed_entries) ? in.mixed_table[both] : AverageTable::kUndecided;
        if (mixed == AverageTable::kUndecided) {
            mixed = in.averages->mixed(sum_a, sum_b);
        }
        const auto [left, right] = in.words(primary, mixed);
        std::uint8_t* out = target + 6 * i * cw;
        for (std::int64_t x = 0; x < cw; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(left >> 16);
            out[1] = static_cast<std::uint8_t>(left >> 8);
            out[2] = static_cast<std::uint8_t>(left);
        }
        for (std::int64_t x = 0; x < cw; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(right >> 16);
            out[1] = static_cast<std::uint8_t>(right >> 8);
            out[2] = static_cast<std::uint8_t>(right);
        }
    }
}

}  // namespace vospera
