#include "stripe_transform.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "literal_transform.h"
#include "error.h"

namespace vospera {
namespace {

Picture random_picture(std::mt19937& rng, std::int32_t w, std::int32_t h, int bits)
{
    std::vector<TColor> palette;
    if (bits <= 8) {
        const std::size_t entries = std::size_t{1} << bits;
        for (std::size_t i = 0; i < entries; ++i) {
            palette.push_back(rng() & 0xFFFFFFu);
        }
    }
    Picture p(w, h, bits, palette);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::size_t b = 0; b < p.stride(); ++b) {
            p.row(y)[b] = static_cast<std::uint8_t>(rng());
        }
    }
    return p;
}

// Runs one of the two implementations and returns its error message, if any.
template <typename Run>
std::optional<std::string> run_capturing(Run run)
{
    try {
        run();
    } catch (const Error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void expect_same_pixels(const Picture& have, const Picture& want)
{
    ASSERT_EQ(have.width(), want.width());
    ASSERT_EQ(have.height(), want.height());
    for (std::int32_t y = 0; y < want.height(); ++y) {
        for (std::int32_t x = 0; x < want.width(); ++x) {
            if (have.pixel(x, y) != want.pixel(x, y)) {
                FAIL() << "pixel (" << x << ", " << y << "): have " << std::hex << have.pixel(x, y) << ", want "
                       << want.pixel(x, y);
            }
        }
    }
}

struct TransformRun {
    Scheme scheme;
    FieldTexts fields;
    std::int32_t w;
    std::int32_t h;
};

// Compares the transform with the literal loops on one source/display pair. When the display
// starts as the source's pixels, the transform also runs in place, on one picture that is both
// source and display, and must give what the literal loops give with a separate source.
void expect_matches_literal(const TransformRun& run, const Picture& source, const Picture& display_before)
{
    Picture fast = display_before;
    Picture literal = display_before;
    const auto fast_error = run_capturing([&] { stripe_transform(run.scheme, run.fields, run.w, run.h, source, fast); });
    const auto literal_error =
        run_capturing([&] { testing::literal_transform(run.scheme, run.fields, run.w, run.h, source, literal); });
    EXPECT_EQ(fast_error, literal_error);
    expect_same_pixels(fast, literal);

    if (display_before.width() == source.width() && display_before.height() == source.height() &&
        display_before.bits() == source.bits() && display_before.pixel_bytes() == source.pixel_bytes()) {
        Picture in_place = source;
        in_place.unshare();  // storage of its own, so every read really meets the run's own writes
        const auto in_place_error =
            run_capturing([&] { stripe_transform(run.scheme, run.fields, run.w, run.h, in_place, in_place); });
        SCOPED_TRACE("in place");
        EXPECT_EQ(in_place_error, literal_error);
        expect_same_pixels(in_place, literal);
    }
}

std::string trace(const TransformRun& r, int bits)
{
    return std::string(scheme_info(r.scheme).cli_name) + " t=" + r.fields.period + " lt=" + r.fields.gap +
           " cw=" + r.fields.colour_width + " bg=" + r.fields.background_red + "," + r.fields.background_green + "," + r.fields.background_blue +
           " w=" + std::to_string(r.w) + " h=" + std::to_string(r.h) + " bits=" + std::to_string(bits);
}

TEST(StripeTransform, MatchesLiteralLoopsOnRandomPicturesAndParameters)
{
    std::mt19937 rng(20261214);
    const std::vector<std::string> periods = {"1", "2", "3", "10", "7", "40", "-3", "-40", "$4", "0", " 5"};
    const std::vector<std::string> gaps = {"0", "1", "2", "3", "8", "11", "-2", "25", "0x3"};
    const std::vector<std::string> widths = {"1", "2", "5", "3", "17", "-2", "x2", "0"};
    const std::vector<std::string> channels = {"255", "0", "17", "256", "-1", "$FF", "300", "-$10"};
    const int depths[] = {24, 24, 32, 16, 8, 4, 1};

    for (int round = 0; round < 400; ++round) {
        const int bits = depths[rng() % std::size(depths)];
        const auto pw = static_cast<std::int32_t>(rng() % 24);
        const auto ph = static_cast<std::int32_t>(rng() % 24);
        const Picture source = random_picture(rng, pw, ph, bits);
        Picture display = source;
        if (rng() % 3 == 0) {
            // A display of another size, and often another depth, than the source: bands and
            // cells then reach past the source's edges where the display has rows and columns.
            display = random_picture(rng, static_cast<std::int32_t>(rng() % 24), static_cast<std::int32_t>(rng() % 24),
                                     rng() % 2 == 0 ? bits : depths[rng() % std::size(depths)]);
        }

        TransformRun run;
        run.scheme = static_cast<Scheme>(rng() % 6);
        run.fields.period = periods[rng() % periods.size()];
        run.fields.gap = gaps[rng() % gaps.size()];
        run.fields.colour_width = widths[rng() % widths.size()];
        run.fields.background_red = channels[rng() % channels.size()];
        run.fields.background_green = channels[rng() % channels.size()];
        run.fields.background_blue = channels[rng() % channels.size()];
        run.w = display.width();
        run.h = display.height();
        if (rng() % 8 == 0) {
            // The holder keeps an older size, e.g. after an empty picture was loaded.
            run.w = static_cast<std::int32_t>(rng() % 30);
            run.h = static_cast<std::int32_t>(rng() % 30);
        }
        SCOPED_TRACE(trace(run, bits));
        expect_matches_literal(run, source, display);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(StripeTransform, MatchesLiteralLoopsWhereCellSumsWrap)
{
    // 2·cw·t = 9,000,000 samples per cell: the outside samples alone add more than 2^31, so the
    // 32-bit sums wrap to negative values and the averages turn negative. Two cells of 6 columns
    // keep both stripes of each in the picture.
    std::mt19937 rng(7);
    const Picture source = random_picture(rng, 7, 3, 24);
    for (const SchemeInfo& s : scheme_table()) {
        TransformRun run{s.scheme, {}, 7, 3};
        run.fields.period = "1500000";
        run.fields.colour_width = "3";
        SCOPED_TRACE(trace(run, 24));
        expect_matches_literal(run, source, source);
    }
}

TEST(StripeTransform, MatchesLiteralLoopsOnPortraitSizedPictures)
{
    // Big enough for the tabulated averages and the in-place and banded painting paths.
    struct Case {
        Scheme scheme;
        const char* t;
        const char* lt;
        const char* cw;
        int bits;
    };
    const Case cases[] = {
        {Scheme::rc_rgb, "10", "0", "5", 24},    {Scheme::by_cmy, "10", "0", "5", 24},
        {Scheme::gm_rgb, "300", "0", "2", 24},   {Scheme::rc_cmy, "1", "1", "1", 24},
        {Scheme::by_rgb, "7", "3", "3", 24},     {Scheme::gm_cmy, "4", "2", "6", 24},
        {Scheme::rc_rgb, "10", "0", "5", 16},    {Scheme::gm_rgb, "2", "0", "1", 8},
        {Scheme::by_cmy, "5", "4", "2", 32},
    };
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        const Picture source = random_picture(rng, 510, 637, c.bits);
        TransformRun run{c.scheme, {}, 510, 637};
        run.fields.period = c.t;
        run.fields.gap = c.lt;
        run.fields.colour_width = c.cw;
        SCOPED_TRACE(trace(run, c.bits));
        expect_matches_literal(run, source, source);
    }
}

TEST(StripeTransform, MatchesLiteralLoopsOnVeryWidePictures)
{
    // Wider than one group of columns, cells wider than a group, bands of more than 257 rows, and
    // sources read through the colour words, each against the literal loops.
    struct Case {
        std::int32_t w, h;
        int bits;
        Scheme scheme;
        const char* t;
        const char* cw;
    };
    const Case cases[] = {
        {40000, 3, 24, Scheme::rc_rgb, "3", "3"},      {40000, 3, 24, Scheme::gm_cmy, "3", "20000"},
        {40000, 4, 24, Scheme::rc_cmy, "2", "12000"},  {20000, 600, 24, Scheme::by_rgb, "300", "4"},
        {40000, 3, 8, Scheme::by_cmy, "3", "5"},       {40000, 2, 1, Scheme::gm_rgb, "1", "7"},
        {40000, 2, 24, Scheme::rc_rgb, "1", "9000"},
    };
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        const Picture source = random_picture(rng, c.w, c.h, c.bits);
        TransformRun run{c.scheme, {}, c.w, c.h};
        run.fields.period = c.t;
        run.fields.colour_width = c.cw;
        run.fields.gap = "1";
        SCOPED_TRACE(trace(run, c.bits));
        expect_matches_literal(run, source, source);
    }
}

TEST(StripeTransform, MatchesLiteralLoopsWhenTheDisplayIsNotTheSourcesSize)
{
    // Bands and cells of the display that reach past the source sample nothing inside it (all
    // white), on the tabulated whole-cell path as on the clipped one.
    struct Case {
        std::int32_t source_w, source_h, display_w, display_h;
        int display_bits;
        const char* t;
        const char* lt;
        const char* cw;
    };
    const Case cases[] = {
        {32, 1, 32, 2, 24, "1", "0", "1"},        // a band with no source row under it
        {510, 300, 510, 637, 24, "10", "0", "5"},  // taller display
        {200, 637, 510, 637, 24, "10", "2", "5"},  // wider display
        {510, 637, 100, 80, 24, "3", "1", "2"},    // smaller display
        {64, 3, 96, 40, 8, "1", "1", "1"},         // taller and wider, another depth
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        const Picture source = random_picture(rng, c.source_w, c.source_h, 24);
        const Picture display = random_picture(rng, c.display_w, c.display_h, c.display_bits);
        for (const Scheme scheme : {Scheme::rc_rgb, Scheme::gm_cmy}) {
            TransformRun run{scheme, {}, c.display_w, c.display_h};
            run.fields.period = c.t;
            run.fields.gap = c.lt;
            run.fields.colour_width = c.cw;
            SCOPED_TRACE(trace(run, c.display_bits) + " source " + std::to_string(c.source_w) + "x" +
                         std::to_string(c.source_h));
            expect_matches_literal(run, source, display);
        }
    }
}

struct FailureCase {
    const char* name;
    FieldTexts fields;
    std::string message;
    bool filled;  // false: the display is unchanged
};

TEST(StripeTransform, FailuresLeaveWhatTheRunOrderPainted)
{
    const std::string bad = "''abc'' は整数ではありません";
    auto with = [](auto change) {
        FieldTexts f;
        f.background_red = "1";
        f.background_green = "2";
        f.background_blue = "3";
        change(f);
        return f;
    };
    const FailureCase cases[] = {
        {"red not a number", with([](FieldTexts& f) { f.background_red = "abc"; }), bad, false},
        {"blue not a number", with([](FieldTexts& f) { f.background_blue = "abc"; }), bad, false},
        {"period not a number", with([](FieldTexts& f) { f.period = "abc"; }), bad, true},
        {"gap not a number", with([](FieldTexts& f) { f.gap = "abc"; }), bad, true},
        {"colour width not a number", with([](FieldTexts& f) { f.colour_width = "abc"; }), bad, true},
        {"period zero", with([](FieldTexts& f) { f.period = "0"; }), "ゼロによる除算", true},
        {"colour width zero", with([](FieldTexts& f) { f.colour_width = "0"; }), "ゼロによる除算", true},
        {"colour width doubling to zero", with([](FieldTexts& f) { f.colour_width = "-2147483648"; }), "ゼロによる除算", true},
        {"period before colour width", with([](FieldTexts& f) { f.period = "0"; f.colour_width = "abc"; }), bad, true},
    };
    std::mt19937 rng(3);
    const Picture source = random_picture(rng, 9, 7, 24);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Picture display = source;
        try {
            stripe_transform(Scheme::rc_rgb, c.fields, 9, 7, source, display);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        for (std::int32_t y = 0; y < 7; ++y) {
            for (std::int32_t x = 0; x < 9; ++x) {
                const TColor want = c.filled ? rgb(1, 2, 3) : source.pixel(x, y);
                ASSERT_EQ(display.pixel(x, y), want) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(StripeTransform, ZeroColourWidthWithoutRowsIsNoError)
{
    // A negative period with h >= |t| makes n negative: no row of cells, so the doubled colour
    // width is never divided by.
    Picture source(4, 6, 24);
    Picture display = source;
    FieldTexts f;
    f.period = "-2";
    f.colour_width = "0";
    EXPECT_NO_THROW(stripe_transform(Scheme::rc_rgb, f, 4, 6, source, display));
    EXPECT_EQ(display.pixel(3, 5), rgb(255, 255, 255));
}

TEST(StripeTransform, RgbSchemesPaintOneGapBoundaryMoreThanCmy)
{
    // h = 637, t = 10, lt = 8: the band of boundary 64 covers rows 636 … 643; only RGB paints it.
    Picture source(20, 637, 24);
    FieldTexts f;
    f.gap = "8";
    f.background_red = "1";
    f.background_green = "2";
    f.background_blue = "3";
    const TColor background = rgb(1, 2, 3);
    for (const SchemeInfo& s : scheme_table()) {
        SCOPED_TRACE(std::string(s.cli_name));
        Picture display = source;
        stripe_transform(s.scheme, f, 20, 637, source, display);
        EXPECT_EQ(display.pixel(0, 635) == background, false) << "row 635 is stripes";
        EXPECT_EQ(display.pixel(0, 636) == background, !s.subtractive);
        EXPECT_EQ(display.pixel(0, 626), background) << "band of boundary 63 (rows 626 … 633)";
        EXPECT_EQ(display.pixel(0, 3), background) << "band of boundary 0 (rows −4 … 3)";
        EXPECT_NE(display.pixel(0, 4), background);
    }
}

TEST(StripeTransform, LastBandOfAHolderOver2To30RowsWrapsAndPaintsUpwardOverTheDisplay)
{
    // h = 2^31 − 1, t = 2^30 + 1: n = 1. Band 1 starts at row 2^30 + 1, below the 4-row display,
    // and its run ends at 2^31 + 2, which wraps to −2^31 + 2: the run paints upward over every row
    // of the display. All its samples lie outside the black source: each channel sums
    // 2·(2^30 + 1)·255 = 2^31 + 510 (mod 2^32), −2147483138 as a 32-bit value, so aveR = aveC =
    // Round(−0.99999976) = −1, and the stripe words 0xFFFFFFFF and −65792 paint (255, 255, 255)
    // and (0, 255, 254). Band 0 alone would paint (1, 0, 0) and (0, 1, 1): its 8 black samples
    // inside the picture keep its sums just past 2^31.
    const Picture source(8, 4, 24);
    Picture display = source;
    FieldTexts f;
    f.period = "1073741825";
    f.colour_width = "1";
    stripe_transform(Scheme::rc_rgb, f, 8, 2147483647, source, display);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            const TColor want = x % 2 == 0 ? rgb(255, 255, 255) : rgb(0, 255, 254);
            ASSERT_EQ(display.pixel(x, y), want) << "(" << x << ", " << y << "): have " << std::hex
                                                 << display.pixel(x, y) << ", want " << want;
        }
    }
}

TEST(StripeTransform, RunsDoNotCompound)
{
    std::mt19937 rng(11);
    const Picture source = random_picture(rng, 40, 30, 24);
    FieldTexts f;
    f.period = "4";
    f.colour_width = "3";
    f.gap = "1";
    Picture twice = source;
    stripe_transform(Scheme::gm_cmy, f, 40, 30, source, twice);
    stripe_transform(Scheme::rc_rgb, f, 40, 30, source, twice);
    Picture once = source;
    stripe_transform(Scheme::rc_rgb, f, 40, 30, source, once);
    EXPECT_EQ(twice.pixel_bytes(), once.pixel_bytes());
}

TEST(StripeTransform, PaintingACopyThatSharesTheSourceLeavesTheSourceAsItWas)
{
    // The display starts as a copy sharing the source's pixels, as after a load or a revert. Where
    // the holder covers the picture, the run paints every pixel and the shared pixels need no
    // copy; where it does not, the pixels outside the holder stay the source's.
    struct Case {
        const char* name;
        int bits;
        std::int32_t w, h;  // the holder; the pictures are 13 x 9
    };
    const Case cases[] = {
        {"24 bits, holder covers", 24, 13, 9},    {"24 bits, holder larger", 24, 20, 30},
        {"1 bit, holder covers", 1, 13, 9},       {"4 bits, holder covers", 4, 13, 9},
        {"16 bits, holder covers", 16, 13, 9},    {"24 bits, holder narrower", 24, 7, 9},
        {"24 bits, holder shorter", 24, 13, 4},   {"1 bit, holder narrower", 1, 7, 9},
    };
    FieldTexts f;
    f.period = "3";
    f.gap = "1";
    f.colour_width = "2";
    f.background_red = "10";
    std::mt19937 rng(15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = random_picture(rng, 13, 9, c.bits);
        const std::vector<std::uint8_t> before(source.pixel_bytes().begin(), source.pixel_bytes().end());
        Picture display = source;
        ASSERT_TRUE(display.shares_pixels_with(source));
        stripe_transform(Scheme::gm_cmy, f, c.w, c.h, source, display);
        EXPECT_TRUE(source.pixel_bytes() == ByteView(before)) << "the source changed";
        EXPECT_FALSE(display.shares_pixels_with(source));
        Picture literal = source;
        testing::literal_transform(Scheme::gm_cmy, f, c.w, c.h, source, literal);
        expect_same_pixels(display, literal);
        // Byte for byte what painting over a full copy gives, the bytes after each row's last
        // pixel included: nothing of the new storage's old content is left.
        Picture copied = source;
        copied.unshare();
        stripe_transform(Scheme::gm_cmy, f, c.w, c.h, source, copied);
        EXPECT_TRUE(display.pixel_bytes() == copied.pixel_bytes());
    }
}

TEST(StripeTransform, BackgroundChannelOf256CarriesIntoTheNext)
{
    Picture source(3, 2, 24);
    Picture display = source;
    FieldTexts f;
    f.background_red = "256";
    f.background_green = "0";
    f.background_blue = "0";
    f.period = "0";  // fail right after the fill, so the display shows the background alone
    EXPECT_THROW(stripe_transform(Scheme::rc_rgb, f, 3, 2, source, display), Error);
    EXPECT_EQ(display.pixel(2, 1), rgb(0, 1, 0)) << "have " << std::hex << display.pixel(2, 1);
}

TEST(StripeTransform, SampleCellsOnTheBottomEdgeCountOutsidePixelsAsWhite)
{
    // 510 × 637 black picture, defaults: the bottom row of cells (rows 630 … 639) has 30 of its 100
    // samples outside, each adding 255: the sums are 7650, so aveR = Round(76.5) = 76 and aveC = 76.
    Picture source(510, 637, 24);
    Picture display = source;
    stripe_transform(Scheme::rc_rgb, FieldTexts{}, 510, 637, source, display);
    EXPECT_EQ(display.pixel(0, 636), rgb(76, 0, 0));
    EXPECT_EQ(display.pixel(5, 636), rgb(0, 76, 76));
    EXPECT_EQ(display.pixel(0, 629), rgb(0, 0, 0));
    // Column 51 starts at x = 510: nothing of it is visible, and the last visible columns belong
    // to cell 50.
    EXPECT_EQ(display.pixel(509, 0), rgb(0, 0, 0));
}

// Huge parameters: the loops these define are far too long to run literally, so the expected
// colours come from counting the samples outside the picture.
TEST(StripeTransform, HugePeriodMakesOneRowOfCellsOverTheWholePicture)
{
    Picture source(10, 4, 24);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 10; ++x) {
            source.row(y)[3 * x + 2] = 100;  // red 100, green and blue 0
        }
    }
    Picture display = source;
    FieldTexts f;
    f.period = "2147483647";
    f.colour_width = "5";
    stripe_transform(Scheme::rc_rgb, f, 10, 4, source, display);
    // One cell of 10 × 2147483647 samples, 40 inside. Sums modulo 2^32, read as signed.
    const std::uint64_t samples = 2ull * 5 * 2147483647ull;
    const auto outside = static_cast<std::uint32_t>(samples - 40);
    const auto sum_r = static_cast<std::int32_t>(40u * 100u + outside * 255u);
    const auto sum_g = static_cast<std::int32_t>(outside * 255u);
    const long double divisor = 2.0L * 5 * 2147483647.0L;
    const auto ave_r = static_cast<std::int32_t>(std::nearbyint(sum_r / divisor));
    const auto ave_c = static_cast<std::int32_t>(std::nearbyint(sum_g / divisor));
    for (std::int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(display.pixel(0, y), static_cast<std::uint32_t>(ave_r) & 0xFFFFFFu);
        EXPECT_EQ(display.pixel(9, y), (static_cast<std::uint32_t>(ave_c) * 65792u) & 0xFFFFFFu);
    }
}

TEST(StripeTransform, ColourWidthWhoseDoubleWrapsPaintsOnlyTheLeftStripe)
{
    // cw = 2^30: 2·cw wraps to −2^31, so w div (2·cw) = 0 and the one cell's left stripe covers
    // every column; its right stripe starts at 2^30, far right of the picture.
    Picture source(6, 3, 24);
    Picture display = source;
    FieldTexts f;
    f.period = "3";
    f.colour_width = "1073741824";
    stripe_transform(Scheme::by_rgb, f, 6, 3, source, display);
    // Samples: 2·2^30·3 = 3·2^31, of which 18 are inside (black); outside ones add 255 each.
    const std::uint64_t samples = 3ull << 31;
    const auto sum_b = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples - 18) * 255u);
    const auto ave_b = static_cast<std::int32_t>(std::nearbyint(sum_b / (2.0L * 3 * 1073741824.0L)));
    for (std::int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(display.pixel(x, 2), (static_cast<std::uint32_t>(ave_b) * 65536u) & 0xFFFFFFu) << "x " << x;
    }
}

