// A file's new content made complete beside it and then given its name: a new name, a name a
// dangling link leads to, or the replacement of an existing file, alone or with a group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file_save.h"
#include "replacement_group.h"
#include "save_target.h"
#include "temporary_files.h"

namespace vospera {

// Saves a new file named `name` in `folder` (`path` names it in messages): made complete as a
// temporary file there, then given the name without replacing anything. Returns false where a
// file took the name meanwhile. Throws the failure.
bool save_new(int folder, const std::string& name, const std::string& path, const FileWriter& write, SyncRule sync);
// The same for `path` as a whole.
bool save_new(const std::string& path, const FileWriter& write, SyncRule sync);

// How a save through a dangling link ended.
enum class ThroughLink {
    saved,
    taken,  // a file appeared at the link's end once the link was followed
    found,  // a file was there when the link was followed: `target` is now that file
};
// `target` is a dangling link: the kernel follows it, with its own rules, by creating the file it
// names; that empty file is removed again at once and the save goes on as for a new name where it
// was (or, where that place cannot be known, writes the empty file in place).
ThroughLink save_through_link(Target& target, const FileWriter& write, const SaveRules& rules);

// Replaces the existing regular file `target`, whose route is RouteKind::replace: the new content
// complete in a temporary file beside it, with its owner, mode, ACL and attributes, flushed and
// renamed over it, or handed to `group` to be (then `done` is told, and grouped is returned).
// Where a step of it is refused, the route chosen for that refusal is followed.
SaveResult replace(Target& target, const FileWriter& write, const SaveRules& rules, ReplacementGroup* group,
                   SaveDone* done);

}  // namespace vospera
