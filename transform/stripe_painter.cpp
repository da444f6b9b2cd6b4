// The stripe painter: one run of the transform, from the converted parameters to the finished
// display picture, with exactly the pixels of the literal run and a fraction of its work.
//
// The literal run fills the holder's rectangle with the background, then for every band of cells
// k (rows k·t … k·t + t − 1) and every cell in it reads its 2·cw·t samples through the pixel read,
// averages them and paints the cell's two stripes as vertical runs, and at the end paints every
// gap band as horizontal runs over everything. The painter gets the same pixels this way:
//
// - The union of gap rows. All gap bands paint the same colour over the same columns, so only
//   which rows some band covers matters, not how many bands cover them or in which order. Whether
//   a row is a gap row is worked out from the band arithmetic when it is needed (gap_row), with
//   no table per row, and every display row is then written once, in the order the literal run
//   paints it: background, stripes, gap (paint_row). A band whose rows are all gap rows is not
//   coloured at all.
//
// - One template row per band, copied. A stripe is a vertical run over all rows of its band, so
//   all rows of a band carry the same stripes. The band's cells are coloured once into a template
//   row, which is copied into each of the band's rows (a memcpy). A band of a single row with no
//   gap row paints straight into its row instead.
//
// - Whole cells fast, clipped cells exact. Most cells lie wholly inside the source and the
//   display: with both pictures at 24 bits and the averages tabulated (AverageTable), these go to
//   the cell kernel (cell_kernel.h), which knows no edges. The few cells that reach past an edge,
//   and all cells of other depths or untabulated sizes (ClippedCell), keep their clipped spans,
//   add 255 per channel for each sample outside the source (what the pixel read yields there)
//   and paint only what lies inside the display, through the display's own colour reduction.
//
// - Column groups. A band's samples are summed first down its rows, per byte of the row (a loop
//   the compiler vectorises, in 16-bit sums while they cannot overflow), then across each cell's
//   columns. The cells are coloured in groups of at most kGroupColumns columns, so the column
//   sums stay small however wide the picture is.
//
// Why the result equals the literal loops: a cell's sums are the same integers (addition in any
// order, modulo 2^32 where the literal sums wrap), with the same count of outside samples at 255;
// the tables hold exactly what the extended divisions round to, and send the exact halves where
// the extended steps may round otherwise to those steps (AverageTable); the stripe words come from
// the same 32-bit formulas (StripeWords); cells never overlap, so the order in which they are
// painted does not matter; and each row ends with what the literal run paints there last.
//
// Why the source may be the display itself: a band reads only the rows it paints, all of them
// before it writes any (its groups are coloured into the template row first or, for a single
// row, each cell is summed whole before its own columns are written). A row, gap rows included,
// is written only once the band it belongs to has been summed, and rows below the last band only
// after all bands.

#include "stripe_painter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "average_table.h"
#include "cell_kernel.h"

namespace vospera {

namespace {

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

// A cell coloured the general way, because it reaches past an edge of the source or the display
// or because the pictures or the averages do not suit the cell kernel: its spans, clipped to the
// pictures, and its sums.
struct ClippedCell {
    Span left_sample, right_sample;  // columns sampled in the source
    Span left_paint, right_paint;    // columns painted in the display
    std::array<std::uint32_t, 3> sum{};  // red, green, blue; wrap modulo 2^32 by design
};

// One run's painting, from the converted parameters to the finished display picture (see the
// overview at the top of this file). Made and run once per transform.
class StripePainter {
public:
    StripePainter(const SchemeInfo& scheme, const Parameters& p, std::int32_t w, std::int32_t h, const Picture& source,
                  Picture& display, std::uint32_t background)
        : scheme_(scheme),
          stripe_words_(scheme),
          params_(p),
          holder_width_(w),
          holder_height_(h),
          source_(source),
          display_(display),
          stored_background_(background),
          display_width_(display.width()),
          display_height_(display.height()),
          source_width_(source.width()),
          source_height_(source.height())
    {
    }

