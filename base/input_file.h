// Inputs read once, front to back, through one descriptor or stream.
#pragma once

// Input read once, front to back, through one descriptor or stream: a regular file, a pipe, a
// FIFO, a name such as /dev/stdin or /dev/fd/63, or standard input. Nothing is reopened or
// rewound, so a pipe is read as well as a file, and the readers take their bytes from a ByteInput.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include "file_descriptor.h"

namespace vospera {

// Reads up to n bytes into out and returns how many; 0 only at the end of the input. Throws the
// read error.
using ByteInput = std::function<std::size_t(std::uint8_t* out, std::size_t n)>;

// The length of an input whose length is not known (a pipe, a FIFO, a terminal).
inline constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

// A file opened for reading as the window's open command opens it: a name that cannot be opened
// (or a folder) gives the open error with the full path and the system's reason; a name refused
// under `non_regular` gives it too, and nothing of such a file is read.
struct InputFile {
    FileDescriptor fd;
    std::uint64_t length = kUnknownLength;  // known for a regular file
};
InputFile open_input_file(const std::string& path, NonRegularFiles non_regular = NonRegularFiles::streamed);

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
