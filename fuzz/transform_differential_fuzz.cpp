// libFuzzer target: the stripe transform against the literal loops of the tests on a random small
// picture of every depth (and a display of the same or of another size and depth), random field
// texts and a random scheme. Any difference in pixels or in the error raised stops the fuzzer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "literal_transform.h"
#include "error.h"
#include "picture.h"
#include "int_conversion.h"
#include "stripe_transform.h"

namespace {

using vospera::FieldTexts;
using vospera::Picture;

// The literal loops sample every pixel of every cell: parameters that make them longer than this
// many steps are run through the transform alone (the tests pin huge periods and widths down by
// counting instead).
constexpr long double kLiteralBudget = 200000;

const char* pick(FuzzedDataProvider& in, std::initializer_list<const char*> choices)
{
    return choices.begin()[in.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1)];
}

// A field text: mostly a small number in one of the spellings the conversion takes (blanks, a
// sign, a hex prefix), sometimes a value at or past the 32-bit edges, sometimes anything. A plain
// text is a small decimal number, so that runs with every field valid are frequent.
std::string field_text(FuzzedDataProvider& in, int small_range, bool plain)
{
    // An input that has run out reads as zeros: those give the largest small number, no sign.
    if (plain) {
        return (in.ConsumeIntegralInRange(0, 7) == 7 ? "-" : "") +
               std::to_string(small_range - in.ConsumeIntegralInRange(0, small_range));
    }
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 8:
        return pick(in, {"2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296", "$7FFFFFFF",
                         "$80000000", "$FFFFFFFF", "-$80000000", "0x100000000", "99999999999999999999",
                         "1073741824", "-1073741824", "1073741823", "65536"});
    case 9: return in.ConsumeRandomLengthString(12);
    default: break;
    }
    std::string text(in.ConsumeIntegralInRange<std::size_t>(0, 2), ' ');
    text += pick(in, {"", "", "", "-", "+"});
    const bool hex = in.ConsumeIntegralInRange(0, 3) == 0;
    if (hex) {
        static constexpr char kDigits[] = "0123456789abcdefABCDEF";
        text += pick(in, {"$", "0x", "0X", "x", "X"});
        for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
            text += kDigits[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kDigits - 2)];
        }
    } else {
        text += std::to_string(in.ConsumeIntegralInRange(0, small_range));
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        text += pick(in, {" ", "x", "5", "-"});
    }
    return text;
}

Picture random_picture(FuzzedDataProvider& in)
{
    static constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};
    const int bits = kDepths[in.ConsumeIntegralInRange<std::size_t>(0, 5)];
    const auto w = in.ConsumeIntegralInRange<std::int32_t>(0, 24);
    const auto h = in.ConsumeIntegralInRange<std::int32_t>(0, 24);
    std::minstd_rand rng(in.ConsumeIntegral<std::uint32_t>());
    std::vector<vospera::TColor> palette;
    if (bits <= 8) {
        // A table may be shorter than the depth allows; indices past it read black.
        const std::size_t entries = in.ConsumeIntegralInRange<std::size_t>(1, std::size_t{1} << bits);
        for (std::size_t i = 0; i < entries; ++i) {
            palette.push_back(rng() & 0xFFFFFFu);
        }
    }
    std::optional<vospera::BitFields> masks;
    if ((bits == 16 || bits == 32) && in.ConsumeBool()) {
        masks = vospera::BitFields{in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
                                   in.ConsumeIntegral<std::uint32_t>(), 0};
    }
    Picture p(w, h, bits, palette, masks ? &*masks : nullptr);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::size_t b = 0; b < p.stride(); ++b) {
            p.row(y)[b] = static_cast<std::uint8_t>(rng());
        }
    }
    return p;
}

std::optional<std::int32_t> value_of(const std::string& text)
{
    try {
        return vospera::StrToInt(text);
    } catch (const vospera::Error&) {
        return std::nullopt;
    }
}

// Steps of the literal loops for these fields (an upper estimate), in extended precision so that
// no product wraps.
long double literal_steps(const FieldTexts& f, std::int32_t w, std::int32_t h)
{
    const auto t = value_of(f.period);
    const auto lt = value_of(f.gap);
    const auto cw = value_of(f.colour_width);
    if (!t || !lt || !cw || *t == 0) {
        return 0;
    }
    const std::int32_t n = h / *t;
    const auto two_cw = static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(*cw));
    const long double rows = n >= 0 ? n + 1.0L : 0.0L;
    const std::int32_t last = two_cw == 0 ? -1 : w / two_cw;
    const long double cells = rows * (last >= 0 ? last + 1.0L : 0.0L);
    const long double samples = cells * 2.0L * std::max(*cw, 0) * std::max(*t, 0);
    const long double gaps = (std::max(n, 0) + 2.0L) * std::max(*lt, 0) * (w + 1.0L);
    return samples + cells * 2.0L * std::max(*cw, 0) + gaps;
}

std::optional<std::string> run_capturing(const auto& run)
{
    try {
        run();
    } catch (const vospera::Error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const Picture source = random_picture(in);
    // Mostly the display starts as a copy of the source, as in the window; else it is a picture of
    // its own size and depth, so that bands and cells reach past the source's edges.
    const Picture display = in.ConsumeIntegralInRange(0, 3) == 0 ? random_picture(in) : source;
    Picture fast = display;
    Picture literal = display;
    std::int32_t w = display.width();
    std::int32_t h = display.height();
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        // The holder keeps an older size, e.g. after an empty picture was loaded.
        w = in.ConsumeIntegralInRange<std::int32_t>(0, 30);
        h = in.ConsumeIntegralInRange<std::int32_t>(0, 30);
    }
    // One or two transforms in a row: the second paints over a display the first has painted.
    for (int run = in.ConsumeIntegralInRange(1, 2); run > 0; --run) {
        const auto scheme = static_cast<vospera::Scheme>(in.ConsumeIntegralInRange(0, 5));
        const bool plain = !in.ConsumeBool();
        FieldTexts f;
        f.period = field_text(in, 40, plain);
        f.gap = field_text(in, 30, plain);
        f.colour_width = field_text(in, 20, plain);
        f.background_red = field_text(in, 300, plain);
        f.background_green = field_text(in, 300, plain);
        f.background_blue = field_text(in, 300, plain);
        const auto fast_error = run_capturing([&] { vospera::stripe_transform(scheme, f, w, h, source, fast); });
        if (literal_steps(f, w, h) > kLiteralBudget) {
            return 0;
        }
        const auto literal_error =
            run_capturing([&] { vospera::testing::literal_transform(scheme, f, w, h, source, literal); });
        if (fast_error != literal_error || fast.pixel_bytes() != literal.pixel_bytes()) {
            __builtin_trap();
        }
    }
    return 0;
}