    // Works out the run's layout and takes all the working memory it will use, before a pixel is
    // written: memory that runs out fails the run here, with the display as it was.
    void prepare()
    {
        if (display_width_ == 0 || display_height_ == 0) {
            return;
        }
        prepare_gap_bands();
        prepare_cells();
    }

    // Paints the display, which holds its pixels alone by now; allocates nothing.
    void paint()
    {
        display_.mark_painted();
        if (display_width_ == 0 || display_height_ == 0) {
            return;
        }
        if (has_cells_) {
            paint_cells();
        }
        for (std::int64_t y = striped_end_; y < display_height_; ++y) {
            paint_row(static_cast<std::int32_t>(y), 0, false);
        }
    }

private:
    // The widest stretch of columns summed at once: its column sums take at most 192 KiB (16384
    // columns × 3 channels × 4 bytes), however wide the picture.
    static constexpr std::int64_t kGroupColumns = 16384;
    // Bytes summed down at most this many rows fit in 16 bits (257 × 255 = 65535).
    static constexpr std::int64_t kMostRowsInNarrowSums = 257;

    void prepare_gap_bands()
    {
        last_gap_band_ = -1;
        if (params_.lt > 0 && holder_width_ > 0) {
            last_gap_band_ = scheme_.subtractive ? std::int64_t{params_.n} : std::int64_t{params_.n} + 1;
        }
    }

    static std::int64_t floor_div(std::int64_t a, std::int64_t b)  // b > 0
    {
        const std::int64_t q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    }

    // Whether a gap band covers display row y. Band k (0 … last_gap_band_) paints the rows
    // wrap32(k·t − hlt + j), 0 <= j < lt, so it covers y when (y − (k·t − hlt)) mod 2^32 < lt. All
    // gap bands paint the background over the same columns, so only this union matters.
    bool gap_row(std::int64_t y) const
    {
        const std::int64_t t = params_.t;
        const std::int64_t lt = params_.lt;
        const std::int64_t hlt = params_.hlt;
        if (last_gap_band_ < 0) {
            return false;
        }
        if (t < 0 || last_gap_band_ < 2) {
            // A negative period leaves n <= 0, so at most the bands 0 and 1.
            for (std::int64_t k = 0; k <= last_gap_band_; ++k) {
                if (static_cast<std::uint32_t>(y - (k * t - hlt)) < static_cast<std::uint64_t>(lt)) {
                    return true;
                }
            }
            return false;
        }
        // t > 0: the band starts k·t − hlt lie in [−2^30, 2^32), since k·t <= (h div t + 1)·t <= h + t
        // and hlt <= 2^30; with y < 2^31 and lt < 2^31 a band covers y exactly when its unwrapped
        // rows [k·t − hlt, k·t − hlt + lt) hold y or y + 2^32. Those k form one run for each.
        for (const std::int64_t z : {y, y + (std::int64_t{1} << 32)}) {
            const std::int64_t first = std::max<std::int64_t>(0, floor_div(z + hlt - lt, t) + 1);
            const std::int64_t last = std::min(last_gap_band_, floor_div(z + hlt, t));
            if (first <= last) {
                return true;
            }
        }
        return false;
    }

