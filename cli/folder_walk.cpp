// The walk of a folder tree; see folder_walk.h. It keeps its own stack of open places rather than
// recursing, so a deep tree costs memory, not the call stack, and it reads each folder's names
// whole and closes the folder before going down, so the descriptors in use stay one.
#include "folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "shown_name.h"
#include "translation.h"

namespace vospera::cli {

namespace {

// A folder being walked: its names still to visit, in order.
struct Place {
    std::string name;
    std::string relative;
    FolderId id;
    std::vector<std::string> entries;
    std::size_t next = 0;
};

std::string joined(const std::string& folder, const std::string& entry)
{
    if (folder.empty()) {
        return entry;
    }
    return folder.back() == '/' ? folder + entry : folder + "/" + entry;
}

// The names in a folder but "." and those beginning with a dot, sorted; or the system's reason.
bool read_names(const std::string& folder, std::vector<std::string>& names, int& error)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        error = errno;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return error == 0;
}

// The name with every link resolved, or "" when it cannot be.
std::string real_path(const std::string& name)
{
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
        return "";
    }
    std::string path(resolved);
    std::free(resolved);
    return path;
}

// True when the resolved `path` is `folder` or lies below it.
bool within(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty()) {
        return false;
    }
    return path == folder || (path.rfind(folder, 0) == 0 && (folder.back() == '/' || path[folder.size()] == '/'));
}

}  // namespace

FolderWalk walk_folder(const std::string& root, const std::function<bool(const std::string&)>& takes,
                       const std::vector<FolderId>& leave_out, bool follow_links)
{
    FolderWalk walk;
    std::set<FolderId> walked;
    std::vector<Place> stack;
    const auto problem = [&](const std::string& name, std::string text) { walk.problems.push_back({name, std::move(text)}); };
    const auto is_ancestor = [&](const struct stat& folder) {
        return std::any_of(stack.begin(), stack.end(),
                           [&](const Place& p) { return p.id == FolderId{folder.st_dev, folder.st_ino}; });
    };
    // Goes into a folder, or says why not.
    const auto enter = [&](const std::string& name, const std::string& relative, const struct stat& st) {
        const FolderId id{st.st_dev, st.st_ino};
        const auto ancestor = std::find_if(stack.begin(), stack.end(), [&](const Place& p) { return p.id == id; });
        if (ancestor != stack.end()) {
            problem(name, trf("a link loop: this folder leads back to '%s'; not followed", {shown_name(ancestor->name)}));
            return;
        }
        if (!walked.insert(id).second) {
            return;
        }
        Place place{name, relative, id, {}, 0};
        int error = 0;
        if (!read_names(name, place.entries, error)) {
            problem(name, trf("cannot read the folder: %s", {std::strerror(error)}));
            return;
        }
        stack.push_back(std::move(place));
    };
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        problem(root, trf("cannot read the folder: %s", {std::strerror(errno)}));
        return walk;
    }
    const std::string root_target = real_path(root);
    enter(root, "", st);
    // Left out below the root only: an output folder that is the walked folder itself still has
    // its pictures walked (the output checks then refuse an output that would replace its input).
    walked.insert(leave_out.begin(), leave_out.end());
    while (!stack.empty()) {
        Place& place = stack.back();
        if (place.next == place.entries.size()) {
            stack.pop_back();
            continue;
        }
        const std::string entry = place.entries[place.next++];
        const std::string name = joined(place.name, entry);
        const std::string relative = joined(place.relative, entry);
        if (::lstat(name.c_str(), &st) != 0) {
            const int error = errno;
            if (error == EACCES) {
                // The folder's names could be read, but not looked up: it cannot be entered.
                problem(place.name, trf("cannot enter the folder: %s", {std::strerror(error)}));
                place.next = place.entries.size();
            } else if (error != ENOENT) {  // not gone since the folder was read: too long a name, …
                problem(name, std::strerror(error));
            }
            continue;
        }
        const bool is_link = S_ISLNK(st.st_mode);
        if (is_link && !follow_links) {
            ++walk.links;
            continue;
        }
        if (is_link && ::stat(name.c_str(), &st) != 0) {
            const int error = errno;
            if (error != ENOENT) {  // a circle of links, a target beyond the system's length, …
                problem(name, std::strerror(error));
            } else if (takes(entry)) {  // a link that leads nowhere: reading it tells
                walk.files.push_back({name, relative});
            } else {
                ++walk.skipped;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A link to a folder of this tree is passed over (that folder is walked in its own
            // place), unless it leads back up, which is told.
            if (is_link && within(real_path(name), root_target) && !is_ancestor(st)) {
                continue;
            }
            enter(name, relative, st);  // may grow the stack: `place` is not used after this
        } else if (S_ISREG(st.st_mode) && takes(entry)) {
            walk.files.push_back({name, relative});
        } else {
            ++walk.skipped;
        }
    }
    return walk;
}

}  // namespace vospera::cli
