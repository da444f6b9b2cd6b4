/*
 * Tests the rounding helpers: `round_half` on gap offsets up to the int32 extremes, and the
 * primary and mixed averages on worked cell sums. A seeded random sweep of 400000 cases then
 * requires the integer `mixed_average` to match the extended-format path. Where long double is the
 * extended format, both must also match the literal transcription.
 */
#include "extended_rounding.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "literal_transform.h"

namespace vospera {
namespace {

TEST(Round, GapOffsetGoesToTheEvenNeighbour)
{
    // Each entry is lt/2 rounded half to even: lt 3 gives 1.5, so 2; lt 5 gives 2.5, so 2.
    const std::int32_t want[] = {0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6};
    for (std::int32_t lt = 0; lt < 12; ++lt) {
        EXPECT_EQ(round_half(lt), want[lt]) << "lt " << lt;
    }
    // −0.5 goes to the even 0 and −1.5 to −2.
    EXPECT_EQ(round_half(-1), 0);
    EXPECT_EQ(round_half(-3), -2);
    // 2147483647/2 is 1073741823.5, whose even neighbour is 1073741824; the extremes must not
    // overflow.
    EXPECT_EQ(round_half(2147483647), 1073741824);
    EXPECT_EQ(round_half(-2147483647 - 1), -1073741824);
}

struct AverageCase {
    std::int32_t sum_a, sum_b, t, cw;
    std::int32_t primary_of_a, mixed;
};

TEST(Averages, ExamplesOfHalvesAndStepRounding)
{
    // Traced for 12750, t 10, cw 5: 12750/10/2/5 is 127.5, which rounds to even 128, while the
    // mixed 12750/(4·10·5) is 63.75, so 64.
    const AverageCase cases[] = {
        // 100 samples a cell: a red sum of 12750 or 12850 both give 128.
        {12750, 0, 10, 5, 128, 64},
        {12850, 0, 10, 5, 128, 64},
        // Exact halves whose quotients are exact round to even; inexact ones as the steps decide.
        {100, 200, 10, 5, 1, 2},
        {7, 293, 10, 5, 0, 1},
        {1, 499, 10, 5, 0, 3},
        {0, 0, 10, 5, 0, 0},
        {0, 0, -3, 5, 0, 0},
        {-7650, -7650, 10, 5, -76, -76},
    };
    for (const AverageCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sum_a << " + " << c.sum_b << " t=" << c.t << " cw=" << c.cw);
        EXPECT_EQ(primary_average(c.sum_a, c.t, c.cw), c.primary_of_a);
        EXPECT_EQ(mixed_average(c.sum_a, c.sum_b, c.t, c.cw), c.mixed);
        EXPECT_EQ(mixed_average_extended(c.sum_a, c.sum_b, c.t, c.cw), c.mixed);
    }
}

// The integer fast path and the extended path agree everywhere, and on hosts whose long double
// is the extended format both agree with the hardware.
TEST(Averages, FastPathExtendedPathAndHardwareAgree)
{
    std::mt19937_64 rng(42);
    // Draws from lo … hi inclusive; the span is taken in 64 bits so that hi − lo + 1 cannot
    // overflow.
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1)));
    };
    int halves = 0;
    for (int i = 0; i < 400000; ++i) {
        std::int32_t t, cw, a, b;
        switch (i % 4) {
        case 0:  // small cells, full range of plain sums
            t = pick(1, 40);
            cw = pick(1, 40);
            a = pick(0, 255 * 2 * t * cw);
            b = pick(0, 255 * 2 * t * cw);
            break;
        case 1:  // sums built to be exact halves
            t = pick(1, 1000);
            cw = pick(1, 1000);
            a = pick(0, 1 << 20);
            // Makes a + b an odd multiple of 2·t·cw, so (a + b)/(4·t·cw) ends in exactly .5; a b
            // out of range falls back to a.
            b = static_cast<std::int32_t>((2 * static_cast<std::int64_t>(pick(0, 255)) + 1) * 2 * t * cw - a);
            if (b < 0 || b > (1 << 30)) {
                b = a;
            }
            break;
        case 2:  // wrapped, possibly negative sums with huge cells
            t = pick(1, 2147483647);
            cw = pick(1, 2147483647);
            a = static_cast<std::int32_t>(rng());
            b = static_cast<std::int32_t>(rng());
            break;
        default:  // anything
            t = pick(1, 100000);
            cw = pick(1, 100000);
            a = static_cast<std::int32_t>(rng());
            b = static_cast<std::int32_t>(rng());
            break;
        }
        const std::int32_t fast = mixed_average(a, b, t, cw);
        const std::int32_t slow = mixed_average_extended(a, b, t, cw);
        ASSERT_EQ(fast, slow) << a << " + " << b << " t=" << t << " cw=" << cw;
        // Rebuilds the primary average step by step: a/t, halved, divided by cw, rounded.
        const Extended single = extended_divide(extended_half(extended_divide(extended_from_int(a), t)), cw);
        ASSERT_EQ(primary_average(a, t, cw), extended_round(single)) << a << " t=" << t << " cw=" << cw;
        if constexpr (testing::kLongDoubleIsExtended) {
            ASSERT_EQ(slow, testing::literal_mixed(a, b, t, cw)) << a << " + " << b << " t=" << t << " cw=" << cw;
            ASSERT_EQ(primary_average(a, t, cw), testing::literal_primary(a, t, cw)) << a << " t=" << t << " cw=" << cw;
        }
        // Wrapped sums are left out of the count; for the rest, the sum's remainder modulo 4·t·cw,
        // made non-negative, is an exact half when doubled it equals 4·t·cw.
        if (i % 4 != 2) {
            const std::int64_t d = 4ll * t * cw;
            const std::int64_t n = std::int64_t{a} + b;
            halves += ((n % d) + d) % d * 2 == d ? 1 : 0;
        }
    }
    // Guards that the generator actually reaches the round-to-even case.
    EXPECT_GT(halves, 10000) << "the cases should exercise exact halves";
}

}  // namespace
}  // namespace vospera
