// Bytes in and bytes out: the input every reader takes its bytes from, the sink every writer gives
// its bytes to, and the common inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <vector>

namespace vospera {

// Reads up to n bytes into out and returns how many; 0 only at the end of the input. Throws the
// read error.
using ByteInput = std::function<std::size_t(std::uint8_t* out, std::size_t n)>;

// Receives the bytes of a file in order; throws the write error when they cannot be written.
using ByteSink = std::function<void(const std::uint8_t*, std::size_t)>;

// One read() on a descriptor, retried when a signal interrupts it. Throws the read error.
std::size_t read_some(int fd, std::uint8_t* out, std::size_t n);

// Reads from a descriptor / a stream.
ByteInput descriptor_input(int fd);
ByteInput stream_input(std::istream& in);
// Reads bytes in memory, which must outlive the input.
ByteInput memory_input(const std::uint8_t* data, std::size_t size);

// Reads up to n bytes, fewer only at the end of the input.
std::size_t read_full(const ByteInput& input, std::uint8_t* out, std::size_t n);

// The bytes `prefix` (already taken from the input's start), then the rest of `input`.
ByteInput prefixed_input(std::vector<std::uint8_t> prefix, ByteInput input);

}  // namespace vospera