    void prepare_cells()
    {
        if (params_.n < 0 || params_.cw <= 0) {
            return;  // no row of cells, or empty stripes
        }
        const std::int32_t last_column = holder_width_ / params_.two_cw;
        if (last_column < 0) {
            return;
        }
        // Only cells that reach into the display need their colours.
        last_column_ = last_column;
        if (params_.two_cw > 0) {
            last_column_ = std::min<std::int64_t>(last_column_, (display_width_ - 1) / params_.two_cw);
        }
        rows_ = params_.t > 0 ? std::min<std::int64_t>(params_.n, (display_height_ - 1) / params_.t) : params_.n;

        // Clipped span ends grow with the column (a stripe that wraps past 2^31 lies right of any
        // picture and is empty), so the last cell reaches furthest.
        const ClippedCell last = cell_spans(last_column_);
        stripes_end_ = std::max(last.left_paint.end, last.right_paint.end);
        template_row_.assign(display_.stride(), 0);
        averages_.prepare(params_.t, params_.cw, (last_column_ + 1) * (rows_ + 1));

        // Samples per cell: 2·cw·t when the loops run, none when t <= 0.
        samples_per_cell_ = params_.t > 0 ? std::uint64_t{2} * static_cast<std::uint64_t>(params_.cw) *
                                                static_cast<std::uint64_t>(params_.t)
                                          : 0;
        // Cells whose both stripes lie wholly inside source and display take the whole path.
        whole_cells_ = 0;
        if (params_.two_cw > 0 && params_.two_cw <= kGroupColumns && source_.bits() == 24 && display_.bits() == 24 &&
            averages_.tabulated()) {
            whole_cells_ = std::min<std::int64_t>(
                {last_column_ + 1, source_width_ / params_.two_cw, display_width_ / params_.two_cw});
        }
        // Cells are coloured in groups of at most kGroupColumns columns, so the working memory
        // stays small however wide the picture is; a wider cell forms a group of its own.
        cells_per_group_ = params_.two_cw > 0 ? std::max<std::int64_t>(1, kGroupColumns / params_.two_cw) : 1;
        reserve_working_memory();
        has_cells_ = true;
    }

    // The most each working vector holds in this run, taken at once. A group has at most
    // cells_per_group_ cells, of which those past whole_cells_ are clipped; the columns summed at
    // once lie in the source and number at most kGroupColumns; a band samples at most t rows of
    // the source, so the wide sums serve only bands of more rows than the narrow ones can hold,
    // and only a source of another depth than 24 bits is decoded.
    void reserve_working_memory()
    {
        clipped_cells_.reserve(static_cast<std::size_t>(std::min(cells_per_group_, last_column_ + 1 - whole_cells_)));
        const auto columns = static_cast<std::size_t>(std::min<std::int64_t>(kGroupColumns, source_width_));
        const bool source_24 = source_.bits() == 24;
        const std::int64_t rows_sampled = std::min<std::int64_t>(params_.t, source_height_);
        if (source_24) {
            narrow_column_sums_.reserve(3 * columns);
        }
        if (!source_24 || rows_sampled > kMostRowsInNarrowSums) {
            wide_column_sums_.reserve(3 * columns);
        }
        if (!source_24) {
            decoded_words_.reserve(columns);
        }
    }

    void paint_cells()
    {
        for (std::int64_t k = 0; k <= rows_; ++k) {
            paint_band(k);
        }
        // The last band's run wraps past 2^31 when n·t + t does (a holder of 2^30 rows or more):
        // it then runs upward from its first row over every row above it, even from a first row
        // below the display. Only the last band can wrap: (k + 1)·t <= n·t <= h < 2^31 for the others.
        if (params_.t > 0 && params_.n > rows_ &&
            std::int64_t{params_.n} * params_.t + params_.t > std::numeric_limits<std::int32_t>::max()) {
            paint_band(params_.n);
        }
    }

    // Colours band k's cells and paints the rows its run covers.
    void paint_band(std::int64_t k)
    {
        const std::int32_t y1 = wrap32(k * params_.t);
        const std::int32_t y2 = wrap32(k * params_.t + params_.t);
        const Span run = run_clip(y1, y2, display_height_);
        if (run.empty() || band_hidden_by_gap(run)) {
            return;
        }
        // A band of one row that no gap covers is painted in place, without the row template.
        const bool in_place = run.size() == 1 && !gap_row(run.begin);
        std::uint8_t* target = in_place ? display_.row(static_cast<std::int32_t>(run.begin)) : template_row_.data();
        const Span sample_rows = params_.t > 0 ? cyclic_clip(y1, params_.t, source_height_) : Span{};
        for (std::int64_t first = 0; first <= last_column_; first += cells_per_group_) {
            colour_group(first, std::min(last_column_ + 1, first + cells_per_group_), sample_rows, target);
        }
        for (std::int64_t y = run.begin; y < run.end; ++y) {
            paint_row(static_cast<std::int32_t>(y), stripes_end_, !in_place);
        }
        striped_end_ = std::max(striped_end_, run.end);
    }

