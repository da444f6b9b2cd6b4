// The storage of a picture's rows, shared between copies until one is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vospera {

// The bytes of a picture's rows. Blocks are shared between copies of a picture and copied only
// when one of the copies is first painted (see Picture), so a block itself never changes size.
//
// Big blocks are mapped from the kernel on their own, aligned to and advised for transparent huge
// pages: the kernel hands out fresh pages zeroed anyway, and one fault per 2 MiB page instead of
// one per 4 KiB page takes most of the system time out of filling a big picture for the first time.
// Small blocks come from the heap.
class PixelStorage {
public:
    // A block whose bytes are unspecified: for callers that write every byte next. Throws the
    // memory error when the block cannot be had.
    static std::shared_ptr<PixelStorage> for_overwrite(std::size_t size);
    // A block of zero bytes.
    static std::shared_ptr<PixelStorage> zeroed(std::size_t size);

    ~PixelStorage();
    PixelStorage(const PixelStorage&) = delete;
    PixelStorage& operator=(const PixelStorage&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    PixelStorage(std::uint8_t* data, std::size_t size, std::size_t mapped) noexcept
        : data_(data), size_(size), mapped_(mapped)
    {
    }
    static std::shared_ptr<PixelStorage> allocate(std::size_t size, bool zero);

    std::uint8_t* data_;
    std::size_t size_;
    std::size_t mapped_;  // bytes mapped for the block; 0 for a heap block
};

}  // namespace vospera
