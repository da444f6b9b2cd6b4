// The EXIF block written into outputs: camera-like blocks in both byte orders and layouts, and
// damaged ones, checked by reading the result's structure back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exif_orientation.h"
#include "exif_rewrite.h"
#include "photo_files.h"

namespace vospera {
namespace {

// Reads a TIFF block back, independently of the rewrite.
struct Tiff {
    // A reference, not a copy: the vector must outlive the Tiff.
    const std::vector<std::uint8_t>& b;
    bool big_endian;

    // Reads an unsigned number of `width` bytes at `at` in the block's byte order. For example,
    // bytes 01 02 read as 0x0201 little-endian and 0x0102 big-endian. `b.at` throws on any byte
    // past the end, so a stray offset fails the test instead of reading outside the block.
    std::uint32_t u(std::size_t at, int width) const
    {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint32_t byte = b.at(at + static_cast<std::size_t>(i));
            v |= byte << (8 * (big_endian ? width - 1 - i : i));
        }
        return v;
    }
    // The first directory's offset is in header bytes 4–7, after the byte-order mark and the magic
    // number.
    std::size_t first() const { return u(4, 4); }
    // A directory is a two-byte entry count followed by 12-byte entries. The first two bytes of
    // each entry are its tag.
    std::vector<std::uint16_t> tags(std::size_t dir) const
    {
        std::vector<std::uint16_t> t;
        for (std::size_t i = 0; i < u(dir, 2); ++i) {
            t.push_back(static_cast<std::uint16_t>(u(dir + 2 + 12 * i, 2)));
        }
        return t;
    }
    // The entry's position in the directory, if the tag is there.
    std::optional<std::size_t> entry(std::size_t dir, std::uint16_t tag) const
    {
        for (std::size_t i = 0; i < u(dir, 2); ++i) {
            if (u(dir + 2 + 12 * i, 2) == tag) {
                // Gives the entry's start, so callers add 2 for its type, 4 for its count and 8
                // for its value or value offset.
                return dir + 2 + 12 * i;
            }
        }
        return std::nullopt;
    }
    // The four-byte link to the next directory follows the last entry. For a directory at 8 with 4
    // entries it is read at 8 + 2 + 48 = 58.
    std::size_t next(std::size_t dir) const { return u(dir + 2 + 12 * u(dir, 2), 4); }
    // Every entry of the directory and of the EXIF, GPS and interoperability directories it links
    // to lies inside the block, with its value.
    void expect_valid(std::size_t dir) const
    {
        // ASSERT returns from this void function on failure, so a directory that does not fit is
        // never walked.
        ASSERT_LE(dir + 2, b.size());
        ASSERT_LE(dir + 2 + 12 * u(dir, 2) + 4, b.size());
        for (std::size_t i = 0; i < u(dir, 2); ++i) {
            const std::size_t e = dir + 2 + 12 * i;
            const std::uint32_t type = u(e + 2, 2);
            // Bytes per value by type: SHORT (3) 2, LONG (4) 4, RATIONAL (5) 8. Every other type
            // is counted as one byte per value.
            const std::uint64_t unit = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
            const std::uint64_t size = unit * u(e + 4, 4);
            // A value of four bytes or fewer sits in the entry itself, so only larger values have
            // an offset to check.
            if (size > 4) {
                EXPECT_LE(u(e + 8, 4) + size, b.size()) << "tag " << u(e, 2);
            }
            const std::uint32_t tag = u(e, 2);
            // The EXIF, GPS and interoperability links hold directory offsets, which are checked
            // the same way in turn.
            if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) {
                expect_valid(u(e + 8, 4));
            }
        }
    }
};

// A range past the end gives "(outside)" rather than throwing, so the comparison fails with a
// readable value.
std::string text_at(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size)
{
    return at + size <= b.size() ? std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                                               b.begin() + static_cast<std::ptrdiff_t>(at + size))
                                 : std::string("(outside)");
}

