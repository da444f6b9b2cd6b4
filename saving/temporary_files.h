// Interrupt cleanup: the temporaries a signal must not leave behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace vospera {

// The temporary files of saves in progress, so that an interrupted process leaves none behind.
//
// A process that wants this calls install_interrupt_cleanup() first thing in main, before it
// starts any thread: SIGINT, SIGTERM, SIGHUP and SIGQUIT are then blocked in every thread, and one
// thread of its own waits for them. When one comes, that thread waits until no save is between
// creating, renaming or deleting a temporary file and recording it, deletes every recorded one,
// and ends the process by the same signal with its default action (so the parent sees the signal
// as the cause, as without the cleanup). No temporary file is ever created unrecorded: a signal
// handler running on another thread, at any moment, could not promise that. A signal the process
// ignores at start-up stays ignored. A signal aimed at one thread (raise(), pthread_kill()) stays
// pending in that thread, which blocks it: send it to the process (kill()).
//
// SIGXFSZ is ignored as well: a write past the file-size limit (`ulimit -f`) then fails with EFBIG
// as any failed write does, and only that file fails, instead of the whole process ending.
// Calling it again changes nothing.
void install_interrupt_cleanup();

// Holds off the interrupt cleanup while it lives, for a step that briefly leaves a file under a
// name the cleanup does not know about (made and removed again within the step).
class InterruptCleanupHold {
public:
    InterruptCleanupHold();
    ~InterruptCleanupHold();
    InterruptCleanupHold(const InterruptCleanupHold&) = delete;
    InterruptCleanupHold& operator=(const InterruptCleanupHold&) = delete;
};

// One temporary file ".NAME.XXXXXX" in a folder, made empty and recorded for the interrupt cleanup
// in one step. Deleted again when it goes, unless it was renamed.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file in `folder` (a descriptor that stays open while this object lives), named
    // after `name`, cut where the whole would exceed the folder's longest name, with `mode` as
    // open() takes it (less the umask, or as the folder's default ACL says). Returns false with
    // errno set when it cannot be made.
    bool create(int folder, const std::string& name, mode_t mode = 0600);
    int fd() const noexcept { return fd_; }
    const std::string& name() const noexcept { return name_; }
    // Closes the descriptor; a failed close (a delayed write error) is the write error.
    void close();
    // Renames the file to `target` in its folder. With `replace` false an existing `target` is
    // left alone and the result is EEXIST. Returns 0, or the errno value of the failure.
    int rename_to(const std::string& target, bool replace);

private:
    int folder_ = -1;
    int fd_ = -1;
    std::string name_;
    bool recorded_ = false;
};

}  // namespace vospera
