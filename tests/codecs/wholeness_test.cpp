// The checks of the written formats that tell a whole output from one cut short (what --no-clobber
// redoes) and from a file that is no such picture at all (what it leaves).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp_wholeness.h"
#include "bmp_writer.h"
#include "png_codec.h"
#include "png_wholeness.h"

namespace vospera {
namespace {

std::vector<std::uint8_t> written(const Picture& picture, bool png)
{
    std::vector<std::uint8_t> bytes;
    const ByteSink sink = [&bytes](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); };
    if (png) {
        const std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
        write_png(picture, sink, {}, {}, "", exif);
    } else {
        write_bmp(picture, sink);
    }
    return bytes;
}

const char* name_of(Wholeness wholeness)
{
    return wholeness == Wholeness::whole ? "whole" : wholeness == Wholeness::cut ? "cut" : "foreign";
}

// What `check` says of a file holding `bytes`.
const char* judged(Wholeness (*check)(int, std::uint64_t), const std::vector<std::uint8_t>& bytes)
{
    const int fd = ::memfd_create("output", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const Wholeness wholeness = check(fd, bytes.size());
    ::close(fd);
    return name_of(wholeness);
}

struct FormatCase {
    const char* name;
    bool png;
    Wholeness (*check)(int, std::uint64_t);
    const char* one_byte_more;  // a whole file with a byte after its end
};

// A file the writer wrote is whole; every beginning of it, the empty file included, is cut; text
// is foreign. A byte past a BMP file's stated size makes it no file of ours (left), one past a
// PNG's IEND leaves it not ending in IEND (redone); a damaged IEND is cut.
TEST(Wholeness, WrittenFilesAreWholeAndEveryBeginningOfThemIsCut)
{
    const FormatCase cases[] = {
        {"BMP", false, bmp_wholeness, "foreign"},
        {"PNG", true, png_wholeness, "cut"},
    };
    Picture picture(7, 5, 24);
    for (std::int32_t y = 0; y < 5; ++y) {
        std::uint8_t* row = picture.row(y);
        for (std::int32_t x = 0; x < 7 * 3; ++x) {
            row[x] = static_cast<std::uint8_t>(x * 11 + y * 37);
        }
    }
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> whole = written(picture, c.png);
        EXPECT_STREQ(judged(c.check, whole), "whole");
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const std::vector<std::uint8_t> beginning(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_STREQ(judged(c.check, beginning), "cut") << "the first " << length << " of " << whole.size() << " bytes";
        }
        std::vector<std::uint8_t> longer = whole;
        longer.push_back(0);
        EXPECT_STREQ(judged(c.check, longer), c.one_byte_more);
        const std::string text = "not a picture\n";
        EXPECT_STREQ(judged(c.check, std::vector<std::uint8_t>(text.begin(), text.end())), "foreign");
        if (c.png) {
            std::vector<std::uint8_t> damaged = whole;
            damaged.back() ^= 1;
            EXPECT_STREQ(judged(c.check, damaged), "cut") << "a damaged IEND";
        }
    }
}

}  // namespace
}  // namespace vospera