TEST(ExifRewrite, KeepsTheCameraFieldsUprightWithoutTheThumbnail)
{
    // All four combinations of byte order and thumbnail position.
    for (const bool big_endian : {false, true}) {
        for (const bool thumbnail_first : {false, true}) {
            SCOPED_TRACE(std::string(big_endian ? "MM" : "II") + (thumbnail_first ? ", thumbnail first" : ""));
            const test::CameraExif camera = test::camera_exif(6, big_endian, thumbnail_first);
            const std::vector<std::uint8_t> out = exif_for_output(camera.block, 300, 400);
            // The output ends exactly where the camera block's kept part ends, so the trailing
            // thumbnail is cut away.
            ASSERT_EQ(out.size(), camera.kept_end);
            const Tiff tiff{out, big_endian};
            tiff.expect_valid(tiff.first());
            // The camera block states orientation 6; the rewritten block states 1.
            EXPECT_EQ(exif_orientation(out.data(), out.size()), 1);
            EXPECT_EQ(tiff.tags(tiff.first()), (std::vector<std::uint16_t>{0x010F, 0x0112, 0x8769, 0x8825}));
            // A next link of 0 means no second directory, the one that described the thumbnail.
            EXPECT_EQ(tiff.next(tiff.first()), 0u);
            // Every kept field where it was, so that offsets no reader can see stay right.
            const Tiff before{camera.block, big_endian};
            // Offsets found in the original block are used on the output, because kept fields must
            // stay at the same positions.
            const std::size_t exif_dir = before.u(*before.entry(before.first(), 0x8769) + 8, 4);
            const std::size_t date = before.u(*before.entry(exif_dir, 0x9003) + 8, 4);
            // The 20 bytes include the text's terminating zero, as EXIF stores it; "Canon" is
            // likewise checked with its zero, 6 bytes.
            EXPECT_EQ(text_at(out, date, 20), std::string("2024:05:01 12:34:56", 20));
            EXPECT_EQ(text_at(out, before.u(*before.entry(before.first(), 0x010F) + 8, 4), 6), std::string("Canon", 6));
            const std::size_t gps = before.u(*before.entry(before.first(), 0x8825) + 8, 4);
            const std::size_t latitude = before.u(*before.entry(gps, 0x0002) + 8, 4);
            EXPECT_EQ(text_at(out, latitude, 24), text_at(camera.block, latitude, 24));
            EXPECT_EQ(tiff.tags(gps), before.tags(gps));
            EXPECT_EQ(tiff.tags(tiff.u(*tiff.entry(exif_dir, 0xA005) + 8, 4)), std::vector<std::uint16_t>{0x0001});
            // The pixel size is the output's, in the entries' own types.
            EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA002) + 2, 2), 3u);
            EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA002) + 8, 2), 300u);
            // The height entry is a LONG and keeps that type for 400.
            EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA003) + 2, 2), 4u);
            EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA003) + 8, 4), 400u);
            // No byte of the thumbnail or its directory is left.
            const auto thumbnail = camera.block.begin() + static_cast<std::ptrdiff_t>(camera.thumbnail_at);
            // `std::search` returns `out.end()` only when the thumbnail's bytes occur nowhere in
            // the output.
            EXPECT_EQ(std::search(out.begin(), out.end(), thumbnail, thumbnail + static_cast<std::ptrdiff_t>(camera.thumbnail_size)),
                      out.end());
            // When the thumbnail came first, its bytes between the header and the first directory
            // are zeroed rather than removed, since the directory keeps its offset.
            if (thumbnail_first) {
                EXPECT_TRUE(std::all_of(out.begin() + 8, out.begin() + static_cast<std::ptrdiff_t>(tiff.first()),
                                        [](std::uint8_t b) { return b == 0; }));
            }
            // What a JPEG segment holds gives the same, and the result is its own rewrite.
            std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
            segment.insert(segment.end(), camera.block.begin(), camera.block.end());
            EXPECT_EQ(exif_for_output(segment, 300, 400), out);
            // Rewriting an output again changes nothing.
            EXPECT_EQ(exif_for_output(out, 300, 400), out);
        }
    }
}

TEST(ExifRewrite, APixelSizeBeyondAShortBecomesALong)
{
    const test::CameraExif camera = test::camera_exif(1, false);
    // 70000 is above 65535, the largest SHORT, so the width entry must turn into a LONG; the
    // height 5 still fits.
    const std::vector<std::uint8_t> out = exif_for_output(camera.block, 70000, 5);
    const Tiff tiff{out, false};
    const std::size_t exif_dir = tiff.u(*tiff.entry(tiff.first(), 0x8769) + 8, 4);
    EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA002) + 2, 2), 4u);
    EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA002) + 8, 4), 70000u);
    EXPECT_EQ(tiff.u(*tiff.entry(exif_dir, 0xA003) + 8, 4), 5u);
}

