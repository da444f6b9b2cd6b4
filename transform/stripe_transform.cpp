#include "transform/stripe_transform.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "picture/error.h"
#include "transform/extended_rounding.h"
#include "transform/int_conversion.h"

namespace vospera {

namespace {

// Holder sides stay below 2^30, so k·t + t for any row of cells that exists stays below 2^31 and
// a vertical run never wraps. Pictures are far smaller (see picture_byte_limit).
constexpr std::int32_t kMaxHolderSide = (1 << 30) - 1;

// The 32-bit two's-complement value of v: coordinates and sums wrap exactly like this.
std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

struct Span {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t size() const { return end > begin ? end - begin : 0; }
    bool empty() const { return end <= begin; }
};

// {wrap32(start + j) : 0 <= j < length} intersected with [0, limit), for length < 2^31 and
// limit < 2^31. The wrapped values form one arc of the 32-bit circle, and such an arc meets
// [0, limit) in one run at most.
Span cyclic_clip(std::int32_t start, std::int64_t length, std::int64_t limit)
{
    if (length <= 0 || limit <= 0) {
        return {};
    }
    const std::int64_t first = static_cast<std::uint32_t>(start);
    const std::int64_t end = first + length;
    if (first < limit) {
        return {first, std::min(end, limit)};
    }
    constexpr std::int64_t kCircle = std::int64_t{1} << 32;
    if (end > kCircle) {
        return {0, std::min(end - kCircle, limit)};
    }
    return {};
}

// The rows a run from y1 toward y2 paints (start included, end excluded, either direction),
// clipped to [0, limit).
Span run_clip(std::int32_t y1, std::int32_t y2, std::int64_t limit)
{
    Span s;
    if (y2 > y1) {
        s = {y1, y2};
    } else if (y2 < y1) {
        s = {std::int64_t{y2} + 1, std::int64_t{y1} + 1};
    }
    s.begin = std::max<std::int64_t>(s.begin, 0);
    s.end = std::min<std::int64_t>(s.end, limit);
    return s;
}

std::uint32_t channel_weight(Channel c)
{
    switch (c) {
    case Channel::red: return 1u;
    case Channel::green: return 256u;
    default: return 65536u;
    }
}

// The scheme's stripe words, computed as the sums of channel × weight in 32-bit arithmetic, so a
// negative average (from a wrapped sum) gives the same word the table's formulas give.
std::pair<TColor, TColor> stripe_colours(const SchemeInfo& s, std::int32_t primary, std::int32_t mixed)
{
    const std::uint32_t wp = channel_weight(s.primary);
    const std::uint32_t wo = channel_weight(s.mixed_a) + channel_weight(s.mixed_b);
    const auto p = static_cast<std::uint32_t>(primary);
    const auto m = static_cast<std::uint32_t>(mixed);
    if (!s.subtractive) {
        return {p * wp, m * wo};
    }
    return {255u * wp + m * wo, p * wp + 255u * wo};
}

std::uint32_t channel_of(Channel c, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    switch (c) {
    case Channel::red: return r;
    case Channel::green: return g;
    default: return b;
    }
}

struct Parameters {
    std::int32_t t = 0;
    std::int32_t lt = 0;
    std::int32_t hlt = 0;
    std::int32_t cw = 0;
    std::int32_t n = 0;
    std::int32_t two_cw = 0;
};

// Converts Edit1, Edit2, Edit7 and makes the two integer divisions, failing as a run fails.
Parameters convert_parameters(const FieldTexts& fields, std::int32_t w, std::int32_t h)
{
    Parameters p;
    p.t = StrToInt(fields.Edit1);
    p.lt = StrToInt(fields.Edit2);
    p.hlt = round_half(p.lt);
    p.cw = StrToInt(fields.Edit7);
    if (p.t == 0) {
        throw Error(Error::Kind::division_by_zero, kDivisionByZeroMessage);
    }
    p.n = h / p.t;
    p.two_cw = wrap32(std::int64_t{2} * p.cw);
    // The last column is computed at the start of every row of cells, so a doubled colour width
    // of 0 fails as soon as there is one row.
    if (p.n >= 0 && p.two_cw == 0) {
        throw Error(Error::Kind::division_by_zero, kDivisionByZeroMessage);
    }
    (void)w;
    return p;
}

// The per-cell state of one row of cells.
struct Cell {
    Span left_sample, right_sample;  // columns sampled in the source
    Span left_paint, right_paint;    // columns painted in the display
    std::uint32_t sum_r = 0, sum_g = 0, sum_b = 0;  // wrap modulo 2^32 by design
};

class StripePainter {
public:
    StripePainter(const SchemeInfo& scheme, const Parameters& p, std::int32_t w, std::int32_t h, const Picture& source,
                  Picture& display, std::uint32_t background)
        : scheme_(scheme), p_(p), w_(w), h_(h), source_(source), display_(display), background_(background),
          wd_(display.width()), hd_(display.height()), ws_(source.width()), hs_(source.height())
    {
    }

