// Saving a file's bytes without ever losing the previous file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vospera {

// Receives the bytes of a file in order; throws the write error when they cannot be written.
using ByteSink = std::function<void(const std::uint8_t*, std::size_t)>;
// Gives every byte of a file, in order, to the sink.
using FileWriter = std::function<void(const ByteSink&)>;

// Saves a file of any format so that a failure never destroys the file it replaces: the bytes
// `write` gives go to a temporary file beside the target, flushed to the disk and renamed over
// it only when complete. The exceptions, the rules for links, permissions, owners and hard links
// are in file_save.cpp. Throws Error: the create error naming `path`, or the write error.
void save_file(const std::string& path, const FileWriter& write);

// The bytes `write` gives, written to an open descriptor (standard output, a pipe) from where it
// stands; the descriptor stays open. Throws the write error when a write fails.
void write_to_fd(const FileWriter& write, int fd);

// The bytes `write` gives, written to `out` and flushed. Throws the write error when the stream
// fails.
void write_to_stream(const FileWriter& write, std::ostream& out);

}  // namespace vospera
