// Replacements of many files made durable together, off the threads that write them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vospera {

// How a save ended.
enum class SaveResult {
    written,     // the new content has the name
    grouped,     // handed to a ReplacementGroup, which tells how it ends
    name_taken,  // the name was claimed without replacing, and another file held it: left as it was
};

// Told once how a save handed to a ReplacementGroup ended: written or name_taken with a null
// failure, or the failure (Error).
using SaveDone = std::function<void(SaveResult, std::exception_ptr)>;

// A batch that replaces many files would otherwise wait for the disk once per file, on the thread
// that writes them: each new file flushed before it takes its name, each old one freed as it goes.
// Handed to a group, each new file is written complete under its temporary and the writer goes on
// with its next file. A thread of the group's own starts the disk on each new file as it arrives,
// makes a whole set durable at once (a journal commits the set together) and then renames its
// files, in the order they came; a few more threads close the files replaced, which frees them
// (a file system that discards freed blocks on the device waits for each, and the waits overlap).
// So no old file is touched before its new content is on the disk, an interrupt or a crash leaves
// each file either old or new and complete, and the disk is waited for once per set, beside the
// writing. A set is `count` replacements or `bytes` of new content, or what is left when commit()
// is called; one set is filled while the one before is settled, and add() waits beyond that, as
// the group's thread waits while a set's worth of replaced files is still to be freed.
// Where no thread can be started, the thread that fills a set settles it.
class ReplacementGroup {
public:
    // A replacement whose new file is complete but not yet on the disk. Destroying it drops a new
    // file that has not taken its name, and closes (so frees) the file it replaced.
    class Pending {
    public:
        virtual ~Pending() = default;
        // The new file, open, to be flushed.
        virtual int file() const noexcept = 0;
        // Gives the durable new file its target's name: written, or name_taken where the name
        // was to be claimed without replacing and another file took it. Throws the failure.
        virtual SaveResult rename() = 0;
    };

    explicit ReplacementGroup(std::size_t count = kSetSize, std::uint64_t bytes = std::uint64_t{512} << 20);

    static constexpr std::size_t kSetSize = 8;
    // The largest set size, up to kSetSize, at which the replacements alive at once (four sets'
    // worth, those being freed and one held by each of `writers` waiting to hand over) hold no more
    // than `descriptors` open descriptors; 0 where not even sets of one fit.
    static std::size_t set_size_within(std::size_t descriptors, std::size_t writers) noexcept;
    // Drops what is still waiting (those files keep their old content); a set being renamed is
    // finished.
    ~ReplacementGroup();
    ReplacementGroup(const ReplacementGroup&) = delete;
    ReplacementGroup& operator=(const ReplacementGroup&) = delete;

    // Takes a complete replacement of `bytes` new bytes; `done` is told how it ended, on the
    // group's thread.
    void add(std::unique_ptr<Pending> pending, std::uint64_t bytes, SaveDone done);
    // Returns once every replacement handed over is renamed, or failed, and told, and the files
    // replaced are freed. Any thread may call it, also while others add.
    void commit();

private:
    struct Entry {
        std::unique_ptr<Pending> pending;
        std::uint64_t bytes = 0;
        SaveDone done;
        SaveResult result = SaveResult::written;
        std::exception_ptr failure;  // of its flush or rename, once settled
    };
    bool set_ready() const noexcept;
    void start_threads();
    void settle_sets(const std::stop_token& stop);
    void free_replaced(const std::stop_token& stop);
    // Flushes, renames and tells a set, in order.
    static void settle(std::vector<Entry>& set);

    std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<Entry> waiting_;
    std::size_t started_ = 0;  // of waiting_, those the disk was started on
    std::uint64_t waiting_bytes_ = 0;
    bool busy_ = false;        // a set is being settled
    int draining_ = 0;         // calls of commit() waiting: a set of any size is taken
    std::vector<std::unique_ptr<Pending>> replaced_;  // renamed, their old files still to be freed
    std::size_t freeing_ = 0;  // being freed now
    const std::size_t count_limit_;
    const std::uint64_t byte_limit_;
    std::vector<std::jthread> freers_;
    std::jthread settler_;     // stops before the freers, which free what it renamed last
};

}  // namespace vospera
