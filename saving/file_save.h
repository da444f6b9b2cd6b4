// Saving a file's bytes without ever losing the previous file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "byte_streams.h"
#include "file_descriptor.h"
#include "replacement_group.h"

namespace vospera {

// Gives every byte of a file, in order, to the sink. May be called more than once (a save that
// must reserve the file's length first counts the bytes in a first call).
using FileWriter = std::function<void(const ByteSink&)>;

// When a save waits for its bytes to reach the disk before the file counts.
enum class SyncRule {
    // Only where data is at stake: a file that replaces an existing one is flushed before it
    // takes the name, so a crash leaves the old picture or the new one. A new name is not flushed
    // file by file (as cp does): there is nothing old to protect.
    replacements,
    // New names too.
    every_file,
};

// Saves a file of any format so that a failure never destroys the file it replaces: the bytes
// `write` gives go to a temporary file beside the target and take the target's name only when
// complete. The exceptions, and the rules for links, descriptors as names, permissions, owners,
// ACLs and hard links are in file_save.cpp. Throws Error: the create error naming `path`, or the
// write error.
// A target that is not a regular file (a named pipe, a device) is written as a stream, waiting for
// a pipe's reader as a shell's ">" does, unless `non_regular` refuses it (the create error).
void save_file(const std::string& path, const FileWriter& write, SyncRule sync = SyncRule::replacements,
               NonRegularFiles non_regular = NonRegularFiles::streamed);

// As save_file(), except that a replacement made through a temporary file is handed to `group`
// complete but not yet flushed, to be renamed when the group commits, and `done` is then told how it
// ended. Returns true when the save was complete on return (and `done` is not called), false when
// `group` took it. Throws as save_file() does for what fails before that.
bool save_file_grouped(const std::string& path, const FileWriter& write, ReplacementGroup& group, SaveDone done,
                       SyncRule sync = SyncRule::replacements, NonRegularFiles non_regular = NonRegularFiles::streamed);

// The bytes `write` gives, written to an open descriptor (standard output, a pipe) from where it
// stands; the descriptor stays open. Throws the write error when a write fails.
void write_to_fd(const FileWriter& write, int fd);

// The bytes `write` gives, written to `out` and flushed. Throws the write error when the stream
// fails.
void write_to_stream(const FileWriter& write, std::ostream& out);

// The umask in the text of /proc/self/status (its "Umask:" line, in octal), or nothing when the
// line is missing or malformed.
std::optional<unsigned> umask_from_status(std::istream& status);

}  // namespace vospera