// Damaged blocks: each change is made to a camera block (little-endian, thumbnail last). A block
// whose first directory cannot be read gives nothing; otherwise the entries that cannot be kept
// are gone and every offset left points inside the block.
TEST(ExifRewrite, DamagedBlocksGiveAValidBlockOrNone)
{
    const test::CameraExif camera = test::camera_exif(6, false);
    // The first directory follows the 8-byte header. Its entries are Make, Orientation, the EXIF
    // link and the GPS link, so `entry_of(2)` = 8 + 2 + 24 = 34 is the EXIF link.
    const std::size_t first = 8;
    const auto entry_of = [&](std::size_t index) { return first + 2 + 12 * index; };
    // Writes little-endian, matching this block's byte order.
    const auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::optional<std::vector<std::uint16_t>> first_tags;  // nothing: no block at all
    };
    const auto size = static_cast<std::uint32_t>(camera.block.size());
    // Cases that break the header or the first directory expect no block. The others list the
    // first directory's tags that must remain: for example, a bad EXIF link removes that link
    // only.
    const std::vector<Case> cases = {
        {"not TIFF", [](auto& b) { b[0] = 'X'; }, std::nullopt},
        {"cut inside the header", [](auto& b) { b.resize(7); }, std::nullopt},
        {"first directory past the end", [&](auto& b) { put32(b, 4, size); }, std::nullopt},
        {"first directory over the header", [&](auto& b) { put32(b, 4, 2); }, std::nullopt},
        {"first directory's entries past the end", [&](auto& b) { b[first] = 0xFF; b[first + 1] = 0x0F; }, std::nullopt},
        {"cut inside the first directory", [&](auto& b) { b.resize(entry_of(3)); }, std::nullopt},
        {"EXIF link past the end", [&](auto& b) { put32(b, entry_of(2) + 8, size - 4); },
         std::vector<std::uint16_t>{0x010F, 0x0112, 0x8825}},
        {"EXIF link to the first directory", [&](auto& b) { put32(b, entry_of(2) + 8, first); },
         std::vector<std::uint16_t>{0x010F, 0x0112, 0x8825}},
        {"GPS link with two values", [&](auto& b) { put32(b, entry_of(3) + 4, 2); },
         std::vector<std::uint16_t>{0x010F, 0x0112, 0x8769}},
        {"Make's text past the end", [&](auto& b) { put32(b, entry_of(0) + 4, size); },
         std::vector<std::uint16_t>{0x0112, 0x8769, 0x8825}},
        {"orientation as a LONG of 3 values", [&](auto& b) { b[entry_of(1) + 2] = 4; put32(b, entry_of(1) + 4, 3); },
         std::vector<std::uint16_t>{0x010F, 0x8769, 0x8825}},
        {"thumbnail directory linking to itself",
         [&](auto& b) { put32(b, camera.second_directory_at + 2 + 24, static_cast<std::uint32_t>(camera.second_directory_at)); },
         std::vector<std::uint16_t>{0x010F, 0x0112, 0x8769, 0x8825}},
        {"thumbnail past the end", [&](auto& b) { put32(b, camera.second_directory_at + 2 + 8, size); },
         std::vector<std::uint16_t>{0x010F, 0x0112, 0x8769, 0x8825}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> block = camera.block;
        c.damage(block);
        // Each damaged copy is rewritten from a fresh copy of the undamaged block, so the cases do
        // not affect one another.
        const std::vector<std::uint8_t> out = exif_for_output(block, 30, 40);
        if (!c.first_tags) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // Needs at least the header before the first directory's offset at bytes 4–7 can be read.
        ASSERT_GE(out.size(), 8u);
        const Tiff tiff{out, false};
        tiff.expect_valid(tiff.first());
        std::vector<std::uint16_t> tags = tiff.tags(tiff.first());
        // Orientation is left out of both lists, because the output must hold it even when the
        // damaged one was dropped; it is checked on its own below.
        tags.erase(std::remove(tags.begin(), tags.end(), 0x0112), tags.end());
        std::vector<std::uint16_t> want = *c.first_tags;
        want.erase(std::remove(want.begin(), want.end(), 0x0112), want.end());
        EXPECT_EQ(tags, want);
        EXPECT_EQ(exif_orientation(out.data(), out.size()), 1);
        const std::optional<std::size_t> orientation = tiff.entry(tiff.first(), 0x0112);
        ASSERT_TRUE(orientation.has_value());
        // Type 3, a SHORT; the next check is its count, one value.
        EXPECT_EQ(tiff.u(*orientation + 2, 2), 3u);  // one SHORT
        EXPECT_EQ(tiff.u(*orientation + 4, 4), 1u);
        EXPECT_EQ(tiff.next(tiff.first()), 0u);
        // Dropping damaged entries never makes the result longer than the undamaged block's kept
        // part.
        EXPECT_LE(out.size(), camera.kept_end);
        // A repaired block rewrites to itself.
        EXPECT_EQ(exif_for_output(out, 30, 40), out);
    }
}

}  // namespace
}  // namespace vospera
