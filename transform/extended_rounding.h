// The cell averages in 80-bit extended precision, rounded half to even.
#pragma once

#include <cstdint>

namespace vospera {

// The cell averages are defined on 80-bit extended floating point: every operation rounds to a
// 64-bit significand, nearest with ties to even, and Round takes halves to the even neighbour.
// This file gives the same answers on any host, whatever its long double is.

// A value m × 2^e with a 64-bit significand (top bit set unless the value is 0).
struct Extended {
    bool negative = false;
    std::uint64_t significand = 0;
    std::int32_t exponent = 0;
};

Extended extended_from_int(std::int64_t value);          // exact for |value| < 2^64
Extended extended_divide(const Extended& a, std::int64_t divisor);  // rounded; divisor ≠ 0, |divisor| ≤ 2^31
Extended extended_add(const Extended& a, const Extended& b);        // rounded
Extended extended_half(const Extended& a);                          // exact
std::int64_t extended_round(const Extended& a);  // Round: nearest integer, halves to even

// Round(lt ÷ 2), the rows by which a gap band starts above its boundary.
std::int32_t round_half(std::int32_t lt);

// The rounded quotient ((sum ÷ t) ÷ 2) ÷ cw: always the round-half-even of the exact rational
// sum ÷ (2·t·cw), so it is computed in integers.
std::int32_t primary_average(std::int32_t sum, std::int32_t t, std::int32_t cw);

// Round((q(sum_a) + q(sum_b)) ÷ 2) with q the unrounded quotient above, in the extended operations
// and their order. Only when the exact value is a half and a quotient is inexact can the rounding
// of the steps differ from the exact rounding; those cases take the extended path.
std::int32_t mixed_average(std::int32_t sum_a, std::int32_t sum_b, std::int32_t t, std::int32_t cw);

// The mixed average always through the extended operations (the slow reference path).
std::int32_t mixed_average_extended(std::int32_t sum_a, std::int32_t sum_b, std::int32_t t, std::int32_t cw);

}  // namespace vospera
