// An owned POSIX file descriptor, shared by the readers and the save.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error.h"

namespace vospera {

// What opening a name does when it is not a regular file or a folder. Opening a named pipe waits
// for the other end, and reading a terminal waits for a line, so a caller that must never wait on
// a name (the window) refuses them, every device and socket with them, with the system's text for
// an operation that would block; the batch tool uses them as streams, as a shell's redirection
// does.
enum class NonRegularFiles { streamed, refused };

// True when `st`, what a name stands for, is refused under `non_regular`.
inline bool refused_as_non_regular(NonRegularFiles non_regular, const struct stat& st)
{
    return non_regular == NonRegularFiles::refused && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// An open file descriptor, closed when it goes (or when another takes its place).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }

    int get() const noexcept { return fd_; }
    void reset(int fd) noexcept
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now, reporting a failed close (a delayed write error) as the write error. Closing a
    // descriptor already closed does nothing.
    void close()
    {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0) {
            throw_write_error(errno);
        }
    }

private:
    int fd_;
};

}  // namespace vospera