    void run()
    {
        display_.mark_painted();
        if (wd_ == 0 || hd_ == 0) {
            return;
        }
        row_state_.assign(static_cast<std::size_t>(hd_), 0);
        mark_gap_rows();
        paint_cells();
        for (std::int32_t y = 0; y < hd_; ++y) {
            if ((row_state_[static_cast<std::size_t>(y)] & kStriped) == 0) {
                paint_row(y, 0);
            }
        }
    }

private:
    static constexpr std::uint8_t kGap = 1;
    static constexpr std::uint8_t kStriped = 2;

    // The gap bands all paint the background, so only the union of their rows matters.
    void mark_gap_rows()
    {
        if (p_.lt <= 0 || w_ <= 0) {
            return;
        }
        const std::int64_t last = scheme_.subtractive ? std::int64_t{p_.n} : std::int64_t{p_.n} + 1;
        std::vector<std::int32_t> starts(static_cast<std::size_t>(hd_) + 1, 0);
        for (std::int64_t k = 0; k <= last; ++k) {
            const Span rows = cyclic_clip(wrap32(k * p_.t - p_.hlt), p_.lt, hd_);
            if (!rows.empty()) {
                starts[static_cast<std::size_t>(rows.begin)] += 1;
                starts[static_cast<std::size_t>(rows.end)] -= 1;
            }
        }
        std::int32_t depth = 0;
        for (std::int32_t y = 0; y < hd_; ++y) {
            depth += starts[static_cast<std::size_t>(y)];
            if (depth > 0) {
                row_state_[static_cast<std::size_t>(y)] |= kGap;
            }
        }
    }

    void paint_cells()
    {
        if (p_.n < 0 || p_.cw <= 0) {
            return;  // no row of cells, or empty stripes
        }
        const std::int32_t last_column = w_ / p_.two_cw;
        if (last_column < 0) {
            return;
        }
        // Only cells that reach into the display need their colours.
        std::int64_t columns = last_column;
        if (p_.two_cw > 0) {
            columns = std::min<std::int64_t>(columns, (wd_ - 1) / p_.two_cw);
        }
        const std::int64_t rows = p_.t > 0 ? std::min<std::int64_t>(p_.n, (hd_ - 1) / p_.t) : p_.n;

        cells_.resize(static_cast<std::size_t>(columns) + 1);
        std::int64_t sample_end = 0;
        paint_end_ = 0;
        for (std::int64_t i = 0; i <= columns; ++i) {
            Cell& c = cells_[static_cast<std::size_t>(i)];
            const std::int32_t left = wrap32(std::int64_t{2} * p_.cw * i);
            const std::int32_t right = wrap32(std::int64_t{2} * p_.cw * i + p_.cw);
            c.left_sample = cyclic_clip(left, p_.cw, ws_);
            c.right_sample = cyclic_clip(right, p_.cw, ws_);
            c.left_paint = cyclic_clip(left, p_.cw, wd_);
            c.right_paint = cyclic_clip(right, p_.cw, wd_);
            sample_end = std::max({sample_end, c.left_sample.end, c.right_sample.end});
            paint_end_ = std::max({paint_end_, c.left_paint.end, c.right_paint.end});
        }
        decoded_.resize(static_cast<std::size_t>(sample_end));
        template_row_.assign(display_.stride(), 0);

        // Samples per cell: 2·cw·t when the loops run, none when t <= 0.
        const std::uint64_t samples = p_.t > 0 ? std::uint64_t{2} * static_cast<std::uint64_t>(p_.cw) *
                                                     static_cast<std::uint64_t>(p_.t)
                                               : 0;
        for (std::int64_t k = 0; k <= rows; ++k) {
            const std::int32_t y1 = wrap32(k * p_.t);
            const std::int32_t y2 = wrap32(k * p_.t + p_.t);
            const Span run = run_clip(y1, y2, hd_);
            if (run.empty()) {
                continue;
            }
            const Span sample_rows = p_.t > 0 ? cyclic_clip(y1, p_.t, hs_) : Span{};
            sum_cells(sample_rows);
            for (Cell& c : cells_) {
                const auto inside = static_cast<std::uint64_t>((c.left_sample.size() + c.right_sample.size()) *
                                                               sample_rows.size());
                // Every sample outside the source picture reads as white and adds 255.
                const auto outside = static_cast<std::uint32_t>(samples - inside);
                c.sum_r += outside * 255u;
                c.sum_g += outside * 255u;
                c.sum_b += outside * 255u;
                paint_cell_template(c);
            }
            for (std::int64_t y = run.begin; y < run.end; ++y) {
                paint_row(static_cast<std::int32_t>(y), paint_end_);
                row_state_[static_cast<std::size_t>(y)] |= kStriped;
            }
        }
    }

