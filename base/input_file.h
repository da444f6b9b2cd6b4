// Files opened once for reading, whatever kind of file they are.
#pragma once

// Input read once, front to back, through one descriptor or stream: a regular file, a pipe, a
// FIFO, a name such as /dev/stdin or /dev/fd/63, or standard input. Nothing is reopened or
// rewound, so a pipe is read as well as a file, and the readers take their bytes from a ByteInput
// (byte_streams.h).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "byte_streams.h"
#include "file_descriptor.h"

namespace vospera {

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

// The descriptor a name stands for, as a shell's redirection treats these names: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N; nothing for any other name.
std::optional<int> descriptor_named(const std::string& path);

}  // namespace vospera
