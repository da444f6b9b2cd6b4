// The common byte inputs: a descriptor, a stream, bytes in memory, a prefix put back.
#include "byte_streams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "error.h"

namespace vospera {

std::size_t read_some(int fd, std::uint8_t* out, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, out, n);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw_read_error();
        }
    }
}

ByteInput descriptor_input(int fd)
{
    // The lambda keeps only the number and never closes it, so the descriptor must stay open for
    // as long as the input is used.
    return [fd](std::uint8_t* out, std::size_t n) { return read_some(fd, out, n); };
}

ByteInput stream_input(std::istream& in)
{
    return [&in](std::uint8_t* out, std::size_t n) {
        // A short read at the end sets eof and fail, which are not errors here; only bad() throws,
        // and gcount() gives the count, 0 once the stream is spent.
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        if (in.bad()) {
            throw_read_error();
        }
        return static_cast<std::size_t>(in.gcount());
    };
}

std::size_t read_full(const ByteInput& input, std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    // Loops because one call may return less than asked: for n = 8, a pipe giving 3 then 5 bytes
    // takes two calls.
    while (done < n) {
        const std::size_t got = input(out + done, n - done);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

ByteInput memory_input(const std::uint8_t* data, std::size_t size)
{
    // The position is shared, so copies of the returned function continue from one place.
    auto used = std::make_shared<std::size_t>(0);
    return [data, size, used](std::uint8_t* out, std::size_t n) -> std::size_t {
        // used grows only by count, so it never exceeds size and the subtraction cannot wrap.
        const std::size_t count = std::min(n, size - *used);
        if (count > 0) {
            std::memcpy(out, data + *used, count);
        }
        *used += count;
        return count;
    };
}

ByteInput prefixed_input(std::vector<std::uint8_t> prefix, ByteInput input)
{
    auto state = std::make_shared<std::pair<std::vector<std::uint8_t>, std::size_t>>(std::move(prefix), 0);
    return [state, input = std::move(input)](std::uint8_t* out, std::size_t n) -> std::size_t {
        auto& [bytes, used] = *state;
        // The prefix is served alone first: with 4 bytes left and n = 10, 4 are returned and the
        // next call reads the input.
        if (used < bytes.size()) {
            const std::size_t count = std::min(n, bytes.size() - used);
            std::memcpy(out, bytes.data() + used, count);
            used += count;
            return count;
        }
        return input(out, n);
    };
}

}  // namespace vospera
