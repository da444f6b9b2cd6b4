// Reads an input into memory.
#include "whole_input.h"

#include <algorithm>
#include <new>

#include "error.h"

namespace vospera {

void read_up_to(const ByteInput& input, std::vector<std::uint8_t>& bytes, std::size_t size)
{
    // Reading in 1 MiB pieces means a short input makes at most one piece be allocated past its
    // end: asking for 10 MiB of a 100-byte input resizes to 1 MiB once, then shrinks to 100.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    while (bytes.size() < size) {
        const std::size_t have = bytes.size();
        const std::size_t want = std::min(kPiece, size - have);
        try {
            bytes.resize(have + want);
        } catch (const std::bad_alloc&) {
            throw_memory_error();
        }
        const std::size_t got = read_full(input, bytes.data() + have, want);
        bytes.resize(have + got);
        if (got < want) {
            return;
        }
    }
}

void read_to_end(const ByteInput& input, std::vector<std::uint8_t>& bytes, std::size_t limit)
{
    read_up_to(input, bytes, limit);
    std::uint8_t probe = 0;
    // A full vector alone does not prove the input is too long; one probe byte tells an input of
    // exactly `limit` bytes from a longer one.
    if (bytes.size() == limit && read_full(input, &probe, 1) != 0) {
        throw_memory_error();
    }
}

}  // namespace vospera
