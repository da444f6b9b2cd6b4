#include "replacement_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "error.h"

namespace vospera {

namespace {

// Freeing files mostly waits on the device; a few at once keep it busy.
constexpr std::size_t kFreeingThreads = 4;

}  // namespace

std::size_t ReplacementGroup::set_size_within(std::size_t descriptors, std::size_t writers) noexcept
{
    // A waiting replacement holds its new file, the file it replaces and their folder open.
    constexpr std::size_t kEach = 3;
    const std::size_t held = kFreeingThreads + writers;
    const std::size_t sets = descriptors / kEach > held ? (descriptors / kEach - held) / 4 : 0;
    return std::min<std::size_t>(sets, kSetSize);
}

ReplacementGroup::ReplacementGroup(std::size_t count, std::uint64_t bytes)
    : count_limit_(count == 0 ? 1 : count), byte_limit_(bytes)
{
    // A set is taken while fewer than a set's worth wait to be freed, so the group's thread never
    // needs more room here, and nothing it does after a rename can fail for memory.
    replaced_.reserve(2 * count_limit_);
}

ReplacementGroup::~ReplacementGroup()
{
    if (settler_.joinable()) {
        settler_.request_stop();
        settler_.join();
    }
    for (std::jthread& freer : freers_) {
        freer.request_stop();
    }
    for (std::jthread& freer : freers_) {
        freer.join();
    }
    // Without threads, or stopped: what is left is dropped here.
    replaced_.clear();
    waiting_.clear();
}

bool ReplacementGroup::set_ready() const noexcept
{
    return waiting_.size() >= count_limit_ || waiting_bytes_ >= byte_limit_ || (draining_ > 0 && !waiting_.empty());
}

void ReplacementGroup::start_threads()
{
    try {
        settler_ = std::jthread([this](const std::stop_token& stop) { settle_sets(stop); });
        for (std::size_t i = 0; i < kFreeingThreads; ++i) {
            freers_.emplace_back([this](const std::stop_token& stop) { free_replaced(stop); });
        }
    } catch (const std::system_error&) {
        // Fewer threads: the settling thread frees what no freeing thread takes, or, without it,
        // the writers settle their sets themselves.
    }
}

void ReplacementGroup::add(std::unique_ptr<Pending> pending, std::uint64_t bytes, SaveDone done)
{
    std::unique_lock hold(lock_);
    if (!settler_.joinable()) {
        start_threads();
    }
    const bool threaded = settler_.joinable();
    if (threaded) {
        // One set is filled while the one before is settled.
        changed_.wait(hold, [this] { return !set_ready(); });
    }
    waiting_.push_back(Entry{std::move(pending), bytes, std::move(done), SaveResult::written, nullptr});
    waiting_bytes_ += bytes;
    if (threaded) {
        changed_.notify_all();
        return;
    }
    if (set_ready()) {
        std::vector<Entry> set;
        set.swap(waiting_);
        waiting_bytes_ = 0;
        hold.unlock();
        for (const Entry& entry : set) {
            (void)::sync_file_range(entry.pending->file(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        settle(set);
    }
}

void ReplacementGroup::commit()
{
    std::unique_lock hold(lock_);
    if (settler_.joinable()) {
        ++draining_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return waiting_.empty() && !busy_ && replaced_.empty() && freeing_ == 0; });
        --draining_;
        return;
    }
    std::vector<Entry> set;
    set.swap(waiting_);
    waiting_bytes_ = 0;
    hold.unlock();
    settle(set);
}

void ReplacementGroup::settle_sets(const std::stop_token& stop)
{
    std::unique_lock hold(lock_);
    for (;;) {
        // A set is taken when the files replaced before it are about freed, so that a device
        // slower at freeing than at writing holds back the writers rather than every old file
        // staying open.
        changed_.wait(hold, stop,
                      [this] { return started_ < waiting_.size() || (set_ready() && replaced_.size() < count_limit_); });
        if (stop.stop_requested()) {
            return;
        }
        if (started_ < waiting_.size()) {
            // The disk starts on each new file as it arrives, while the next ones are written. Only
            // this thread takes entries out, so the file stays open without the lock.
            const int file = waiting_[started_++].pending->file();
            hold.unlock();
            (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
            hold.lock();
            continue;
        }
        std::vector<Entry> set;
        set.swap(waiting_);
        waiting_bytes_ = 0;
        started_ = 0;
        busy_ = true;
        changed_.notify_all();
        hold.unlock();
        settle(set);
        hold.lock();
        for (Entry& entry : set) {
            replaced_.push_back(std::move(entry.pending));  // within the capacity reserved
        }
        busy_ = false;
        while (freers_.empty() && !replaced_.empty()) {
            std::unique_ptr<Pending> done = std::move(replaced_.back());
            replaced_.pop_back();
            hold.unlock();
            done.reset();
            hold.lock();
        }
        changed_.notify_all();
    }
}

void ReplacementGroup::free_replaced(const std::stop_token& stop)
{
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, stop, [this] { return !replaced_.empty(); });
        if (replaced_.empty()) {
            return;  // stopped, and nothing left to free
        }
        std::unique_ptr<Pending> done = std::move(replaced_.back());
        replaced_.pop_back();
        ++freeing_;
        hold.unlock();
        // Closing a replaced file frees it, which the file system may take a while over.
        done.reset();
        hold.lock();
        --freeing_;
        changed_.notify_all();
    }
}

void ReplacementGroup::settle(std::vector<Entry>& set)
{
    for (Entry& entry : set) {
        int result = 0;
        do {
            result = ::fsync(entry.pending->file());
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            // Each file's own flush reports its own write errors; that file keeps its old content.
            const int code = errno;
            try {
                throw_write_error(code);
            } catch (...) {
                entry.failure = std::current_exception();
            }
        }
    }
    for (Entry& entry : set) {
        if (entry.failure) {
            continue;
        }
        try {
            entry.result = entry.pending->rename();
        } catch (...) {
            entry.failure = std::current_exception();
        }
    }
    for (Entry& entry : set) {
        try {
            entry.done(entry.result, entry.failure);
        } catch (...) {
            // Telling is the caller's; a failure there changes nothing saved.
        }
    }
}

}  // namespace vospera
