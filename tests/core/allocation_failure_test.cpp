// Allocation failures inside the pixel storage's factory and inside a stripe run: the global
// operator new of this test program can be told to fail one coming allocation, so that each step
// meets a failure in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "error.h"
#include "pixel_storage.h"
#include "stripe_transform.h"

namespace {

// 0: no failure armed; n: the n-th allocation from now fails.
thread_local int t_fail_in = 0;

}  // namespace

void* operator new(std::size_t size)
{
    if (t_fail_in > 0 && --t_fail_in == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Every block of the two above is the C library's, whichever sanitizer runtime is linked.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vospera {
namespace {

TEST(PixelStorage, EveryFailedAllocationInTheFactoryGivesTheMemoryErrorAndFreesTheBlockOnce)
{
    // The block (through this operator new or the library's array one), the storage object and the
    // shared count are allocated in turn. A block freed twice aborts the program (glibc,
    // AddressSanitizer).
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        for (const auto make : {&PixelStorage::for_overwrite, &PixelStorage::zeroed}) {
            t_fail_in = n;
            try {
                const auto block = make(64);
                EXPECT_EQ(block->size(), 64u);
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), Error::Kind::memory);
            }
            t_fail_in = 0;
        }
    }
}

// A run whose memory runs out leaves the display as it was: above all, the fresh storage a run
// takes for a display it paints all over is never left in the display unpainted. Each case fails
// every allocation of a run in turn (the n-th, for n = 1, 2, … until the run succeeds), on a
// display that shares its pixels with the source, as after a load or a revert. The cases reach
// the painter's several kinds of working memory: column sums narrow and wide, a source of another
// depth decoded, cells reaching past the source's edge.
TEST(StripeTransform, ARunWhoseMemoryRunsOutLeavesTheDisplayAsItWas)
{
    struct Case {
        const char* what;
        int bits;
        std::int32_t source_width;
        std::int32_t source_height;
        FieldTexts fields;
    };
    const Case cases[] = {
        {"24-bit, whole cells", 24, 40, 30, {}},
        {"24-bit, bands of 300 rows", 24, 40, 300, {.period = "300", .gap = "3"}},
        {"8-bit source", 8, 40, 30, {.gap = "2"}},
        {"cells past the edge", 24, 37, 30, {.colour_width = "7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TColor> palette;
        if (c.bits == 8) {
            for (std::uint32_t i = 0; i < 256; ++i) {
                palette.push_back(rgb(i, 255 - i, i / 2));
            }
        }
        Picture source(c.source_width, c.source_height, c.bits, palette);
        for (std::int32_t y = 0; y < source.height(); ++y) {
            for (std::size_t b = 0; b < source.stride(); ++b) {
                source.row(y)[b] = static_cast<std::uint8_t>(0x41 + 7 * y + 3 * static_cast<std::int32_t>(b));
            }
        }
        bool succeeded = false;
        for (int n = 1; !succeeded && n < 200; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            Picture display = source;
            t_fail_in = n;
            try {
                stripe_transform(Scheme::gm_cmy, c.fields, display.width(), display.height(), source, display);
                succeeded = true;
            } catch (const std::bad_alloc&) {
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), Error::Kind::memory) << e.what();
            }
            t_fail_in = 0;
            if (!succeeded) {
                EXPECT_TRUE(display.shares_pixels_with(source)) << "the display's storage was replaced";
                EXPECT_TRUE(display.pixel_bytes() == source.pixel_bytes()) << "the display's pixels changed";
                EXPECT_FALSE(display.painted());
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

}  // namespace
}  // namespace vospera
