#include "transform/stripe_transform.h"

#include <algorithm>
#include <bit>
#include <array>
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
struct StripeWords {
    std::uint32_t primary_weight;
    std::uint32_t other_weight;  // the two channels of the complement
    bool subtractive;

    explicit StripeWords(const SchemeInfo& s)
        : primary_weight(channel_weight(s.primary)),
          other_weight(channel_weight(s.mixed_a) + channel_weight(s.mixed_b)),
          subtractive(s.subtractive)
    {
    }

    // Left and right stripe.
    std::pair<TColor, TColor> operator()(std::int32_t primary, std::int32_t mixed) const
    {
        const std::uint32_t p = static_cast<std::uint32_t>(primary) * primary_weight;
        const std::uint32_t m = static_cast<std::uint32_t>(mixed) * other_weight;
        if (!subtractive) {
            return {p, m};
        }
        return {255u * primary_weight + m, p + 255u * other_weight};
    }
};

// The averages of one run. Cells of up to 1028 samples per 2 columns have sums within a small
// range, so tables indexed by the sum replace the divisions; larger cells are few.
class AverageTable {
public:
    void prepare(std::int32_t t, std::int32_t cw, std::int64_t cells)
    {
        t_ = t;
        cw_ = cw;
        primary_.clear();
        mixed_.clear();
        if (t <= 0 || cw <= 0 || std::int64_t{t} * cw > 1028) {
            return;
        }
        const std::int64_t divisor = std::int64_t{2} * t * cw;  // of a quotient
        const std::int64_t max_sum = 255 * divisor;
        if (cells < (2 * max_sum) / 64) {
            return;  // too few cells to pay for the tables
        }
        primary_.resize(static_cast<std::size_t>(max_sum) + 1);
        fill_rounded(primary_, divisor);
        mixed_.resize(static_cast<std::size_t>(2 * max_sum) + 1);
        fill_rounded(mixed_, 2 * divisor);
        // Exact halves whose quotients may be inexact go through the extended path.
        const std::int64_t odd = divisor >> std::countr_zero(static_cast<std::uint64_t>(divisor));
        if (odd != 1) {
            for (std::int64_t n = divisor; n < static_cast<std::int64_t>(mixed_.size()); n += 2 * divisor) {
                mixed_[static_cast<std::size_t>(n)] = kExtended;
            }
        }
    }

    bool tabulated() const { return !primary_.empty(); }
    const std::vector<std::int32_t>& primary_table() const { return primary_; }
    // Entries of -1 mark exact halves that need the extended path (averages are never negative
    // within the table's range).
    const std::vector<std::int32_t>& mixed_table() const { return mixed_; }

    std::int32_t primary(std::int32_t sum) const
    {
        if (static_cast<std::uint32_t>(sum) < primary_.size()) {
            return primary_[static_cast<std::size_t>(sum)];
        }
        return primary_average(sum, t_, cw_);
    }

    std::int32_t mixed(std::int32_t a, std::int32_t b) const
    {
        const std::int64_t n = std::int64_t{a} + b;
        if (n >= 0 && n < static_cast<std::int64_t>(mixed_.size())) {
            const std::int32_t v = mixed_[static_cast<std::size_t>(n)];
            if (v != kExtended) {
                return v;
            }
        }
        return mixed_average(a, b, t_, cw_);
    }

private:
    static constexpr std::int32_t kExtended = -1;

    // table[n] = n ÷ divisor rounded, halves to even, counting up without dividing.
    static void fill_rounded(std::vector<std::int32_t>& table, std::int64_t divisor)
    {
        std::int32_t q = 0;
        std::int64_t r = 0;
        for (std::int32_t& v : table) {
            const std::int64_t twice = 2 * r;
            v = q + ((twice > divisor || (twice == divisor && (q & 1) != 0)) ? 1 : 0);
            if (++r == divisor) {
                r = 0;
                ++q;
            }
        }
    }

    std::int32_t t_ = 1;
    std::int32_t cw_ = 1;
    std::vector<std::int32_t> primary_;
    std::vector<std::int32_t> mixed_;
};

// The inner loop for cells wholly inside a 24-bit source and a 24-bit display. Everything it
// needs is copied into locals first: the byte stores into the row could alias any member, so
// members would be reloaded after every pixel.
struct FastCells {
    const std::int32_t* primary_table;
    std::uint32_t primary_size;
    const std::int32_t* mixed_table;
    std::int64_t mixed_size;
    const AverageTable* fallback;
    std::size_t primary_index, a_index, b_index;
    StripeWords words;
    std::uint32_t white;
};

