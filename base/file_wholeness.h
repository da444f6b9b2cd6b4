// How much of a picture file of one format a file holds, as that format's own check tells from its
// headers: the answer each written format gives for an output a run finds already there.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vospera {

enum class Wholeness {
    whole,    // every byte its headers announce, and it ends where the format ends
    cut,      // it begins as such a file (an empty file too) but is not whole: its end is missing
    foreign,  // not such a file, or one that cannot be read
};

// Reads `n` bytes at `offset` of `fd`; false where the file ends before them or cannot be read.
inline bool read_exactly_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace vospera
