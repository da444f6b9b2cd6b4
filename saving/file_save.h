// Saving a file's bytes without ever losing the previous file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "byte_streams.h"
#include "file_descriptor.h"
#include "kept_attributes.h"
#include "replacement_group.h"

namespace vospera {

// Gives every byte of a file, in order, to the sink. May be called more than once (a batch saves a
// file again, alone, where the first save ran short of room).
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

// A file by device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// How a save treats its name.
struct SaveRules {
    SyncRule sync = SyncRule::replacements;
    // A target that is not a regular file (a named pipe, a device) is written as a stream, waiting
    // for a pipe's reader as a shell's ">" does, unless refused (the create error).
    NonRegularFiles non_regular = NonRegularFiles::streamed;
    // Claims the name without replacing what is there (as `cp -n`): a file found under it, or one
    // that takes it before the new file does, is left as it is and the save ends as
    // SaveResult::name_taken. `replaceable`, where given, is the one existing file it may replace
    // (an output found cut short, to be made again).
    bool keep_existing = false;
    std::optional<FileId> replaceable;
    // Where the file may be written but not replaced (see file_save.cpp), writes it in place: made
    // first, then copied over it whole, which a crash or a power loss in the middle of the copy
    // leaves half old and half new. Without it such a save fails with the create error and the
    // reason the file could not be replaced, and leaves the file as it was.
    bool in_place_fallback = false;
};

// Saves a file of any format so that a failure never destroys the file it replaces: the bytes
// `write` gives go to a temporary file beside the target and take the target's name only when
// complete, or, where the target may be written but not replaced, are made first and then copied
// over it; the routes and the rules for links, descriptors as names, permissions, owners, ACLs and
// hard links are in file_save.cpp. Returns SaveResult::written, or name_taken under
// `keep_existing`. Throws Error: the create error naming `path`, or the write error.
SaveResult save_file(const std::string& path, const FileWriter& write, const SaveRules& rules = {});

// As save_file(), except that a replacement made through a temporary file is handed to `group`
// complete but not yet flushed, to be renamed when the group commits, and `done` is then told how
// it ended: SaveResult::grouped is returned, and `done` is not called otherwise.
SaveResult save_file_grouped(const std::string& path, const FileWriter& write, ReplacementGroup& group, SaveDone done,
                             const SaveRules& rules = {});

// True for a failure that a batch may clear by settling the replacements it holds and saving the
// file again alone: no space, a quota, no descriptor left (the errno value of an Error).
bool is_room_failure(int code);

// The bytes `write` gives, written to an open descriptor (standard output, a pipe) from where it
// stands; the descriptor stays open. Throws the write error when a write fails.
void write_to_fd(const FileWriter& write, int fd);

// The bytes `write` gives, written to `out` and flushed. Throws the write error when the stream
// fails.
void write_to_stream(const FileWriter& write, std::ostream& out);

}  // namespace vospera
