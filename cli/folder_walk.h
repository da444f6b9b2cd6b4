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

// Something the walk could not go into or look at, reported and counted as a failure.
struct WalkProblem {
    std::string name;  // as above
    std::string text;  // in the user's language, names in it shown with shown_name
};

struct FolderWalk {
    std::vector<WalkedFile> files;
    std::size_t skipped = 0;  // files that are not taken (not pictures by their names, not regular files)
    std::size_t links = 0;    // links passed over, when links are not followed
    std::vector<WalkProblem> problems;
};

// A folder, told by device and inode.
using FolderId = std::pair<dev_t, ino_t>;

// Walks the folder `root` (followed when it is a link: it was named) and everything below it, in
// byte order of the names, as find does:
// - a regular file whose name `takes` (by its extension) is taken; any other file is skipped and
//   counted;
// - names beginning with "." (hidden files and folders) are passed over, neither taken nor counted;
// - a link met inside the tree is not followed but counted (find's -P), unless `follow_links`
//   (find's -L): then a link to a file is taken or skipped as that file, one that leads nowhere is
//   taken by its name alone (reading it then fails), and a link to a folder is walked as if the
//   folder were there; but a link to a folder of the tree is passed over (that folder is walked in
//   its own place), and no folder is walked twice, however many links lead to it;
// - what the walk cannot look at is a problem naming it, and the walk goes on beside it: a folder
//   that cannot be read, or entered (read but not searched), a name too long for the system, a
//   link that leads back to a folder it lies in (a link loop) or round in a circle of links;
// - the folders in `leave_out` (an output folder inside the tree) below `root` are not walked.
// Memory grows with the number of names found, never with the links: each folder is read once.
FolderWalk walk_folder(const std::string& root, const std::function<bool(const std::string&)>& takes,
                       const std::vector<FolderId>& leave_out = {}, bool follow_links = false);

}  // namespace vospera::cli