    ClippedCell cell_spans(std::int64_t i) const
    {
        ClippedCell c;
        const std::int32_t left = wrap32(std::int64_t{2} * params_.cw * i);
        const std::int32_t right = wrap32(std::int64_t{2} * params_.cw * i + params_.cw);
        c.left_sample = cyclic_clip(left, params_.cw, source_width_);
        c.right_sample = cyclic_clip(right, params_.cw, source_width_);
        c.left_paint = cyclic_clip(left, params_.cw, display_width_);
        c.right_paint = cyclic_clip(right, params_.cw, display_width_);
        return c;
    }

    // When the gap bands repaint every pixel the band's stripes would paint, paints the band's rows
    // without the stripes and says so.
    bool band_hidden_by_gap(const Span& run)
    {
        if (stripes_end_ > std::min<std::int64_t>(holder_width_, display_width_)) {
            return false;
        }
        for (std::int64_t y = run.begin; y < run.end; ++y) {
            if (!gap_row(y)) {
                return false;
            }
        }
        // The rows still count as striped: the gap paints them in paint_row.
        for (std::int64_t y = run.begin; y < run.end; ++y) {
            paint_row(static_cast<std::int32_t>(y), 0, false);
        }
        striped_end_ = std::max(striped_end_, run.end);
        return true;
    }

    // Colours cells first … end − 1 of a band and paints them into the row at `target`. Their
    // samples inside the source are summed first down the rows, per byte of the row (a loop the
    // compiler vectorises), then across each cell's columns.
    void colour_group(std::int64_t first, std::int64_t end, const Span& sample_rows, std::uint8_t* target)
    {
        // The group's first cells may lie wholly inside source and display (the whole path); the
        // rest keep their clipped spans and sums in clipped_cells_.
        const std::int64_t whole = std::clamp<std::int64_t>(whole_cells_ - first, 0, end - first);
        std::int64_t x0 = whole > 0 ? first * params_.two_cw : std::numeric_limits<std::int64_t>::max();
        std::int64_t x1 = whole > 0 ? (first + whole) * params_.two_cw : 0;
        clipped_cells_.resize(static_cast<std::size_t>(end - first - whole));
        for (std::int64_t i = first + whole; i < end; ++i) {
            ClippedCell& c = clipped_cells_[static_cast<std::size_t>(i - first - whole)];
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
            // No source row lies under the band (a display taller than the source): the whole
            // cells sum zero columns, and every one of their samples counts as outside.
            const auto zero_columns = static_cast<std::size_t>(3 * whole * params_.two_cw);
            narrow_column_sums_.assign(zero_columns, 0);
            colour_stretch(narrow_column_sums_.data(), first * params_.two_cw, (first + whole) * params_.two_cw, whole,
                           first, 0, target);
        } else if (source_.bits() == 24 && rows_inside == 1) {
            const std::uint8_t* row = source_.row(static_cast<std::int32_t>(sample_rows.begin)) + 3 * x0;
            colour_stretch(row, x0, x1, whole, first, rows_inside, target);
        } else {
            // The whole cells of a group are at most kGroupColumns wide together, so they fall in the
            // first stretch.
            for (std::int64_t a = x0; a < x1; a += kGroupColumns) {
                const std::int64_t b = std::min(x1, a + kGroupColumns);
                const std::int64_t whole_here = a == x0 ? whole : 0;
                if (source_.bits() == 24 && rows_inside <= kMostRowsInNarrowSums) {
                    colour_stretch(sum_rows<std::uint16_t>(sample_rows, a, b), a, b, whole_here, first, rows_inside,
                                   target);
                } else {
                    colour_stretch(sum_rows<std::uint32_t>(sample_rows, a, b), a, b, whole_here, first, rows_inside,
                                   target);
                }
            }
        }
        finish_cells(rows_inside, target);
    }

