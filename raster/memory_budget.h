// One memory budget for all jobs of a batch, so pictures together stay within the limit.
#pragma once

// The memory budget the batch tool's jobs share. Each reader, once it knows what a picture will take
// (its pixels, the decoder's large buffers and a fixed allowance for working memory), asks the
// budget for it before allocating anything; a job whose picture does not fit waits until others
// have finished theirs, and a picture that alone exceeds the whole budget fails with the memory
// error. So the pictures of all jobs together stay within one limit, however many jobs run.
//
// A thread takes part through an Account; without one (the window, the tests) admission admits
// everything, and only the per-picture limit applies.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vospera {

// Working memory allowed to one picture besides its pixels and large decoder buffers: row
// buffers, inflate state, kept chunks, the painter's tables, the writer's buffers.
inline constexpr std::size_t kWorkingMemoryAllowance = std::size_t{64} << 20;

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t in_use() const;

    // One thread's share of the budget, for the account's life. A waiting thread holds nothing, so
    // no two jobs can wait for each other.
    class Account {
    public:
        explicit Account(MemoryBudget& budget);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // Admits a picture of `bytes` in all: at once when the thread already holds that much (the
        // block it kept from its last picture), else after giving back what it holds and waiting
        // for the whole amount. Throws the memory error when `bytes` exceeds the budget.
        void admit(std::size_t bytes);
        // The picture is done with: keeps only the share of the block this thread keeps for its
        // next picture.
        void finish_picture();

    private:
        MemoryBudget& budget_;
        Account* previous_;
        std::size_t held_ = 0;
    };

private:
    void acquire(std::size_t bytes);
    void release(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t used_ = 0;
};

// Admits a picture of `bytes` (pixels, large decoder buffers and kWorkingMemoryAllowance) against
// the account of the calling thread, if it has one. Readers call it before allocating. Throws the
// memory error.
void admit_picture_memory(std::size_t bytes);

}  // namespace vospera
