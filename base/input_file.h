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

// Where an input's name came from, which decides what the file may be when it is opened.
enum class InputSource {
    given,          // the user named it: any file that reads front to back, as a shell's "<" opens it
    found,          // a walk or a list found it: a regular file only, reached through links
    found_no_link,  // a walk that follows no links found it: a regular file, and the name no link
};

// Opens an input without ever waiting in the open itself (O_NONBLOCK, cleared once the file is
// known). A given named pipe is then waited on for its writer, as a blocking open would wait, and
// read as any given file; what a walk or a list found must still be a regular file (and, for
// found_no_link, not a link) when it is opened, or it fails with the not_regular_file message
// without a byte read and without waiting, whatever took its place (a named pipe, a device, a
// socket). Other failures give the open error, as open_input_file does.
InputFile open_input(const std::string& path, InputSource source);

// The descriptor a name stands for, as a shell's redirection treats these names: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N; nothing for any other name.
std::optional<int> descriptor_named(const std::string& path);

}  // namespace vospera
