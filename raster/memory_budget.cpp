// The memory budget shared by the batch tool's jobs: admission, waiting and release.
#include "memory_budget.h"

#include <algorithm>
#include <utility>

#include "error.h"
#include "pixel_storage.h"

namespace vospera {

namespace {

thread_local MemoryBudget::Account* t_account = nullptr;

}  // namespace

std::size_t MemoryBudget::in_use() const
{
    const std::lock_guard lock(mutex_);
    return used_;
}

void MemoryBudget::acquire(std::size_t bytes)
{
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return bytes <= capacity_ - used_; });
    used_ += bytes;
}

void MemoryBudget::release(std::size_t bytes)
{
    if (bytes == 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
    }
    freed_.notify_all();
}

MemoryBudget::Account::Account(MemoryBudget& budget) : budget_(budget), previous_(t_account) { t_account = this; }

MemoryBudget::Account::~Account()
{
    PixelStorage::release_kept_block();
    budget_.release(held_);
    t_account = previous_;
}

void MemoryBudget::Account::admit(std::size_t bytes)
{
    if (bytes > budget_.capacity()) {
        throw_memory_error();
    }
    if (bytes <= held_) {
        return;
    }
    PixelStorage::release_kept_block();
    budget_.release(std::exchange(held_, 0));
    budget_.acquire(bytes);
    held_ = bytes;
}

void MemoryBudget::Account::finish_picture()
{
    const std::size_t keep = std::min(held_, PixelStorage::kept_block_bytes());
    budget_.release(held_ - keep);
    held_ = keep;
}

void admit_picture_memory(std::size_t bytes)
{
    if (t_account != nullptr) {
        t_account->admit(bytes);
    }
}

}  // namespace vospera
