// Allocation failures inside the pixel storage's factory: the global operator new of this test
// program can be told to fail one coming allocation, so that each step of the factory meets a
// failure in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "error.h"
#include "pixel_storage.h"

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

}  // namespace
}  // namespace vospera
