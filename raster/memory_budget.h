// What reading a picture takes, asked for once by its reader; and the budget the batch tool's jobs
// share, so that their pictures together stay within one limit.
#pragma once

// How a reader asks for memory (every picture reader follows this, whatever its format):
//
//  1. It reads the header, and what else it needs to know the picture's size and orientation,
//     allocating nothing that grows with the picture.
//  2. It calls the caller's MemoryRequest once with a PictureNeed: the picture it will make
//     (width, height, depth), its decoder's large buffers (a progressive JPEG's coefficients, a
//     colour table), and the EXIF orientation when the header holds one, so that the caller can
//     count turning the picture upright too. The request may wait until other jobs have freed
//     memory, and throws the memory error when the need can never be met; the reader lets that
//     error pass.
//  3. Only then does it allocate the picture and its buffers and decode the pixels. Besides the
//     picture and the buffers it named it takes at most kWorkingMemoryAllowance (row buffers,
//     inflate state, kept chunks), or fails with the memory error.
//
// A reader given no request (the window, the tests) skips step 2; the per-picture limit
// (picture_byte_limit) applies either way. The caller keeps what it admitted until the picture
// and everything made from it are freed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vospera {

// Working memory allowed to one picture besides its pixels and large decoder buffers: row
// buffers, inflate state, kept chunks, the painter's tables, the writer's buffers.
inline constexpr std::size_t kWorkingMemoryAllowance = std::size_t{64} << 20;

// What reading one picture takes, as its reader knows it once the header is read.
struct PictureNeed {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bits = 24;                // the depth of the picture the reader makes
    std::size_t decoder = 0;      // the decoder's large buffers, besides the working allowance
    int orientation = 1;          // the EXIF orientation (1 … 8) read with the header, else 1
};

// A reader's one request for memory; see above. An empty function asks nothing.
using MemoryRequest = std::function<void(const PictureNeed&)>;

// The memory budget the batch tool's jobs share. Each job admits the memory of the picture it is
// about to read and holds it until that picture is done with; a job whose picture does not fit
// waits until others have finished theirs, and a picture that alone exceeds the whole budget fails
// with the memory error. A waiting job holds nothing, so no two jobs can wait for each other.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t in_use() const;

    // One job's share of the budget: nothing, or the picture it works on. Given back when the
    // account goes.
    class Account {
    public:
        explicit Account(MemoryBudget& budget) : budget_(budget) {}
        ~Account() { finish_picture(); }
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // Admits a picture of `bytes` in all, after giving back what the account holds and
        // waiting for the whole amount. Throws the memory error when `bytes` exceeds the budget.
        void admit(std::size_t bytes);
        // Admits `bytes` only when the budget has room for them now, for work that is worth doing
        // only at once (a thread lent to another job's picture); false, holding nothing, when not.
        // Never waits, so a thread that others wait for can ask.
        bool try_admit(std::size_t bytes);
        // The picture is done with: everything is given back, so a job that goes on to wait for
        // its next input (a pipe, a FIFO) holds no share meanwhile.
        void finish_picture() noexcept;
        std::size_t held() const noexcept { return held_; }

    private:
        MemoryBudget& budget_;
        std::size_t held_ = 0;
    };

private:
    void acquire(std::size_t bytes);
    bool try_acquire(std::size_t bytes);
    void release(std::size_t bytes) noexcept;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t used_ = 0;
};

}  // namespace vospera
