#include "transform/stripe_transform.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "picture/error.h"
#include "transform/extended_rounding.h"
#include "transform/int_conversion.h"

namespace vospera {

namespace {

// A holder height below 2^30 keeps k·t + t below 2^31 for every row of cells, so no vertical run
// wraps. Pictures are far lower: a row takes at least 4 bytes (see picture_byte_limit).
constexpr std::int32_t kMaxHolderHeight = (1 << 30) - 1;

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
void fast_cell_kernel(const FastCells k, const Value* values, std::uint8_t* target, std::int64_t count,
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
    static constexpr std::int64_t kGroupColumns = 16384;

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
        columns_ = last_column;
        if (p_.two_cw > 0) {
            columns_ = std::min<std::int64_t>(columns_, (wd_ - 1) / p_.two_cw);
        }
        const std::int64_t rows = p_.t > 0 ? std::min<std::int64_t>(p_.n, (hd_ - 1) / p_.t) : p_.n;

        // Clipped span ends grow with the column (a stripe that wraps past 2^31 lies right of any
        // picture and is empty), so the last cell reaches furthest.
        const Cell last = cell_spans(columns_);
        paint_end_ = std::max(last.left_paint.end, last.right_paint.end);
        template_row_.assign(display_.stride(), 0);
        averages_.prepare(p_.t, p_.cw, (columns_ + 1) * (rows + 1));

        // Samples per cell: 2·cw·t when the loops run, none when t <= 0.
        samples_ = p_.t > 0 ? std::uint64_t{2} * static_cast<std::uint64_t>(p_.cw) * static_cast<std::uint64_t>(p_.t)
                            : 0;
        // Cells whose both stripes lie wholly inside source and display take the fast path.
        fast_cells_ = 0;
        if (p_.two_cw > 0 && p_.two_cw <= kGroupColumns && source_.bits() == 24 && display_.bits() == 24 &&
            averages_.tabulated()) {
            fast_cells_ = std::min<std::int64_t>({columns_ + 1, ws_ / p_.two_cw, wd_ / p_.two_cw});
        }
        // Cells are coloured in groups of at most kGroupColumns columns, so the working memory
        // stays small however wide the picture is; a wider cell forms a group of its own.
        cells_per_group_ = p_.two_cw > 0 ? std::max<std::int64_t>(1, kGroupColumns / p_.two_cw) : 1;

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
            for (std::int64_t first = 0; first <= columns_; first += cells_per_group_) {
                colour_group(first, std::min(columns_ + 1, first + cells_per_group_), sample_rows, target);
            }
            for (std::int64_t y = run.begin; y < run.end; ++y) {
                paint_row(static_cast<std::int32_t>(y), paint_end_, !in_place);
                row_state_[static_cast<std::size_t>(y)] |= kStriped;
            }
        }
    }