    // Blue, green and red of columns a … b − 1 summed over the sample rows. 16-bit sums serve bands
    // of up to kMostRowsInNarrowSums rows, most bands, and halve the traffic.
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
                decoded_words_.resize(static_cast<std::size_t>(b - a));
                source_.decode_row(static_cast<std::int32_t>(y), static_cast<std::int32_t>(a),
                                   static_cast<std::int32_t>(b), decoded_words_.data());
                for (std::size_t x = 0; x < decoded_words_.size(); ++x) {
                    const TColor word = decoded_words_[x];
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
            return narrow_column_sums_;
        } else {
            return wide_column_sums_;
        }
    }

    // `columns` are blue, green, red per column for columns a … b − 1, as a 24-bit row stores them.
    // The group's first `whole` cells are coloured and painted at once; the others in clipped_cells_
    // add what lies in these columns to their sums.
    template <typename ColumnSum>
    void colour_stretch(const ColumnSum* columns, std::int64_t a, std::int64_t b, std::int64_t whole,
                        std::int64_t first, std::int64_t rows_inside, std::uint8_t* target)
    {
        if (whole > 0) {
            const std::int64_t x = first * params_.two_cw;  // where the group's first cell starts
            colour_whole_cells(columns + 3 * (x - a), target + 3 * x, whole, rows_inside);
        }
        for (ClippedCell& c : clipped_cells_) {
            for (const Span* s : {&c.left_sample, &c.right_sample}) {
                const std::int64_t from = std::max(s->begin, a);
                const std::int64_t to = std::min(s->end, b);
                if (from >= to) {
                    continue;
                }
                const ColumnSum* p = columns + 3 * (from - a);
                for (std::int64_t x = from; x < to; ++x, p += 3) {
                    c.sum[2] += p[0];
                    c.sum[1] += p[1];
                    c.sum[0] += p[2];
                }
            }
        }
    }

    // Adds the outside samples to the sums of the cells in clipped_cells_ and paints them.
    void finish_cells(std::int64_t rows_inside, std::uint8_t* target)
    {
        for (ClippedCell& c : clipped_cells_) {
            const auto inside =
                static_cast<std::uint64_t>((c.left_sample.size() + c.right_sample.size()) * rows_inside);
            // Every sample outside the source picture reads as white and adds 255.
            const std::uint32_t white = static_cast<std::uint32_t>(samples_per_cell_ - inside) * 255u;
            for (std::uint32_t& s : c.sum) {
                s += white;
            }
            paint_cell(c, target);
        }
    }

    template <typename ColumnSum>
    void colour_whole_cells(const ColumnSum* columns, std::uint8_t* target, std::int64_t count,
                            std::int64_t rows_inside)
    {
        // Every sample outside the source picture reads as white and adds 255.
        const auto inside = static_cast<std::uint64_t>(params_.two_cw * rows_inside);
        const std::uint32_t white = static_cast<std::uint32_t>(samples_per_cell_ - inside) * 255u;
        const CellKernelInputs in{averages_.primary_table().data(),
                                  static_cast<std::uint32_t>(averages_.primary_table().size()),
                                  averages_.mixed_table().data(),
                                  static_cast<std::int64_t>(averages_.mixed_table().size()),
                                  &averages_,
                                  static_cast<std::size_t>(scheme_.primary),
                                  static_cast<std::size_t>(scheme_.mixed_a),
                                  static_cast<std::size_t>(scheme_.mixed_b),
                                  stripe_words_,
                                  white};
        // Colour widths 1 to 5 (5 is the initial one) get a kernel of their own, with the column
        // loops unrolled.
        switch (params_.cw) {
        case 1: paint_whole_cells<1>(in, columns, target, count, 1); break;
        case 2: paint_whole_cells<2>(in, columns, target, count, 2); break;
        case 3: paint_whole_cells<3>(in, columns, target, count, 3); break;
        case 4: paint_whole_cells<4>(in, columns, target, count, 4); break;
        case 5: paint_whole_cells<5>(in, columns, target, count, 5); break;
        default: paint_whole_cells<0>(in, columns, target, count, params_.cw); break;
        }
    }

