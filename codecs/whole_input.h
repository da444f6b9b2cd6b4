// An input read into memory, for the decoders that need the whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_streams.h"

namespace vospera {

// More of `input` appended to `bytes` (which holds what was already taken from its start) until
// it holds `size` bytes or the input ends, in pieces, so that no more is allocated than the input
// holds. Throws Error.
void read_up_to(const ByteInput& input, std::vector<std::uint8_t>& bytes, std::size_t size);

// The rest of `input` appended to `bytes`; an input of more than `limit` bytes in all fails with
// the memory error once it passes the limit. Throws Error.
void read_to_end(const ByteInput& input, std::vector<std::uint8_t>& bytes, std::size_t limit);

}  // namespace vospera
