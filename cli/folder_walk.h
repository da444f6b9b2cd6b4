// The walk of a folder given with --recursive: the pictures below it, each with its place below
// the folder, so that an output folder can mirror the tree.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vospera::cli {

struct WalkedFile {
    std::string name;      // the folder's name as given, then the path below it: "photos/a/IMG_0001.JPG"
    std::string relative;  // the path below the folder: "a/IMG_0001.JPG"
};

// Something the walk could not go into, reported and counted as a failed file.
struct WalkProblem {
    std::string name;  // as above
    std::string text;
};

struct FolderWalk {
    std::vector<WalkedFile> files;
    std::size_t skipped = 0;  // files that are not taken (not pictures by their names, not regular files)
    std::vector<WalkProblem> problems;
};

// A folder, told by device and inode.
using FolderId = std::pair<dev_t, ino_t>;

// Walks the folder `root` and everything below it, links followed, in byte order of the names:
// - a regular file whose name `takes` (by its extension) is taken; any other file is skipped and
//   counted, a link that leads nowhere taken or skipped by its name alone (reading it then fails);
// - names beginning with "." (hidden files and folders) are passed over, neither taken nor counted;
// - a link to a folder that leads back to one it lies in (a link loop) and a folder that cannot be
//   read are problems, and the walk goes on beside them;
// - a link to another folder of the tree is passed over (that folder is walked in its own place),
//   a link to a folder outside it is walked as if the folder were there;
// - a folder reached a second time through another link, and the folders in `leave_out` (an output
//   folder inside the tree) below `root`, are not walked (again).
// Memory grows with the number of names found, never with the links: each folder is read once.
FolderWalk walk_folder(const std::string& root, const std::function<bool(const std::string&)>& takes,
                       const std::vector<FolderId>& leave_out = {});

}  // namespace vospera::cli
