// libFuzzer target for the EXIF rewrite of outputs: any bytes give no block, or a TIFF structure
// no longer than the input whose orientation reads 1, whose first directory links to no other,
// every entry of the directories kept lies inside it, and which is its own rewrite.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exif_orientation.h"
#include "exif_rewrite.h"

namespace {

struct Tiff {
    const std::vector<std::uint8_t>& b;
    bool big_endian;

    std::uint64_t u(std::uint64_t at, int width) const
    {
        if (at + static_cast<std::uint64_t>(width) > b.size()) {
            __builtin_trap();
        }
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            v |= std::uint64_t{b[at + static_cast<std::uint64_t>(i)]} << (8 * (big_endian ? width - 1 - i : i));
        }
        return v;
    }

    // Traps unless the directory and its entries' values lie inside the block. `kind`: 0 the first
    // directory, 1 EXIF, 2 GPS, 3 interoperability; only the links the rewrite keeps are followed.
    void check(std::uint64_t dir, int kind) const
    {
        const std::uint64_t count = u(dir, 2);
        const std::uint64_t next = u(dir + 2 + 12 * count, 4);
        if (kind == 0 && next != 0) {
            __builtin_trap();
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t e = dir + 2 + 12 * i;
            const std::uint64_t type = u(e + 2, 2);
            const std::uint64_t unit = type == 3 || type == 8 ? 2
                                       : type == 4 || type == 9 || type == 11 || type == 13 ? 4
                                       : type == 5 || type == 10 || type == 12 ? 8
                                       : type >= 1 && type <= 7 ? 1 : 0;
            const std::uint64_t size = unit * u(e + 4, 4);
            if (size > 4 && u(e + 8, 4) + size > b.size()) {
                __builtin_trap();
            }
            const std::uint64_t tag = u(e, 2);
            if (kind == 0 && (tag == 0x8769 || tag == 0x8825)) {
                check(u(e + 8, 4), tag == 0x8769 ? 1 : 2);
            } else if (kind == 1 && tag == 0xA005) {
                check(u(e + 8, 4), 3);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that the sanitizer catches a read one byte past the block.
    const std::vector<std::uint8_t> block(data, data + size);
    const std::vector<std::uint8_t> out = vospera::exif_for_output(block, 640, 70000);
    if (out.empty()) {
        return 0;
    }
    if (out.size() > block.size() || out.size() < 8) {
        __builtin_trap();
    }
    const bool big_endian = out[0] == 'M';
    if (std::memcmp(out.data(), big_endian ? "MM\0*" : "II*\0", 4) != 0) {
        __builtin_trap();
    }
    const Tiff tiff{out, big_endian};
    tiff.check(tiff.u(4, 4), 0);
    if (vospera::exif_orientation(out.data(), out.size()) != 1) {
        __builtin_trap();
    }
    if (vospera::exif_for_output(out, 640, 70000) != out) {
        __builtin_trap();
    }
    return 0;
}
