// A BMP file's length against its file header.
#include "bmp_wholeness.h"

#include <algorithm>

#include "little_endian.h"

namespace vospera {

Wholeness bmp_wholeness(int fd, std::uint64_t size)
{
    // "BM", then the file's size as 32 bits; the rest of the 14-byte file header follows.
    constexpr std::size_t kHeader = 14;
    std::uint8_t head[6] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    if (!read_exactly_at(fd, head, have, 0)) {
        return Wholeness::foreign;
    }
    if ((have >= 1 && head[0] != 'B') || (have >= 2 && head[1] != 'M')) {
        return Wholeness::foreign;
    }
    if (have < sizeof head) {
        return Wholeness::cut;
    }
    const std::uint64_t stated = get_u32(head + 2);
    if (stated < kHeader || size > stated) {
        return Wholeness::foreign;
    }
    return size == stated ? Wholeness::whole : Wholeness::cut;
}

}  // namespace vospera
