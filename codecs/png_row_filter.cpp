// PNG row filters for 8-bit RGB rows: the cheapest of four by an estimate of what deflate makes of
// them, 16 bytes at a time where the processor has SSE2 (every x86-64 one), byte by byte elsewhere.
#include "png_row_filter.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vospera {

namespace {

constexpr std::size_t kPixelBytes = 3;

// The Paeth predictor: of left, above and upper left, the one nearest to left + above − upper left,
// ties going in that order.
inline std::uint8_t paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The bytes before the first pixel count as zero, for the left and upper-left neighbours.
inline int left_of(const std::uint8_t* row, std::size_t i) { return i >= kPixelBytes ? row[i - kPixelBytes] : 0; }

std::uint8_t filtered_byte(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i)
{
    switch (filter) {
    case PngFilter::none:
        return row[i];
    case PngFilter::sub:
        return static_cast<std::uint8_t>(row[i] - left_of(row, i));
    case PngFilter::up:
        return static_cast<std::uint8_t>(row[i] - above[i]);
    default:
        return static_cast<std::uint8_t>(row[i] - paeth(left_of(row, i), above[i], left_of(above, i)));
    }
}

// What a filtered byte is estimated to cost: a byte equal to the one a pixel before is nearly free
// (deflate copies runs of pixels), any other costs a literal, and more when it is not zero (zeros
// are the commonest literal, so their code is short).
inline unsigned byte_cost(std::uint8_t v, std::uint8_t pixel_before) { return (v != pixel_before ? 2u : 0u) + (v != 0 ? 1u : 0u); }

unsigned cost_at(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i)
{
    const std::uint8_t v = filtered_byte(filter, row, above, i);
    return i < kPixelBytes ? 2u + (v != 0 ? 1u : 0u) : byte_cost(v, filtered_byte(filter, row, above, i - kPixelBytes));
}

struct Costs {
    std::uint64_t none = 0;
    std::uint64_t sub = 0;
    std::uint64_t up = 0;
    std::uint64_t paeth = 0;
};

void add_costs(Costs& costs, const std::uint8_t* row, const std::uint8_t* above, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        costs.none += cost_at(PngFilter::none, row, above, i);
        costs.sub += cost_at(PngFilter::sub, row, above, i);
        costs.up += cost_at(PngFilter::up, row, above, i);
        costs.paeth += cost_at(PngFilter::paeth, row, above, i);
    }
}

#if defined(__SSE2__)
constexpr std::size_t kVector = 16;

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Adds the bytes' estimated costs (byte_cost) to the two 64-bit lanes of a sum, given the filtered
// bytes before them (the last 3 of `before` precede the first of `v`).
inline __m128i add_costs(__m128i sum, __m128i v, __m128i before)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pixel_before = _mm_or_si128(_mm_srli_si128(before, 13), _mm_slli_si128(v, 3));
    const __m128i repeated = _mm_cmpeq_epi8(v, pixel_before);
    const __m128i zeros = _mm_cmpeq_epi8(v, zero);
    const __m128i cost = _mm_add_epi8(_mm_andnot_si128(repeated, _mm_set1_epi8(2)), _mm_andnot_si128(zeros, _mm_set1_epi8(1)));
    return _mm_add_epi64(sum, _mm_sad_epu8(cost, zero));
}

// Bytes 13 … 15 of a vector hold the 3 filtered bytes before position i ≥ 3.
inline __m128i before(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i)
{
    return _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(filtered_byte(filter, row, above, i - 3)),
                         static_cast<char>(filtered_byte(filter, row, above, i - 2)),
                         static_cast<char>(filtered_byte(filter, row, above, i - 1)));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of eight bytes widened to 16 bits.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth_filtered(__m128i x, __m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_sub_epi8(x, _mm_packus_epi16(low, high));
}
#endif

}  // namespace

PngFilter filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint8_t* out)
{
    Costs costs;
    std::size_t i = n < kPixelBytes ? n : kPixelBytes;
    add_costs(costs, row, above, 0, i);
#if defined(__SSE2__)
    if (i + kVector <= n) {
        __m128i none = _mm_setzero_si128();
        __m128i sub = _mm_setzero_si128();
        __m128i up = _mm_setzero_si128();
        __m128i paeth_sum = _mm_setzero_si128();
        __m128i none_before = before(PngFilter::none, row, above, i);
        __m128i sub_before = before(PngFilter::sub, row, above, i);
        __m128i up_before = before(PngFilter::up, row, above, i);
        __m128i paeth_before = before(PngFilter::paeth, row, above, i);
        for (; i + kVector <= n; i += kVector) {
            const __m128i x = load(row + i);
            const __m128i a = load(row + i - kPixelBytes);
            const __m128i b = load(above + i);
            const __m128i c = load(above + i - kPixelBytes);
            const __m128i by_sub = _mm_sub_epi8(x, a);
            const __m128i by_up = _mm_sub_epi8(x, b);
            const __m128i by_paeth = paeth_filtered(x, a, b, c);
            none = add_costs(none, x, none_before);
            sub = add_costs(sub, by_sub, sub_before);
            up = add_costs(up, by_up, up_before);
            paeth_sum = add_costs(paeth_sum, by_paeth, paeth_before);
            none_before = x;
            sub_before = by_sub;
            up_before = by_up;
            paeth_before = by_paeth;
        }
        const auto total = [](__m128i sum) {
            return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum)) +
                   static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
        };
        costs.none += total(none);
        costs.sub += total(sub);
        costs.up += total(up);
        costs.paeth += total(paeth_sum);
    }
#endif
    add_costs(costs, row, above, i, n);

    PngFilter filter = PngFilter::none;
    std::uint64_t least = costs.none;
    if (costs.sub < least) {
        filter = PngFilter::sub;
        least = costs.sub;
    }
    if (costs.up < least) {
        filter = PngFilter::up;
        least = costs.up;
    }
    if (costs.paeth < least) {
        filter = PngFilter::paeth;
    }

    out[0] = static_cast<std::uint8_t>(filter);
    std::uint8_t* filtered = out + 1;
    std::size_t j = n < kPixelBytes ? n : kPixelBytes;
    for (std::size_t k = 0; k < j; ++k) {
        filtered[k] = filtered_byte(filter, row, above, k);
    }
#if defined(__SSE2__)
    for (; j + kVector <= n; j += kVector) {
        const __m128i x = load(row + j);
        __m128i v = x;
        switch (filter) {
        case PngFilter::none:
            break;
        case PngFilter::sub:
            v = _mm_sub_epi8(x, load(row + j - kPixelBytes));
            break;
        case PngFilter::up:
            v = _mm_sub_epi8(x, load(above + j));
            break;
        default:
            v = paeth_filtered(x, load(row + j - kPixelBytes), load(above + j), load(above + j - kPixelBytes));
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered + j), v);
    }
#endif
    for (; j < n; ++j) {
        filtered[j] = filtered_byte(filter, row, above, j);
    }
    return filter;
}

}  // namespace vospera
