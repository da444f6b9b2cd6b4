// Blocks for pixel rows: shared between copies until one is painted, mapped with huge pages for
// big pictures.
#include "pixel_storage.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

#include "error.h"

namespace vospera {

namespace {

// The size of a transparent huge page on x86-64 and arm64 with 4 KiB base pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size on a block is mapped on its own. Below it the rounding to whole huge pages would
// waste a noticeable share, and the heap is as fast.
constexpr std::size_t kMappedFrom = 4 * kHugePage;

// size rounded up to whole huge pages, or 0 when that wraps.
std::size_t whole_huge_pages(std::size_t size)
{
    const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    return rounded < size ? 0 : rounded;
}

// An anonymous mapping of `length` bytes starting on a huge-page boundary, or nullptr. The kernel
// places mappings on page boundaries only, so one huge page more is mapped and the unaligned head
// and tail are given back.
std::uint8_t* map_aligned(std::size_t length)
{
    const std::size_t reserve = length + kHugePage;
    if (reserve < length) {
        return nullptr;
    }
    void* raw = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::size_t head = aligned - start;
    const std::size_t tail = reserve - head - length;
    if (head > 0) {
        ::munmap(raw, head);
    }
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    auto* block = reinterpret_cast<std::uint8_t*>(aligned);
    // Only advice: where huge pages are off or scarce the block simply stays in small pages.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

}  // namespace

std::shared_ptr<PixelStorage> PixelStorage::allocate(std::size_t size, bool zero)
{
    std::uint8_t* data = nullptr;
    std::size_t mapped = 0;
    if (size >= kMappedFrom) {
        // A fresh mapping reads as zeros, so a zeroed block costs nothing more.
        mapped = whole_huge_pages(size);
        data = mapped != 0 ? map_aligned(mapped) : nullptr;
        if (data == nullptr) {
            throw_memory_error();
        }
    } else {
        data = zero ? new (std::nothrow) std::uint8_t[size]() : new (std::nothrow) std::uint8_t[size];
        if (data == nullptr) {
            throw_memory_error();
        }
    }
    // The block is owned by exactly one object at every step: here, then the unique_ptr, then the
    // shared_ptr, which leaves the unique_ptr owning it when its own control block cannot be had.
    std::unique_ptr<PixelStorage> owner(new (std::nothrow) PixelStorage(data, size, mapped));
    if (owner == nullptr) {
        if (mapped != 0) {
            ::munmap(data, mapped);
        } else {
            delete[] data;
        }
        throw_memory_error();
    }
    try {
        return std::shared_ptr<PixelStorage>(std::move(owner));
    } catch (const std::bad_alloc&) {
        throw_memory_error();
    }
}

std::shared_ptr<PixelStorage> PixelStorage::for_overwrite(std::size_t size) { return allocate(size, false); }

std::shared_ptr<PixelStorage> PixelStorage::zeroed(std::size_t size) { return allocate(size, true); }

PixelStorage::~PixelStorage()
{
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
}

}  // namespace vospera
