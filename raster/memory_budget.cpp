// The memory budget shared by the batch tool's jobs: admission, waiting and release.
#include "memory_budget.h"

#include <algorithm>
#include <utility>

#include "error.h"

namespace vospera {

std::size_t MemoryBudget::in_use() const
{
    const std::lock_guard lock(mutex_);
    return used_;
}

void MemoryBudget::acquire(std::size_t bytes)
{
    std::unique_lock lock(mutex_);
    // Compares against the room left rather than adding to used_, so a huge request cannot
    // overflow the sum; a request above capacity would wait forever.
    freed_.wait(lock, [&] { return bytes <= capacity_ - used_; });
    used_ += bytes;
}

bool MemoryBudget::try_acquire(std::size_t bytes)
{
    const std::lock_guard lock(mutex_);
    if (bytes > capacity_ - used_) {
        return false;
    }
    used_ += bytes;
    return true;
}

void MemoryBudget::release(std::size_t bytes) noexcept
{
    if (bytes == 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // The min keeps an over-release from wrapping used_ below zero.
        used_ -= std::min(bytes, used_);
    }
    // All waiters are woken, since the freed bytes may fit several of them.
    freed_.notify_all();
}

void MemoryBudget::Account::admit(std::size_t bytes)
{
    // Larger than the whole budget can never fit, so this fails at once instead of blocking in
    // acquire.
    if (bytes > budget_.capacity()) {
        throw_memory_error();
    }
    // The previous hold goes back first, so an account resizing never counts both amounts.
    budget_.release(std::exchange(held_, 0));
    budget_.acquire(bytes);
    held_ = bytes;
}

bool MemoryBudget::Account::try_admit(std::size_t bytes)
{
    // On failure the account holds nothing, because the previous hold is already released.
    budget_.release(std::exchange(held_, 0));
    if (!budget_.try_acquire(bytes)) {
        return false;
    }
    held_ = bytes;
    return true;
}

void MemoryBudget::Account::finish_picture() noexcept { budget_.release(std::exchange(held_, 0)); }

}  // namespace vospera