template <int kCw, typename Value>
void paint_fast_cells(const FastCells k, const Value* values, std::uint8_t* target, std::int64_t count,
                      std::int64_t runtime_cw)
{
    const std::int64_t cw = kCw > 0 ? kCw : runtime_cw;
    for (std::int64_t i = 0; i < count; ++i) {
        const Value* p = values + 6 * i * cw;
        std::uint32_t sum[3] = {k.white, k.white, k.white};  // red, green, blue
        for (std::int64_t x = 0; x < 2 * cw; ++x, p += 3) {
            sum[2] += p[0];
            sum[1] += p[1];
            sum[0] += p[2];
        }
        const std::uint32_t s_primary = sum[k.primary_index];
        const std::int32_t primary = s_primary < k.primary_size
                                         ? k.primary_table[s_primary]
                                         : k.fallback->primary(static_cast<std::int32_t>(s_primary));
        const auto sa = static_cast<std::int32_t>(sum[k.a_index]);
        const auto sb = static_cast<std::int32_t>(sum[k.b_index]);
        const std::int64_t n = std::int64_t{sa} + sb;
        std::int32_t mixed = (n >= 0 && n < k.mixed_size) ? k.mixed_table[n] : -1;
        if (mixed < 0) {
            mixed = k.fallback->mixed(sa, sb);
        }
        const auto [left, right] = k.words(primary, mixed);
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

struct Parameters {
    std::int32_t t = 0;
    std::int32_t lt = 0;
    std::int32_t hlt = 0;
    std::int32_t cw = 0;
    std::int32_t n = 0;
    std::int32_t two_cw = 0;
};

// Converts Edit1, Edit2, Edit7 and makes the two integer divisions, failing as a run fails.
Parameters convert_parameters(const FieldTexts& fields, std::int32_t h)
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
    return p;
}

// The per-cell state of one row of cells.
struct Cell {
    Span left_sample, right_sample;  // columns sampled in the source
    Span left_paint, right_paint;    // columns painted in the display
    std::array<std::uint32_t, 3> sum{};  // red, green, blue; wrap modulo 2^32 by design
};

class StripePainter {
public:
    StripePainter(const SchemeInfo& scheme, const Parameters& p, std::int32_t w, std::int32_t h, const Picture& source,
                  Picture& display, std::uint32_t background)
        : scheme_(scheme), words_(scheme), p_(p), w_(w), h_(h), source_(source), display_(display), background_(background),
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
                paint_row(y, 0, false);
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
        sample_end_ = sample_end;
        template_row_.assign(display_.stride(), 0);
        averages_.prepare(p_.t, p_.cw, static_cast<std::int64_t>(cells_.size()) * (rows + 1));

        // Samples per cell: 2·cw·t when the loops run, none when t <= 0.
        const std::uint64_t samples = p_.t > 0 ? std::uint64_t{2} * static_cast<std::uint64_t>(p_.cw) *
                                                     static_cast<std::uint64_t>(p_.t)
                                               : 0;
        samples_ = samples;
        // Cells whose both stripes lie wholly inside source and display take the fast path.
        fast_cells_ = 0;
        if (p_.two_cw > 0 && source_.bits() == 24 && display_.bits() == 24 && averages_.tabulated()) {
            fast_cells_ = std::min<std::int64_t>({static_cast<std::int64_t>(cells_.size()), ws_ / p_.two_cw,
                                                  wd_ / p_.two_cw});
        }
        for (std::int64_t k = 0; k <= rows; ++k) {
            const std::int32_t y1 = wrap32(k * p_.t);
            const std::int32_t y2 = wrap32(k * p_.t + p_.t);
            const Span run = run_clip(y1, y2, hd_);
            if (run.empty() || band_hidden_by_gap(run)) {
                continue;
            }
            // A band of one row that no gap covers is painted in place, without the row template.
            const bool in_place = run.size() == 1 && (row_state_[static_cast<std::size_t>(run.begin)] & kGap) == 0;
            std::uint8_t* target =
                in_place ? display_.row(static_cast<std::int32_t>(run.begin)) : template_row_.data();
            const Span sample_rows = p_.t > 0 ? cyclic_clip(y1, p_.t, hs_) : Span{};
            colour_cells(sample_rows, target);
            for (std::int64_t y = run.begin; y < run.end; ++y) {
                paint_row(static_cast<std::int32_t>(y), paint_end_, !in_place);
                row_state_[static_cast<std::size_t>(y)] |= kStriped;
            }
        }
    }

    // When the gap bands repaint every pixel the band's stripes would paint, paints the band's rows
    // without the stripes and says so.
    bool band_hidden_by_gap(const Span& run)
    {
        if (paint_end_ > std::min<std::int64_t>(w_, wd_)) {
            return false;
        }
        for (std::int64_t y = run.begin; y < run.end; ++y) {
            if ((row_state_[static_cast<std::size_t>(y)] & kGap) == 0) {
                return false;
            }
        }
        // The rows still count as striped: the gap paints them in paint_row.
        for (std::int64_t y = run.begin; y < run.end; ++y) {
            paint_row(static_cast<std::int32_t>(y), 0, false);
            row_state_[static_cast<std::size_t>(y)] |= kStriped;
        }
        return true;
    }

    // Sums each cell's samples inside the source, first down the rows of the band, per byte of the
    // row (a loop the compiler vectorises), then across each cell's columns; then paints the cell
    // into the row at `target`.
    void colour_cells(const Span& sample_rows, std::uint8_t* target)
    {
        const auto values = static_cast<std::size_t>(3 * sample_end_);
        const bool bgr = source_.bits() == 24;
        if (sample_rows.empty() || values == 0) {
            column_sums_.assign(values, 0);
            paint_cells_from(column_sums_.data(), 0, target);
            return;
        }
        if (bgr && sample_rows.size() == 1) {
            paint_cells_from(source_.row(static_cast<std::int32_t>(sample_rows.begin)), 1, target);
            return;
        }
        if (bgr && sample_rows.size() <= 257) {
            // 257 rows of bytes sum to at most 65535: 16-bit sums halve the traffic.
            narrow_sums_.resize(values);
            std::uint16_t* acc = narrow_sums_.data();
            const std::uint8_t* first = source_.row(static_cast<std::int32_t>(sample_rows.begin));
            for (std::size_t i = 0; i < values; ++i) {
                acc[i] = first[i];
            }
            for (std::int64_t y = sample_rows.begin + 1; y < sample_rows.end; ++y) {
                const std::uint8_t* row = source_.row(static_cast<std::int32_t>(y));
                for (std::size_t i = 0; i < values; ++i) {
                    acc[i] = static_cast<std::uint16_t>(acc[i] + row[i]);
                }
            }
            paint_cells_from(acc, sample_rows.size(), target);
            return;
        }
        column_sums_.assign(values, 0);
        std::uint32_t* acc = column_sums_.data();
        if (!bgr) {
            decoded_.resize(static_cast<std::size_t>(sample_end_));
        }
        for (std::int64_t y = sample_rows.begin; y < sample_rows.end; ++y) {
            if (bgr) {
                const std::uint8_t* row = source_.row(static_cast<std::int32_t>(y));
                for (std::size_t i = 0; i < values; ++i) {
                    acc[i] += row[i];
                }
            } else {
                source_.decode_row(static_cast<std::int32_t>(y), 0, static_cast<std::int32_t>(sample_end_),
                                   decoded_.data());
                for (std::size_t x = 0; x < decoded_.size(); ++x) {
                    const TColor word = decoded_[x];
                    acc[3 * x] += blue_of(word);
                    acc[3 * x + 1] += green_of(word);
                    acc[3 * x + 2] += red_of(word);
                }
            }
        }
        paint_cells_from(acc, sample_rows.size(), target);
    }

    // `values` are blue, green, red per column, as a 24-bit row stores them, summed over
    // `rows_inside` rows of the source.
    template <typename Value>
    void paint_cells_from(const Value* values, std::int64_t rows_inside, std::uint8_t* target)
    {
        const std::int64_t two_cw = p_.two_cw;
        // Every sample outside the source picture reads as white and adds 255.
        const std::uint32_t white =
            static_cast<std::uint32_t>(samples_ - static_cast<std::uint64_t>(two_cw * rows_inside)) * 255u;
        const auto primary_index = static_cast<std::size_t>(scheme_.primary);
        const auto a_index = static_cast<std::size_t>(scheme_.mixed_a);
        const auto b_index = static_cast<std::size_t>(scheme_.mixed_b);
        if (fast_cells_ > 0) {
            const FastCells k{averages_.primary_table().data(),
                              static_cast<std::uint32_t>(averages_.primary_table().size()),
                              averages_.mixed_table().data(),
                              static_cast<std::int64_t>(averages_.mixed_table().size()),
                              &averages_,
                              primary_index,
                              a_index,
                              b_index,
                              words_,
                              white};
            switch (p_.cw) {
            case 1: paint_fast_cells<1>(k, values, target, fast_cells_, 1); break;
            case 2: paint_fast_cells<2>(k, values, target, fast_cells_, 2); break;
            case 3: paint_fast_cells<3>(k, values, target, fast_cells_, 3); break;
            case 4: paint_fast_cells<4>(k, values, target, fast_cells_, 4); break;
            case 5: paint_fast_cells<5>(k, values, target, fast_cells_, 5); break;
            default: paint_fast_cells<0>(k, values, target, fast_cells_, p_.cw); break;
            }
        }
        for (std::size_t i = static_cast<std::size_t>(fast_cells_); i < cells_.size(); ++i) {
            Cell& c = cells_[i];
            std::uint32_t r = 0, g = 0, b = 0;
            for (const Span* s : {&c.left_sample, &c.right_sample}) {
                const Value* p = values + 3 * s->begin;
                for (std::int64_t x = s->begin; x < s->end; ++x, p += 3) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
            }
            const auto inside =
                static_cast<std::uint64_t>((c.left_sample.size() + c.right_sample.size()) * rows_inside);
            const std::uint32_t outside_white = static_cast<std::uint32_t>(samples_ - inside) * 255u;
            c.sum = {r + outside_white, g + outside_white, b + outside_white};
            paint_cell(c, target);
        }
    }

    void paint_cell(const Cell& c, std::uint8_t* target)
    {
        const auto channel = [&](Channel ch) { return static_cast<std::int32_t>(c.sum[static_cast<std::size_t>(ch)]); };
        const std::int32_t primary = averages_.primary(channel(scheme_.primary));
        const std::int32_t mixed = averages_.mixed(channel(scheme_.mixed_a), channel(scheme_.mixed_b));
        const auto [left, right] = words_(primary, mixed);
        fill_span(target, c.left_paint, display_.encode(left));
        fill_span(target, c.right_paint, display_.encode(right));
    }

    void fill_span(std::uint8_t* target, const Span& s, std::uint32_t stored)
    {
        for (std::int64_t x = s.begin; x < s.end; ++x) {
            display_.put_stored(target, x, stored);
        }
    }

    // One display row, in the order the run paints it: background fill of the rectangle, stripes
    // over [0, striped_end), gap bands over everything.
    void paint_row(std::int32_t y, std::int64_t striped_end, bool from_template = true)
    {
        const std::int64_t fill_end = y < h_ ? std::min<std::int64_t>(w_, wd_) : 0;
        const std::int64_t gap_end =
            (row_state_[static_cast<std::size_t>(y)] & kGap) != 0 ? std::min<std::int64_t>(w_, wd_) : 0;
        if (gap_end > 0) {
            display_.fill_span(y, 0, gap_end, background_);
        }
        if (striped_end > gap_end && from_template) {
            display_.copy_span(template_row_.data(), y, static_cast<std::int32_t>(gap_end),
                               static_cast<std::int32_t>(striped_end));
        }
        const std::int64_t rest = std::max(gap_end, striped_end);
        if (fill_end > rest) {
            display_.fill_span(y, rest, fill_end, background_);
        }
    }

    const SchemeInfo& scheme_;
    const StripeWords words_;
    const Parameters& p_;
    std::int32_t w_, h_;
    const Picture& source_;
    Picture& display_;
    std::uint32_t background_;
    std::int32_t wd_, hd_, ws_, hs_;
    std::vector<std::uint8_t> row_state_;
    std::vector<Cell> cells_;
    std::vector<TColor> decoded_;
    std::vector<std::uint32_t> column_sums_;
    std::vector<std::uint16_t> narrow_sums_;
    std::int64_t sample_end_ = 0;
    std::uint64_t samples_ = 0;
    std::int64_t fast_cells_ = 0;
    std::vector<std::uint8_t> template_row_;
    AverageTable averages_;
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
        p = convert_parameters(fields, h);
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