    void paint_cell(const ClippedCell& c, std::uint8_t* target)
    {
        const auto channel = [&](Channel ch) { return static_cast<std::int32_t>(c.sum[static_cast<std::size_t>(ch)]); };
        const std::int32_t primary = averages_.primary(channel(scheme_.primary));
        const std::int32_t mixed = averages_.mixed(channel(scheme_.mixed_a), channel(scheme_.mixed_b));
        const auto [left, right] = stripe_words_(primary, mixed);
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
        const std::int64_t holder_columns = std::min<std::int64_t>(holder_width_, display_width_);
        const std::int64_t fill_end = y < holder_height_ ? holder_columns : 0;
        const std::int64_t gap_end = gap_row(y) ? holder_columns : 0;
        if (gap_end > 0) {
            display_.fill_span(y, 0, gap_end, stored_background_);
        }
        if (striped_end > gap_end && from_template) {
            display_.copy_span(template_row_.data(), y, static_cast<std::int32_t>(gap_end),
                               static_cast<std::int32_t>(striped_end));
        }
        const std::int64_t rest = std::max(gap_end, striped_end);
        if (fill_end > rest) {
            display_.fill_span(y, rest, fill_end, stored_background_);
        }
    }

    // The run's inputs.
    const SchemeInfo& scheme_;
    const StripeWords stripe_words_;
    const Parameters& params_;
    std::int32_t holder_width_, holder_height_;  // w and h: the display holder's size
    const Picture& source_;
    Picture& display_;  // may be the same picture as source_
    std::uint32_t stored_background_;  // the background colour as the display stores it
    std::int32_t display_width_, display_height_, source_width_, source_height_;

    // Set up once per run by prepare.
    std::int64_t last_gap_band_ = -1;      // gap bands 0 … last_gap_band_ are painted
    bool has_cells_ = false;               // some cells are coloured (else only background and gaps)
    std::int64_t rows_ = 0;                // bands of cells 0 … rows_ reach into the display
    // Rows [0, striped_end_) are finished. The bands of cells run down from row 0 one after the
    // other (a negative period paints row 0 only, a wrapped last band every row above its first),
    // so the rows they paint are always such a prefix.
    std::int64_t striped_end_ = 0;
    std::uint64_t samples_per_cell_ = 0;   // 2·cw·t, inside the source or not
    std::int64_t last_column_ = 0;         // the last column of cells that reaches into the display
    std::int64_t whole_cells_ = 0;         // columns of cells 0 … whole_cells_ − 1 lie wholly inside
    std::int64_t cells_per_group_ = 1;     // columns of cells coloured together
    std::int64_t stripes_end_ = 0;         // the stripes cover display columns [0, stripes_end_)
    AverageTable averages_;

    // Working memory, taken by prepare and reused band after band.
    std::vector<std::uint8_t> template_row_;  // one band's stripes, copied into each of its rows
    std::vector<ClippedCell> clipped_cells_;  // the current group's cells that reach past an edge
    std::vector<TColor> decoded_words_;       // a source row of another depth than 24 bits, decoded
    std::vector<std::uint32_t> wide_column_sums_;
    std::vector<std::uint16_t> narrow_column_sums_;
};


}  // namespace

void own_display_storage(std::int32_t w, std::int32_t h, const Picture& source, Picture& display)
{
    // Where the run paints the whole display picture, the pixels it shares with another picture
    // (the source, after a load or a revert) would all be overwritten: it gets storage of its own,
    // uncopied. When both are one picture, its rows must not move between the reads and the
    // writes, so it gets its own before the painter reads any row of the source.
    if (&display != &source && w >= display.width() && h >= display.height()) {
        display.unshare_for_overwrite();
    } else {
        display.unshare();
    }
}

void paint_stripes(const SchemeInfo& scheme, const Parameters& params, std::int32_t w, std::int32_t h,
                   const Picture& source, Picture& display, std::uint32_t stored_background)
{
    StripePainter painter(scheme, params, w, h, source, display, stored_background);
    painter.prepare();
    own_display_storage(w, h, source, display);
    painter.paint();
}

}  // namespace vospera
