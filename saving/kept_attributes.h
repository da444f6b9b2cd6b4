// What a save keeps of the file it replaces or writes over: owner, group, mode, set-id bits, ACL,
// extended attributes and file capabilities; and the permissions a new file gets.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <istream>
#include <optional>
#include <vector>

namespace vospera {

// The permissions a newly created file gets (0666 less the process's umask).
mode_t new_file_mode();

// The umask in the text of /proc/self/status (its "Umask:" line, in octal), or nothing when the
// line is missing or malformed.
std::optional<unsigned> umask_from_status(std::istream& status);

// Gives `to`, a new file that is to replace `from` (whose status is `st`), the owner and group,
// the ACL and the extended attributes of `from`. Returns false where one of them cannot be carried
// over that the replacement must not lose (see copy_attributes in kept_attributes.cpp): then the
// file can only be written in place.
bool keep_owner_and_attributes(int from, const struct stat& st, int to);

// What is kept of a file across the last write into it, which the kernel would otherwise take: its
// set-user and set-group bits (cleared by a write) and its capabilities (dropped by a write).
struct KeptAcrossWrite {
    mode_t mode = 0;
    std::optional<std::vector<char>> capability;

    // What `file`, of status `st`, holds.
    static KeptAcrossWrite of(int file, const struct stat& st);
    // Whether this process could set them again after writing: a set-id file of another user, or
    // a capability without root, could not.
    bool restorable(const struct stat& st) const;
    // Sets them on `fd` again; called after the last write.
    void restore(int fd) const;
};

}  // namespace vospera
