// Tables of the rounded cell averages, indexed by channel sum, so the painter looks up instead
// of dividing in extended precision for every cell.
#include "average_table.h"

#include <bit>

#include "extended_rounding.h"

namespace vospera {

namespace {

// The largest cell, t·cw, that gets tables. Its sums stay within 2·255·1028 = 524,280, so the two
// tables (one entry per primary sum, one per pair sum) take at most 6 MiB together. 1028 = 257·4
// keeps tables for bands of up to 257 rows (the tallest the painter sums in 16 bits) with stripes
// up to 4 columns wide.
constexpr std::int64_t kLargestTabulatedCell = 1028;

// Tables are built only when the run has at least one cell per 96 of their 3·max_sum entries
// (max_sum ÷ 32 cells): filling an entry is a few additions, while a cell without tables takes the
// integer divisions of its two averages and the extended steps of the mixed one.
constexpr std::int64_t kEntriesPerComputedCell = 96;

// table[n] = n ÷ divisor rounded, halves to even, counting up without dividing.
void fill_rounded(std::vector<std::int32_t>& table, std::int64_t divisor)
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

}  // namespace

void AverageTable::prepare(std::int32_t t, std::int32_t cw, std::int64_t cells)
{
    t_ = t;
    cw_ = cw;
    primary_.clear();
    mixed_.clear();
    if (t <= 0 || cw <= 0 || std::int64_t{t} * cw > kLargestTabulatedCell) {
        return;
    }
    const std::int64_t divisor = std::int64_t{2} * t * cw;  // of a quotient
    const std::int64_t max_sum = 255 * divisor;
    if (cells < 3 * max_sum / kEntriesPerComputedCell) {
        return;
    }
    // The primary average is the exact rational sum ÷ divisor rounded half to even.
    primary_.resize(static_cast<std::size_t>(max_sum) + 1);
    fill_rounded(primary_, divisor);
    // The mixed average is (sum_a + sum_b) ÷ (2·divisor) rounded the same way, except at exact
    // halves: there the rounding of the extended steps decides, unless both quotients are exact,
    // which they are for every sum only when the divisor is a power of two.
    mixed_.resize(static_cast<std::size_t>(2 * max_sum) + 1);
    fill_rounded(mixed_, 2 * divisor);
    const std::int64_t odd = divisor >> std::countr_zero(static_cast<std::uint64_t>(divisor));
    if (odd != 1) {
        for (std::int64_t n = divisor; n < static_cast<std::int64_t>(mixed_.size()); n += 2 * divisor) {
            mixed_[static_cast<std::size_t>(n)] = kUndecided;
        }
    }
}

std::int32_t AverageTable::primary_average(std::int32_t sum) const { return vospera::primary_average(sum, t_, cw_); }

std::int32_t AverageTable::mixed_average(std::int32_t sum_a, std::int32_t sum_b) const
{
    return vospera::mixed_average(sum_a, sum_b, t_, cw_);
}

}  // namespace vospera