TEST(StripeTransform, HugeGapCoversEverythingAndHugeNegativeValuesPaintNothingButTheFill)
{
    std::mt19937 rng(5);
    const Picture source = random_picture(rng, 12, 9, 24);
    FieldTexts f;
    f.gap = "2147483647";
    f.background_red = "9";
    Picture display = source;
    stripe_transform(Scheme::gm_rgb, f, 12, 9, source, display);
    for (std::int32_t y = 0; y < 9; ++y) {
        EXPECT_EQ(display.pixel(11, y), rgb(9, 255, 255));
    }

    // A colour width of −2147483647 doubles to 2: columns run, but every stripe is empty.
    f = FieldTexts{};
    f.colour_width = "-2147483647";
    display = source;
    stripe_transform(Scheme::gm_rgb, f, 12, 9, source, display);
    for (std::int32_t y = 0; y < 9; ++y) {
        EXPECT_EQ(display.pixel(0, y), rgb(255, 255, 255));
    }
}

TEST(StripeTransform, NegativePeriodPaintsRowZeroWithEmptyCells)
{
    // t = −50 on a picture of height 9: n = 0, the one row of cells samples nothing (averages 0)
    // and its runs go upward from row 0, so row 0 takes the stripes and the rest the background.
    Picture source(8, 9, 24);
    Picture display = source;
    FieldTexts f;
    f.period = "-50";
    f.colour_width = "2";
    stripe_transform(Scheme::rc_cmy, f, 8, 9, source, display);
    EXPECT_EQ(display.pixel(0, 0), rgb(255, 0, 0));    // (255, aveC, aveC)
    EXPECT_EQ(display.pixel(2, 0), rgb(0, 255, 255));  // (aveR, 255, 255)
    EXPECT_EQ(display.pixel(0, 1), rgb(255, 255, 255));
}

TEST(StripeTransform, EmptyDisplayWithOlderHolderSizeStillFailsOnZeroPeriod)
{
    Picture empty;
    Picture display;
    FieldTexts f;
    f.period = "0";
    EXPECT_THROW(stripe_transform(Scheme::rc_rgb, f, 510, 637, empty, display), Error);
    f.period = "10";
    EXPECT_NO_THROW(stripe_transform(Scheme::rc_rgb, f, 510, 637, empty, display));
    EXPECT_TRUE(display.empty());
}

}  // namespace
}  // namespace vospera
