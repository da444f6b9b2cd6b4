// An owned POSIX file descriptor, shared by the readers and the save.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error.h"

namespace vospera {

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
