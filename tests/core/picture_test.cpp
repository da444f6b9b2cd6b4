/*
 * Tests Picture, which stores pixels at depths from 1 to 32 bits with an optional colour table and
 * copy-on-write sharing, and the testing Canvas that paints on it with pen runs and brush
 * rectangles. Reads outside the picture return all ones, runs include their start and exclude
 * their end, and every write path must detach a shared copy before changing bytes. Further cases
 * cover how each depth reduces a painted colour, moves, the storage limit and the full stop that
 * error_box_text appends.
 */
#include "picture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "canvas.h"
#include "error.h"

namespace vospera {
namespace {

TEST(Picture, ReadOutsideYieldsAllOnes)
{
    Picture p(4, 3, 24);
    // 1 << 40 would land on column 0 if truncated to 32 bits, so this case checks that coordinates
    // are compared at full width.
    const std::int64_t points[][2] = {{4, 0}, {0, 3}, {-1, 0}, {0, -1}, {1ll << 40, 1}, {-2147483648ll, -2147483648ll}};
    for (const auto& pt : points) {
        EXPECT_EQ(p.pixel(pt[0], pt[1]), 0xFFFFFFFFu) << pt[0] << "," << pt[1];
    }
    EXPECT_EQ(p.pixel(3, 2), 0u);
    // A default picture has no pixels, so every read is outside.
    EXPECT_EQ(Picture().pixel(0, 0), 0xFFFFFFFFu);
}

using testing::Canvas;

// Marks which pixels of a 6 × 5 picture a drawing call painted.
std::string painted_map(void (*draw)(Canvas&))
{
    Picture p(6, 5, 24);
    Canvas canvas(p);
    canvas.set_pen_color(rgb(9, 9, 9));
    canvas.set_brush_color(rgb(9, 9, 9));
    draw(canvas);
    std::string map;
    for (std::int32_t y = 0; y < 5; ++y) {
        for (std::int32_t x = 0; x < 6; ++x) {
            map += p.pixel(x, y) == rgb(9, 9, 9) ? '#' : '.';
        }
        map += '/';
    }
    return map;
}

TEST(Canvas, RunsIncludeTheStartExcludeTheEndAndClip)
{
    struct Case {
        const char* name;
        void (*draw)(Canvas&);
        const char* want;
    };
    // Leftward from 4 to 1 paints 4, 3 and 2. Upward from 5 to 2 paints 4 and 3, its start row
    // lying outside. A start at -2147483648 is clipped without overflow, and a rectangle excludes
    // its right and bottom edges.
    const Case cases[] = {
        {"horizontal full width", [](Canvas& p) { p.move_to(0, 1); p.line_to(6, 1); }, "....../######/....../....../....../"},
        {"horizontal leftward", [](Canvas& p) { p.move_to(4, 0); p.line_to(1, 0); }, "..###./....../....../....../....../"},
        {"horizontal above the picture", [](Canvas& p) { p.move_to(0, -1); p.line_to(6, -1); }, "....../....../....../....../....../"},
        {"horizontal below the picture", [](Canvas& p) { p.move_to(0, 5); p.line_to(6, 5); }, "....../....../....../....../....../"},
        {"vertical downward clipped", [](Canvas& p) { p.move_to(2, 3); p.line_to(2, 13); }, "....../....../....../..#.../..#.../"},
        {"vertical upward 5 to 2", [](Canvas& p) { p.move_to(1, 5); p.line_to(1, 2); }, "....../....../....../.#..../.#..../"},
        {"vertical from far above", [](Canvas& p) { p.move_to(5, -2147483647 - 1); p.line_to(5, 2); }, ".....#/.....#/....../....../....../"},
        {"end equal to start", [](Canvas& p) { p.move_to(3, 3); p.line_to(3, 3); }, "....../....../....../....../....../"},
        {"rectangle fill", [](Canvas& p) { p.rectangle(0, 0, 3, 2); }, "###.../###.../....../....../....../"},
        {"rectangle larger than the picture", [](Canvas& p) { p.rectangle(0, 0, 100, 100); }, "######/######/######/######/######/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(painted_map(c.draw), c.want) << c.name;
    }
}

TEST(Canvas, LineToPaintsUpToTheEndAndMovesThePen)
{
    // The picture starts black, so the pen must be another colour for painting to show.
    const TColor pen = rgb(10, 20, 30);
    Picture p(3, 3, 24);
    Canvas canvas(p);
    canvas.set_pen_color(pen);
    canvas.move_to(0, 0);
    canvas.line_to(0, 2);
    EXPECT_EQ(canvas.pen_x(), 0);
    EXPECT_EQ(canvas.pen_y(), 2);
    EXPECT_EQ(p.pixel(0, 0), pen);
    EXPECT_EQ(p.pixel(0, 1), pen);
    EXPECT_EQ(p.pixel(0, 2), 0u) << "end excluded";
    // The first run's excluded end pixel is painted here as the start of the second run.
    canvas.line_to(2, 2);  // continues from (0, 2)
    EXPECT_EQ(p.pixel(0, 2), pen);
    EXPECT_EQ(p.pixel(1, 2), pen);
    EXPECT_EQ(p.pixel(2, 2), 0u) << "end excluded";
    EXPECT_EQ(canvas.pen_x(), 2);
}

TEST(Picture, CopiesAreIndependent)
{
    Picture display(5, 4, 24);
    Picture source = display;
    Canvas canvas(display);
    canvas.set_pen_color(rgb(200, 100, 50));
    canvas.move_to(0, 0);
    canvas.line_to(5, 0);
    EXPECT_EQ(display.pixel(4, 0), rgb(200, 100, 50));
    EXPECT_EQ(source.pixel(4, 0), 0u);
}

TEST(Picture, CopiesShareStorageUntilAnyWritingPathPaintsOne)
{
    // Every way a pixel can be changed, each tried on a copy and on the original: the painted
    // picture changes, the other two of three holding the same pixels do not.
    struct Case {
        const char* name;
        void (*paint)(Picture&);
    };
    const Case cases[] = {
        {"byte through row()", [](Picture& p) { p.row(2)[4] ^= 0xFF; }},
        {"span fill", [](Picture& p) { p.fill_span(1, 0, 3, 0x123456u); }},
        {"span copy", [](Picture& p) { const std::vector<std::uint8_t> r(p.stride(), 7); p.copy_span(r.data(), 3, 1, 4); }},
        {"vertical run", [](Picture& p) { Canvas c(p); c.move_to(5, 0); c.line_to(5, 5); }},
        {"horizontal run", [](Picture& p) { Canvas c(p); c.move_to(0, 4); c.line_to(6, 4); }},
        {"slanted run", [](Picture& p) { Canvas c(p); c.move_to(0, 0); c.line_to(4, 3); }},
        {"rectangle", [](Picture& p) { Canvas c(p); c.set_brush_color(rgb(1, 2, 3)); c.rectangle(1, 1, 4, 4); }},
    };
    // Each byte gets a distinct value, so any changed byte shows in the comparison.
    Picture pattern(6, 5, 24);
    for (std::int32_t y = 0; y < 5; ++y) {
        for (std::size_t b = 0; b < pattern.stride(); ++b) {
            pattern.row(y)[b] = static_cast<std::uint8_t>(0x80 + 11 * y + static_cast<std::int32_t>(b));
        }
    }
    const std::vector<std::uint8_t> want(pattern.pixel_bytes().begin(), pattern.pixel_bytes().end());
    for (const Case& c : cases) {
        for (const bool paint_the_copy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (paint_the_copy ? ", copy painted" : ", original painted"));
            Picture original = pattern;
            // Detaches original from pattern, leaving original, copy and third as the only holders
            // of one storage.
            original.unshare();
            Picture copy = original;
            // third stays unpainted to show that detaching one holder leaves the remaining ones
            // sharing.
            const Picture third = copy;
            EXPECT_TRUE(copy.shares_pixels_with(original)) << "a copy costs nothing until painted";
            Picture& painted = paint_the_copy ? copy : original;
            const Picture& other = paint_the_copy ? original : copy;
            c.paint(painted);
            EXPECT_FALSE(painted.pixel_bytes() == ByteView(want)) << "the painting changed nothing";
            EXPECT_TRUE(other.pixel_bytes() == ByteView(want)) << "the other copy changed";
            EXPECT_TRUE(third.pixel_bytes() == ByteView(want)) << "the third copy changed";
            EXPECT_TRUE(third.shares_pixels_with(other));
        }
    }
}

TEST(Picture, ReleasedCopiesLeaveTheLastHolderPaintingInPlace)
{
    Picture picture(4, 4, 24);
    // Kept to show that painting after the copy is gone reuses the same storage.
    const std::uint8_t* before = picture.pixel_bytes().data();
    {
        const Picture copy = picture;
        (void)copy;
    }
    picture.fill_span(0, 0, 4, 0xABCDEFu);
    EXPECT_EQ(picture.pixel_bytes().data(), before) << "no copy once nobody else holds the pixels";
    // fill_span takes its colour in the opposite byte order from what pixel returns: 0xABCDEF
    // reads back as 0xEFCDAB.
    EXPECT_EQ(picture.pixel(3, 0), 0xEFCDABu);
}

// A colour painted at each depth reads back as that depth can hold it: exact at 24 and 32 bits
// (only a word's low three bytes: negative or carried-over colour words, from a background field
// outside 0 … 255 or a wrapped sum, paint the colour of their red, green and blue bytes), the
// nearest table entry at 8, 4 and 1 bits, and 5 or 6 bits a channel at 16 bits.
TEST(Picture, EachDepthReadsBackWhatItCanHoldOfThePaintedColour)
{
    struct Case {
        const char* name;
        Picture picture;
        TColor painted;
        TColor read;
    };
    const std::vector<TColor> palette = {rgb(0, 0, 0), rgb(255, 0, 0), rgb(0, 0, 250), rgb(250, 250, 250)};
    const BitFields rgb565{0xF800u, 0x07E0u, 0x001Fu, 0};
    // At 16 bits a channel keeps its top 5 or 6 bits and reads back with those bits repeated
    // below. So 100 keeps 12 of 31 and reads 12·8 + 3 = 99; at 5-6-5, 130 keeps 32 of 63 and reads
    // 128 + 2 = 130, while 3 drops to 0. Widths 3 and 9 at 4 and 1 bits make a row end part-way
    // through a byte.
    const Case cases[] = {
        {"24-bit exact", Picture(2, 2, 24), rgb(1, 128, 255), rgb(1, 128, 255)},
        {"32-bit exact", Picture(2, 2, 32), rgb(1, 128, 255), rgb(1, 128, 255)},
        {"24-bit word with a top byte", Picture(2, 2, 24), 0xFF123456u, 0x123456u},
        {"32-bit word with a top byte", Picture(2, 2, 32), 0x80ABCDEFu, 0xABCDEFu},
        {"8-bit nearest table entry", Picture(2, 2, 8, palette), rgb(10, 10, 200), rgb(0, 0, 250)},
        {"4-bit nearest table entry", Picture(3, 2, 4, palette), rgb(240, 30, 20), rgb(255, 0, 0)},
        {"1-bit nearest table entry", Picture(9, 2, 1, {rgb(0, 0, 0), rgb(255, 255, 255)}), rgb(200, 190, 100),
         rgb(255, 255, 255)},
        {"16-bit 5-5-5", Picture(2, 2, 16), rgb(255, 8, 100), rgb(255, 8, 99)},
        {"16-bit 5-6-5 masks", Picture(2, 2, 16, {}, &rgb565), rgb(3, 130, 255), rgb(0, 130, 255)},
    };
    for (const Case& c : cases) {
        Picture p = c.picture;
        Canvas canvas(p);
        canvas.set_pen_color(c.painted);
        canvas.move_to(1, 0);
        canvas.line_to(1, 2);
        EXPECT_EQ(p.pixel(1, 1), c.read) << c.name << ": have " << std::hex << p.pixel(1, 1) << ", want " << c.read;
        // Only column 1 was painted, so column 0 must still read as an all-zero pixel.
        EXPECT_EQ(p.pixel(0, 1), p.decode(0)) << c.name << ": neighbour untouched";
    }
}

TEST(Picture, IndexPastTheColourTableReadsBlack)
{
    Picture p(2, 1, 8, {rgb(9, 9, 9)});
    p.row(0)[0] = 0;
    p.row(0)[1] = 200;
    EXPECT_EQ(p.pixel(0, 0), rgb(9, 9, 9));
    // Index 200 lies past the one-entry table and reads as black.
    EXPECT_EQ(p.pixel(1, 0), 0u);
}

TEST(Picture, AMovedFromPictureIsEmpty)
{
    const std::vector<TColor> table = {rgb(1, 2, 3), rgb(4, 5, 6)};
    Picture from(6, 4, 8, table);
    Canvas canvas(from);
    canvas.set_pen_color(rgb(4, 5, 6));
    canvas.move_to(1, 1);
    canvas.line_to(5, 1);
    Picture to(std::move(from));
    Picture assigned(3, 3, 24);
    assigned = std::move(to);
    // Both the source of the move construction and the source of the move assignment must be left
    // empty.
    for (const Picture* p : {&from, &to}) {
        EXPECT_EQ(p->width(), 0);
        EXPECT_EQ(p->height(), 0);
        EXPECT_TRUE(p->empty());
        EXPECT_TRUE(p->pixel_bytes().empty());
        EXPECT_TRUE(p->palette().empty());
        EXPECT_EQ(p->pixel(0, 0), kOutsideColor);
    }
    EXPECT_EQ(assigned.width(), 6);
    EXPECT_EQ(assigned.pixel(4, 1), rgb(4, 5, 6));
    // The palette cache moved with its table: the next colour is reduced against the new table.
    EXPECT_EQ(assigned.encode(rgb(1, 2, 3)), 0u);
    Picture emptied(2, 2, 24);
    // Assigning an empty picture empties the target.
    emptied = Picture();
    EXPECT_EQ(emptied.height(), 0);
}

TEST(Picture, StorageBeyondTheLimitRaisesTheMemoryError)
{
    const std::size_t old = picture_byte_limit();
    // A 1024 × 1024 picture at 3 bytes a pixel needs 3 MiB, over the 1 MiB limit, while 512 × 512
    // needs 768 KiB and fits.
    set_picture_byte_limit(1 << 20);
    try {
        Picture(1024, 1024, 24);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::memory);
        EXPECT_EQ(std::string(e.what()), "メモリが足りません");
    }
    EXPECT_NO_THROW(Picture(512, 512, 24));
    // Restored before the last check, so the largest size is tested against the usual limit.
    set_picture_byte_limit(old);
    EXPECT_THROW(Picture(2147483647, 2147483647, 32), Error);
}

// A full stop is appended only when the last byte's code is greater than '.'. Letters, '/' and the
// high bytes ending multibyte UTF-8 text get one; blanks, '!', ')', '-' and '.' itself do not, and
// empty text stays empty.
TEST(ErrorBox, AppendsAFullStopAfterCharactersAboveIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"ゼロによる除算", "ゼロによる除算."},
        {"ファイル x は開けません。", "ファイル x は開けません。."},
        {"abc", "abc."},
        {"ends with blank ", "ends with blank "},
        {"done.", "done."},
        {"wow!", "wow!"},
        {"(x)", "(x)"},
        {"a-", "a-"},
        {"a/", "a/."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(error_box_text(message), shown) << message;
    }
}

}  // namespace
}  // namespace vospera
