// Transparent pixels laid on a flatten colour: the exact arithmetic every reader with alpha uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace vospera {

// The colour transparent pixels are laid on when nothing else is asked for: white.
inline constexpr TColor kDefaultFlatten = 0xFFFFFF;

// Pixels with alpha are laid on the flatten colour as the picture is read, so the picture holds
// what a viewer shows on that colour. Each channel is rounded once, to the nearest integer:
//   8-bit samples:   round((v·a + f·(255 − a)) / 255)
//   16-bit samples:  round((v·a + 257·f·(65535 − a)) / (65535·257)), the 8-bit f widened exactly
//   premultiplied:   round((255·v + f·(255 − a)) / 255), at most 255
// where v is the channel, a the alpha, f the flatten colour's channel. The divisors are odd, so no
// value lies halfway and "nearest" needs no tie rule. A fully opaque pixel keeps its value, a fully
// transparent one becomes the flatten colour.
constexpr std::uint8_t flatten8(std::uint32_t value, std::uint32_t alpha, std::uint32_t flatten)
{
    return static_cast<std::uint8_t>((value * alpha + flatten * (255u - alpha) + 127u) / 255u);
}

constexpr std::uint8_t flatten16(std::uint32_t value, std::uint32_t alpha, std::uint32_t flatten)
{
    constexpr std::uint64_t kDivisor = std::uint64_t{65535} * 257u;
    const std::uint64_t sum = std::uint64_t{value} * alpha + std::uint64_t{257} * flatten * (65535u - alpha);
    return static_cast<std::uint8_t>((sum + kDivisor / 2) / kDivisor);
}

constexpr std::uint8_t flatten8_premultiplied(std::uint32_t value, std::uint32_t alpha, std::uint32_t flatten)
{
    const std::uint32_t sum = (255u * value + flatten * (255u - alpha) + 127u) / 255u;
    return static_cast<std::uint8_t>(sum > 255u ? 255u : sum);
}

// A row of 8-bit pixels in red, green, blue, alpha order laid on `flatten` into a 24-bit picture
// row (blue, green, red order); `premultiplied` when the colours are already multiplied by alpha.
void flatten_rgba_row(const std::uint8_t* rgba, std::uint8_t* bgr, std::size_t width, TColor flatten,
                      bool premultiplied = false);

}  // namespace vospera
