// Interrupt cleanup: the temporaries a signal must not leave behind.
#pragma once

#include <sys/types.h>

#include <string>

#include "file_descriptor.h"

namespace vospera {

// The temporary files of saves in progress, so that an interrupted process leaves none behind.
//
// A process that wants this calls install_interrupt_cleanup() first thing in main, before it
// starts any thread: every signal whose default action ends the process and that a program may be
// sent in ordinary use (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM, SIGUSR1,
// SIGUSR2, SIGVTALRM, SIGPROF) is then blocked in every thread, and one thread of its own waits for
// them. When one comes, that thread waits until no save is in a step that makes, renames or
// deletes a temporary name (at most two seconds, so that a stalled disk cannot hold the end off)
// and no file is being written in place (however long that takes),
// deletes every recorded one, and ends the process by the same signal with its default action (so
// the parent sees the signal as the cause, as without the cleanup). A signal the process ignores
// at start-up stays ignored. A signal aimed at one thread (raise(), pthread_kill()) stays pending
// in that thread, which blocks it: send it to the process (kill()).
//
// A write into a pipe whose reader is gone raises SIGPIPE in the writing thread, where it stays
// blocked: the write fails with EPIPE instead, as any failed write does. SIGXFSZ is ignored for the
// same reason: a write past the file-size limit (`ulimit -f`) fails with EFBIG, and only that file
// fails, instead of the whole process ending. Calling it again changes nothing.
void install_interrupt_cleanup();

// Marks a step that makes, renames or deletes a name the cleanup must know about (or one it must
// not find half done). The cleanup waits for the steps under way before it deletes anything (up to
// its bound), and a step that would begin once the process is ending by a signal waits for the end
// instead, as does a step that ends after the signal came. Holds no lock: a step may block in the
// file system without holding anyone else up.
// A step marked `until_done` (the copy of a complete new content over a file's old bytes, which a
// signal must never leave half old and half new) is waited for however long it takes; only
// SIGKILL or a crash can stop it.
class InterruptCleanupHold {
public:
    enum class Wait { bounded, until_done };
    explicit InterruptCleanupHold(Wait wait = Wait::bounded);
    ~InterruptCleanupHold();
    InterruptCleanupHold(const InterruptCleanupHold&) = delete;
    InterruptCleanupHold& operator=(const InterruptCleanupHold&) = delete;

private:
    Wait wait_;
};

// One temporary file in a folder, deleted again when it goes unless it took its final name.
// Either named ".NAME.XXXXXX" and recorded for the interrupt cleanup from the moment it exists, or
// unnamed (O_TMPFILE): then it has no name until it is complete, and nothing is left behind even
// where the process is killed outright.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes a named file in `folder` (a descriptor that stays open while this object lives), named
    // after `name`, cut where the whole would exceed the folder's longest name, with `mode` as
    // open() takes it (less the umask, or as the folder's default ACL says). Returns false with
    // errno set when it cannot be made.
    bool create(int folder, const std::string& name, mode_t mode = 0600);
    // Makes an unnamed file in `folder`, as create() does. Returns false with errno set when it
    // cannot be made; EOPNOTSUPP where the file system (or a missing /proc) does not allow it.
    bool create_unnamed(int folder, const std::string& name, mode_t mode = 0600);
    int fd() const noexcept { return fd_; }
    bool named() const noexcept { return recorded_; }
    // Ends the writing: a named file's descriptor is closed, and a failed close (a delayed write
    // error) is the write error. An unnamed file keeps its descriptor until it takes its name.
    void close();
    // Gives the file the name `target` in its folder. With `replace` false an existing `target` is
    // left alone and the result is EEXIST. Returns 0, or the errno value of the failure.
    int rename_to(const std::string& target, bool replace);
    // Deletes the file now, so that its space is free again.
    void discard() noexcept;
    // The file opened anew for reading, also after close(); -1 with errno set where it cannot be.
    FileDescriptor open_for_reading() const;

private:
    friend struct TemporaryList;
    int link_temporary_name(const std::string& target);

    int folder_ = -1;
    int fd_ = -1;
    std::string name_;   // the temporary name, or the name an unnamed file is made for
    bool recorded_ = false;
    TemporaryFile* previous_ = nullptr;  // in the list of recorded files
    TemporaryFile* next_ = nullptr;
};

}  // namespace vospera