    Cell cell_spans(std::int64_t i) const
    {
        Cell c;
        const std::int32_t left = wrap32(std::int64_t{2} * p_.cw * i);
        const std::int32_t right = wrap32(std::int64_t{2} * p_.cw * i + p_.cw);
        c.left_sample = cyclic_clip(left, p_.cw, ws_);
        c.right_sample = cyclic_clip(right, p_.cw, ws_);
        c.left_paint = cyclic_clip(left, p_.cw, wd_);
        c.right_paint = cyclic_clip(right, p_.cw, wd_);
        return c;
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

    // Colours cells first … end − 1 of a band and paints them into the row at `target`. Their
    // samples inside the source are summed first down the rows, per byte of the row (a loop the
    // compiler vectorises), then across each cell's columns.
    void colour_group(std::int64_t first, std::int64_t end, const Span& sample_rows, std::uint8_t* target)
    {
        // The group's first cells may lie wholly inside source and display (the fast path); the
        // rest keep their clipped spans and sums in cells_.
        const std::int64_t fast = std::clamp<std::int64_t>(fast_cells_ - first, 0, end - first);
        std::int64_t x0 = fast > 0 ? first * p_.two_cw : std::numeric_limits<std::int64_t>::max();
        std::int64_t x1 = fast > 0 ? (first + fast) * p_.two_cw : 0;
        cells_.resize(static_cast<std::size_t>(end - first - fast));
        for (std::int64_t i = first + fast; i < end; ++i) {
            Cell& c = cells_[static_cast<std::size_t>(i - first - fast)];
            c = cell_spans(i);
            for (const Span* s : {&c.left_sample, &c.right_sample}) {
                if (!s->empty()) {
                    x0 = std::min(x0, s->begin);
                    x1 = std::max(x1, s->end);
                }
            }
        }
        const std::int64_t rows_inside = x0 < x1 ? sample_rows.size() : 0;
        if (rows_inside == 0) {
            colour_stretch<std::uint8_t>(nullptr, 0, 0, fast, first, 0, target);
        } else if (source_.bits() == 24 && rows_inside == 1) {
            const std::uint8_t* row = source_.row(static_cast<std::int32_t>(sample_rows.begin)) + 3 * x0;
            colour_stretch(row, x0, x1, fast, first, rows_inside, target);
        } else {
            // Fast cells are at most kGroupColumns wide together, so they fall in the first stretch.
            for (std::int64_t a = x0; a < x1; a += kGroupColumns) {
                const std::int64_t b = std::min(x1, a + kGroupColumns);
                const std::int64_t fast_here = a == x0 ? fast : 0;
                if (source_.bits() == 24 && rows_inside <= 257) {
                    colour_stretch(sum_rows<std::uint16_t>(sample_rows, a, b), a, b, fast_here, first, rows_inside,
                                   target);
                } else {
                    colour_stretch(sum_rows<std::uint32_t>(sample_rows, a, b), a, b, fast_here, first, rows_inside,
                                   target);
                }
            }
        }
        finish_cells(rows_inside, target);
    }

    // Blue, green and red of columns a … b − 1 summed over the sample rows. 257 rows of bytes sum to
    // at most 65535, so 16-bit sums serve for most bands and halve the traffic.
    template <typename Sum>
    const Sum* sum_rows(const Span& sample_rows, std::int64_t a, std::int64_t b)
    {
        const auto values = static_cast<std::size_t>(3 * (b - a));
        std::vector<Sum>& sums = column_sums<Sum>();
        sums.assign(values, 0);
        Sum* acc = sums.data();
        for (std::int64_t y = sample_rows.begin; y < sample_rows.end; ++y) {
            if (source_.bits() == 24) {
                const std::uint8_t* row = source_.row(static_cast<std::int32_t>(y)) + 3 * a;
                for (std::size_t i = 0; i < values; ++i) {
                    acc[i] = static_cast<Sum>(acc[i] + row[i]);
                }
            } else {
                decoded_.resize(static_cast<std::size_t>(b - a));
                source_.decode_row(static_cast<std::int32_t>(y), static_cast<std::int32_t>(a),
                                   static_cast<std::int32_t>(b), decoded_.data());
                for (std::size_t x = 0; x < decoded_.size(); ++x) {
                    const TColor word = decoded_[x];
                    acc[3 * x] = static_cast<Sum>(acc[3 * x] + blue_of(word));
                    acc[3 * x + 1] = static_cast<Sum>(acc[3 * x + 1] + green_of(word));
                    acc[3 * x + 2] = static_cast<Sum>(acc[3 * x + 2] + red_of(word));
                }
            }
        }
        return acc;
    }

    template <typename Sum>
    std::vector<Sum>& column_sums()
    {
        if constexpr (sizeof(Sum) == 2) {
            return narrow_sums_;
        } else {
            return column_sums_;
        }
    }

    // `values` are blue, green, red per column for columns a … b − 1, as a 24-bit row stores them.
    // The group's first `fast` cells are coloured and painted at once; the others in cells_ add
    // what lies in these columns to their sums.
    template <typename Value>
    void colour_stretch(const Value* values, std::int64_t a, std::int64_t b, std::int64_t fast, std::int64_t first,
                        std::int64_t rows_inside, std::uint8_t* target)
    {
        if (fast > 0) {
            const std::int64_t x = first * p_.two_cw;  // where the group's first cell starts
            paint_fast_cells(values + 3 * (x - a), target + 3 * x, fast, rows_inside);
        }
        for (Cell& c : cells_) {
            for (const Span* s : {&c.left_sample, &c.right_sample}) {
                const std::int64_t from = std::max(s->begin, a);
                const std::int64_t to = std::min(s->end, b);
                if (from >= to) {
                    continue;
                }
                const Value* p = values + 3 * (from - a);
                for (std::int64_t x = from; x < to; ++x, p += 3) {
                    c.sum[2] += p[0];
                    c.sum[1] += p[1];
                    c.sum[0] += p[2];
                }
            }
        }
    }

    // Adds the outside samples to the sums of the cells in cells_ and paints them.
    void finish_cells(std::int64_t rows_inside, std::uint8_t* target)
    {
        for (Cell& c : cells_) {
            const auto inside =
                static_cast<std::uint64_t>((c.left_sample.size() + c.right_sample.size()) * rows_inside);
            // Every sample outside the source picture reads as white and adds 255.
            const std::uint32_t white = static_cast<std::uint32_t>(samples_ - inside) * 255u;
            for (std::uint32_t& s : c.sum) {
                s += white;
            }
            paint_cell(c, target);
        }
    }

    template <typename Value>
    void paint_fast_cells(const Value* values, std::uint8_t* target, std::int64_t count, std::int64_t rows_inside)
    {
        // Every sample outside the source picture reads as white and adds 255.
        const std::uint32_t white =
            static_cast<std::uint32_t>(samples_ - static_cast<std::uint64_t>(p_.two_cw * rows_inside)) * 255u;
        const FastCells k{averages_.primary_table().data(),
                          static_cast<std::uint32_t>(averages_.primary_table().size()),
                          averages_.mixed_table().data(),
                          static_cast<std::int64_t>(averages_.mixed_table().size()),
                          &averages_,
                          static_cast<std::size_t>(scheme_.primary),
                          static_cast<std::size_t>(scheme_.mixed_a),
                          static_cast<std::size_t>(scheme_.mixed_b),
                          words_,
                          white};
        switch (p_.cw) {
        case 1: fast_cell_kernel<1>(k, values, target, count, 1); break;
        case 2: fast_cell_kernel<2>(k, values, target, count, 2); break;
        case 3: fast_cell_kernel<3>(k, values, target, count, 3); break;
        case 4: fast_cell_kernel<4>(k, values, target, count, 4); break;
        case 5: fast_cell_kernel<5>(k, values, target, count, 5); break;
        default: fast_cell_kernel<0>(k, values, target, count, p_.cw); break;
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
    std::uint64_t samples_ = 0;
    std::int64_t columns_ = 0;
    std::int64_t fast_cells_ = 0;
    std::int64_t cells_per_group_ = 1;
    std::vector<std::uint8_t> template_row_;
    AverageTable averages_;
    std::int64_t paint_end_ = 0;
};

}  // namespace

void stripe_transform(Scheme scheme, const FieldTexts& fields, std::int32_t w, std::int32_t h,
                      const Picture& source, Picture& display)
{
    if (w < 0 || h < 0 || h > kMaxHolderHeight || &source == &display) {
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
