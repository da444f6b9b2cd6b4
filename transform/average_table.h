// Lookup tables of rounded cell averages for one run.
#pragma once

#include <cstdint>
#include <vector>

namespace vospera {

// The rounded averages of one run, looked up by the cell's channel sums instead of divided.
//
// A cell's sums lie in 0 … 255·2·t·cw (every sample inside the picture or outside it, where it
// counts 255). For small cells that range is short, and a table indexed by the sum holds every
// average the run can need, filled by counting up without a single division. Sums outside the
// table (wrapped or negative sums of huge cells) and the few mixed averages the table cannot
// decide fall back to the extended operations, so a lookup always answers exactly.
class AverageTable {
public:
    // Builds the tables for cells of t rows by 2·cw columns, when `cells` cells will use them and
    // they pay for themselves; else leaves them empty, and every average is computed.
    void prepare(std::int32_t t, std::int32_t cw, std::int64_t cells);

    bool tabulated() const { return !primary_.empty(); }

    // aveR, aveG or aveB of a channel sum.
    std::int32_t primary(std::int32_t sum) const
    {
        if (static_cast<std::uint32_t>(sum) < primary_.size()) {
            return primary_[static_cast<std::size_t>(sum)];
        }
        return primary_average(sum);
    }

    // The mixed average (aveC, aveM or aveY) of two channel sums.
    std::int32_t mixed(std::int32_t sum_a, std::int32_t sum_b) const
    {
        const std::int64_t both = std::int64_t{sum_a} + sum_b;
        if (both >= 0 && both < static_cast<std::int64_t>(mixed_.size())) {
            const std::int32_t v = mixed_[static_cast<std::size_t>(both)];
            if (v != kUndecided) {
                return v;
            }
        }
        return mixed_average(sum_a, sum_b);
    }

    // The raw tables, for the cell kernel: primary by the sum; mixed by the sum of the two sums,
    // where kUndecided marks an exact half that must go through mixed() (no average is negative
    // within the tables' range, so the mark is unambiguous).
    static constexpr std::int32_t kUndecided = -1;
    const std::vector<std::int32_t>& primary_table() const { return primary_; }
    const std::vector<std::int32_t>& mixed_table() const { return mixed_; }

private:
    std::int32_t primary_average(std::int32_t sum) const;
    std::int32_t mixed_average(std::int32_t sum_a, std::int32_t sum_b) const;

    std::int32_t t_ = 1;
    std::int32_t cw_ = 1;
    std::vector<std::int32_t> primary_;
    std::vector<std::int32_t> mixed_;
};

}  // namespace vospera
