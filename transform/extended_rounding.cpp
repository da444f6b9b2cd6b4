// Exact 80-bit extended arithmetic for the cell averages in integers, so every compiler and
// processor gives the results of the x87 unit.
#include "extended_rounding.h"

#include <bit>

namespace vospera {

namespace {

// 128-bit integers hold every intermediate of the exact arithmetic below (gcc and clang).
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

int bit_length(u128 v)
{
    const auto high = static_cast<std::uint64_t>(v >> 64);
    if (high != 0) {
        return 128 - std::countl_zero(high);
    }
    return 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// Rounds magnitude × 2^exponent to a 64-bit significand. `sticky` says that non-zero bits were
// lost below the last bit of magnitude.
Extended normalise(bool negative, u128 magnitude, std::int32_t exponent, bool sticky)
{
    Extended r;
    r.negative = negative;
    if (magnitude == 0) {
        return r;
    }
    const int length = bit_length(magnitude);
    if (length <= 64) {
        // Callers with sticky bits always pass more than 64 bits, so this is exact.
        r.significand = static_cast<std::uint64_t>(magnitude << (64 - length));
        r.exponent = exponent - (64 - length);
        return r;
    }
    const int shift = length - 64;
    u128 kept = magnitude >> shift;
    const u128 rest = magnitude & ((u128{1} << shift) - 1);
    const u128 half = u128{1} << (shift - 1);
    const bool up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
    if (up) {
        kept += 1;
    }
    std::int32_t e = exponent + shift;
    if ((kept >> 64) != 0) {
        kept >>= 1;
        e += 1;
    }
    r.significand = static_cast<std::uint64_t>(kept);
    r.exponent = e;
    return r;
}

std::int64_t round_half_even_rational(i128 numerator, i128 denominator)
{
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    i128 q = numerator / denominator;
    i128 r = numerator % denominator;
    if (r < 0) {  // floor
        q -= 1;
        r += denominator;
    }
    const i128 twice = 2 * r;
    if (twice > denominator || (twice == denominator && (q & 1) != 0)) {
        q += 1;
    }
    return static_cast<std::int64_t>(q);
}

// The odd part of a positive number.
std::uint64_t odd_part(std::uint64_t v) { return v >> std::countr_zero(v); }

}  // namespace

Extended extended_from_int(std::int64_t value)
{
    const bool negative = value < 0;
    const u128 magnitude = negative ? static_cast<u128>(-static_cast<i128>(value)) : static_cast<u128>(value);
    return normalise(negative, magnitude, 0, false);
}

Extended extended_divide(const Extended& a, std::int64_t divisor)
{
    const bool negative = a.negative != (divisor < 0);
    const auto d = static_cast<u128>(divisor < 0 ? -static_cast<i128>(divisor) : static_cast<i128>(divisor));
    if (a.significand == 0) {
        return Extended{negative, 0, 0};
    }
    // Shifting the significand up by 63 leaves a quotient of at least 2^95 for divisors up to
    // 2^31: far more bits than the 64 kept, so the remainder serves as the sticky bit.
    const u128 numerator = static_cast<u128>(a.significand) << 63;
    const u128 quotient = numerator / d;
    const bool sticky = numerator % d != 0;
    return normalise(negative, quotient, a.exponent - 63, sticky);
}

Extended extended_half(const Extended& a)
{
    Extended r = a;
    if (r.significand != 0) {
        r.exponent -= 1;
    }
    return r;
}

Extended extended_add(const Extended& a, const Extended& b)
{
    if (a.significand == 0) {
        return b;
    }
    if (b.significand == 0) {
        return a;
    }
    const bool a_larger = a.exponent > b.exponent || (a.exponent == b.exponent && a.significand >= b.significand);
    const Extended& big = a_larger ? a : b;
    const Extended& small = a_larger ? b : a;
    const std::int64_t diff = std::int64_t{big.exponent} - small.exponent;

    // The larger value sits 62 bits up; the smaller one is aligned to it, its lost bits folded
    // into the lowest bit, far below the rounding position.
    const u128 big_bits = static_cast<u128>(big.significand) << 62;
    u128 small_bits = 0;
    if (diff <= 62) {
        small_bits = static_cast<u128>(small.significand) << (62 - diff);
    } else if (diff - 62 < 128) {
        const auto shift = static_cast<int>(diff - 62);
        const u128 full = static_cast<u128>(small.significand);
        small_bits = full >> shift;
        if ((full & ((u128{1} << shift) - 1)) != 0) {
            small_bits |= 1;
        }
    } else {
        small_bits = 1;
    }
    const bool same_sign = big.negative == small.negative;
    const u128 magnitude = same_sign ? big_bits + small_bits : big_bits - small_bits;
    return normalise(big.negative, magnitude, big.exponent - 62, false);
}

std::int64_t extended_round(const Extended& a)
{
    if (a.significand == 0) {
        return 0;
    }
    std::int64_t magnitude = 0;
    if (a.exponent >= 0) {
        magnitude = static_cast<std::int64_t>(a.significand << a.exponent);  // not reached for averages
    } else if (a.exponent < -64) {
        magnitude = 0;  // below one half
    } else {
        const int shift = -a.exponent;
        const u128 m = a.significand;
        u128 kept = m >> shift;
        const u128 rest = m & ((u128{1} << shift) - 1);
        const u128 half = u128{1} << (shift - 1);
        if (rest > half || (rest == half && (kept & 1) != 0)) {
            kept += 1;
        }
        magnitude = static_cast<std::int64_t>(kept);
    }
    return a.negative ? -magnitude : magnitude;
}

std::int32_t round_half(std::int32_t lt)
{
    return static_cast<std::int32_t>(round_half_even_rational(lt, 2));
}

std::int32_t primary_average(std::int32_t sum, std::int32_t t, std::int32_t cw)
{
    if (sum == 0) {
        return 0;
    }
    return static_cast<std::int32_t>(round_half_even_rational(sum, i128{2} * t * cw));
}

std::int32_t mixed_average_extended(std::int32_t sum_a, std::int32_t sum_b, std::int32_t t, std::int32_t cw)
{
    const Extended qa = extended_divide(extended_half(extended_divide(extended_from_int(sum_a), t)), cw);
    const Extended qb = extended_divide(extended_half(extended_divide(extended_from_int(sum_b), t)), cw);
    return static_cast<std::int32_t>(extended_round(extended_half(extended_add(qa, qb))));
}

std::int32_t mixed_average(std::int32_t sum_a, std::int32_t sum_b, std::int32_t t, std::int32_t cw)
{
    if (sum_a == 0 && sum_b == 0) {
        return 0;
    }
    const i128 numerator = i128{sum_a} + sum_b;
    const i128 denominator = i128{4} * t * cw;
    // The extended steps err by far less than the distance 1 / (2·denominator) between the exact
    // value and a half, so only an exact half can round otherwise.
    i128 r = numerator % denominator;
    if (r < 0) {
        r += denominator < 0 ? -denominator : denominator;
    }
    const i128 abs_denominator = denominator < 0 ? -denominator : denominator;
    if (2 * r == abs_denominator) {
        // An exact half. When both quotients are exact binary fractions every step is exact too.
        const std::uint64_t odd = odd_part(static_cast<std::uint64_t>(abs_denominator));
        const auto odd_signed = static_cast<i128>(odd);
        if (i128{sum_a} % odd_signed != 0 || i128{sum_b} % odd_signed != 0) {
            return mixed_average_extended(sum_a, sum_b, t, cw);
        }
    }
    return static_cast<std::int32_t>(round_half_even_rational(numerator, denominator));
}

}  // namespace vospera