    void sum_cells(const Span& sample_rows)
    {
        for (Cell& c : cells_) {
            c.sum_r = c.sum_g = c.sum_b = 0;
        }
        for (std::int64_t y = sample_rows.begin; y < sample_rows.end; ++y) {
            if (source_.bits() == 24) {
                const std::uint8_t* row = source_.row(static_cast<std::int32_t>(y));
                for (Cell& c : cells_) {
                    add_bgr(c, row, c.left_sample);
                    add_bgr(c, row, c.right_sample);
                }
            } else {
                source_.decode_row(static_cast<std::int32_t>(y), 0, static_cast<std::int32_t>(decoded_.size()),
                                   decoded_.data());
                for (Cell& c : cells_) {
                    add_words(c, c.left_sample);
                    add_words(c, c.right_sample);
                }
            }
        }
    }

    static void add_bgr(Cell& c, const std::uint8_t* row, const Span& s)
    {
        std::uint32_t r = 0, g = 0, b = 0;
        const std::uint8_t* p = row + 3 * s.begin;
        for (std::int64_t x = s.begin; x < s.end; ++x, p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        c.sum_r += r;
        c.sum_g += g;
        c.sum_b += b;
    }

    void add_words(Cell& c, const Span& s) const
    {
        for (std::int64_t x = s.begin; x < s.end; ++x) {
            const TColor word = decoded_[static_cast<std::size_t>(x)];
            c.sum_r += red_of(word);
            c.sum_g += green_of(word);
            c.sum_b += blue_of(word);
        }
    }

    void paint_cell_template(const Cell& c)
    {
        const auto sum = [&](Channel ch) {
            return static_cast<std::int32_t>(channel_of(ch, c.sum_r, c.sum_g, c.sum_b));
        };
        const std::int32_t primary = primary_average(sum(scheme_.primary), p_.t, p_.cw);
        const std::int32_t mixed = mixed_average(sum(scheme_.mixed_a), sum(scheme_.mixed_b), p_.t, p_.cw);
        const auto [left, right] = stripe_colours(scheme_, primary, mixed);
        fill_template(c.left_paint, display_.encode(left));
        fill_template(c.right_paint, display_.encode(right));
    }

    void fill_template(const Span& s, std::uint32_t stored)
    {
        for (std::int64_t x = s.begin; x < s.end; ++x) {
            display_.put_stored(template_row_.data(), x, stored);
        }
    }

    // One display row, in the order the run paints it: background fill of the rectangle, stripes
    // over [0, striped_end), gap bands over everything.
    void paint_row(std::int32_t y, std::int64_t striped_end)
    {
        const std::int64_t fill_end = y < h_ ? std::min<std::int64_t>(w_, wd_) : 0;
        const std::int64_t gap_end =
            (row_state_[static_cast<std::size_t>(y)] & kGap) != 0 ? std::min<std::int64_t>(w_, wd_) : 0;
        if (gap_end > 0) {
            display_.fill_span(y, 0, gap_end, background_);
        }
        if (striped_end > gap_end) {
            display_.copy_span(template_row_.data(), y, static_cast<std::int32_t>(gap_end),
                               static_cast<std::int32_t>(striped_end));
        }
        const std::int64_t rest = std::max(gap_end, striped_end);
        if (fill_end > rest) {
            display_.fill_span(y, rest, fill_end, background_);
        }
    }

    const SchemeInfo& scheme_;
    const Parameters& p_;
    std::int32_t w_, h_;
    const Picture& source_;
    Picture& display_;
    std::uint32_t background_;
    std::int32_t wd_, hd_, ws_, hs_;
    std::vector<std::uint8_t> row_state_;
    std::vector<Cell> cells_;
    std::vector<TColor> decoded_;
    std::vector<std::uint8_t> template_row_;
    std::int64_t paint_end_ = 0;
};

}  // namespace

void stripe_transform(Scheme scheme, const FieldTexts& fields, std::int32_t w, std::int32_t h,
                      const Picture& source, Picture& display)
{
    if (w < 0 || h < 0 || w > kMaxHolderSide || h > kMaxHolderSide || &source == &display) {
        throw std::invalid_argument("stripe_transform: holder size out of range or source is display");
    }
    const SchemeInfo& info = scheme_info(scheme);

    const std::int32_t rr = StrToInt(fields.Edit4);
    const std::int32_t gg = StrToInt(fields.Edit5);
    const std::int32_t bb = StrToInt(fields.Edit6);
    const TColor background =
        static_cast<std::uint32_t>(rr) + 256u * static_cast<std::uint32_t>(gg) + 65536u * static_cast<std::uint32_t>(bb);
    display.set_brush_color(background);
    display.set_pen_color(background);
    const std::uint32_t stored_background = display.encode(background);

    Parameters p;
    try {
        p = convert_parameters(fields, w, h);
    } catch (const Error&) {
        // The background fill comes before these conversions, so a failure leaves it behind.
        display.mark_painted();
        const std::int32_t rows = std::min(h, display.height());
        for (std::int32_t y = 0; y < rows; ++y) {
            display.fill_span(y, 0, w, stored_background);
        }
        throw;
    }

    StripePainter(info, p, w, h, source, display, stored_background).run();
}

}  // namespace vospera
