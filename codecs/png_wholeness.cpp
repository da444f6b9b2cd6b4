// A PNG file's chunks walked by their lengths, to its IEND.
#include "png_wholeness.h"

#include <algorithm>
#include <cstring>

namespace vospera {

namespace {

std::uint32_t big_endian_u32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

Wholeness png_wholeness(int fd, std::uint64_t size)
{
    constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // The last chunk: length 0, "IEND", and the CRC of "IEND", which never varies.
    constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::uint8_t head[sizeof kSignature] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    if (!read_exactly_at(fd, head, have, 0)) {
        return Wholeness::foreign;
    }
    if (std::memcmp(head, kSignature, have) != 0) {
        return Wholeness::foreign;
    }
    if (have < sizeof kSignature) {
        return Wholeness::cut;
    }
    // A chunk: a 4-byte length, a 4-byte type, its data, a 4-byte CRC.
    for (std::uint64_t at = sizeof kSignature; size - at >= 12;) {
        std::uint8_t chunk[12];
        if (!read_exactly_at(fd, chunk, 8, at)) {
            return Wholeness::foreign;
        }
        const std::uint64_t length = big_endian_u32(chunk);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            return length == 0 && size - at == 12 && read_exactly_at(fd, chunk + 8, 4, at + 8) &&
                           std::memcmp(chunk, kEnd, sizeof kEnd) == 0
                       ? Wholeness::whole
                       : Wholeness::cut;
        }
        if (length > 0x7FFFFFFFu || size - at - 12 < length) {
            return Wholeness::cut;  // lengths that do not add up: no whole file written this way
        }
        at += 12 + length;
    }
    return Wholeness::cut;
}

}  // namespace vospera
