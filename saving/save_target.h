// The target of a save: its name opened once, where the file it leads to is named, and the one
// choice of how it is written.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "file_descriptor.h"
#include "file_save.h"

namespace vospera {

// The folder (open) and the name in it of a file.
struct Location {
    FileDescriptor folder;
    std::string name;
};

// What a save's name leads to, found by opening it once.
struct Target {
    enum class Kind {
        descriptor,     // a name of an open descriptor (/dev/stdout, /dev/fd/N): `descriptor`, not owned
        stream,         // no regular file (a pipe, a device): `file`, open for writing
        nothing,        // no file under the name
        dangling_link,  // a link to a name that holds nothing
        regular,        // `file`, open for writing
    };
    std::string path;
    Kind kind = Kind::nothing;
    FileDescriptor file;
    int descriptor = -1;
    struct stat st {};                  // of `file`
    std::optional<Location> location;   // of a regular file; none where it cannot be known (no /proc)
};

// Opens `path` for writing, once, without waiting: a named pipe without a reader is waited for
// only under NonRegularFiles::streamed, by an open that expects a pipe. A regular file is also
// located. Throws the create error naming `path` where the name cannot be opened, is refused under
// `non_regular`, or is an existing file in a sticky folder that the kernel's rules keep a shell's
// ">" from opening.
Target open_target(const std::string& path, NonRegularFiles non_regular);
// The target `file` is, opened for writing by `path` (without waiting where it is a pipe), looked
// at and located as open_target() does.
Target opened_target(const std::string& path, FileDescriptor file, NonRegularFiles non_regular);

// The folder and the name in it of `file`, which `path` names: the path itself where its last part
// is no link, else where the kernel resolved it. Confirmed by device and inode (`st`); nothing
// where it cannot be (no /proc, a file removed meanwhile).
std::optional<Location> locate(const std::string& path, int file, const struct stat& st);

// A folder where names may be added but none removed or renamed (chattr +a): no temporary file
// made there could be removed again, and no file renamed over.
bool append_only(int folder);

std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// How a file is written.
enum class RouteKind {
    stream,        // into the descriptor or the open pipe or device, from where it stands
    new_file,      // complete in a temporary file beside it, then given the new name
    through_link,  // a dangling link: the file it names is made, as a new file there
    replace,       // complete in a temporary file beside it, flushed, then renamed over it
    in_place,      // encoded first, then copied over the old file's bytes
};

struct Route {
    RouteKind kind = RouteKind::replace;
    int why = 0;  // in place: the errno value of what keeps the file from being replaced
};

// The one choice of a route, for `target` saved by `rules` and, where a step of a replacement was
// refused (making the temporary, keeping the owner, the rename), that step's errno value
// `refused`. A refusal that leaves the file itself writable gives in place where the rules allow
// it, else the create error with the refusal; any other is the failure it names (see
// throw_save_failure). Statuses of the folder and the file that decide it are read here, once.
Route choose_route(const Target& target, const SaveRules& rules, int refused = 0);

// What a refusal of the system means for a save: the one table of errno values.
enum class Refusal {
    name,         // the name or its folder: the create error
    replacement,  // the folder or the file refuses a replacement, while the file may be written
    room,         // space, a quota, descriptors: the write error; a batch may retry the file alone
    other,        // the write error
};
Refusal refusal_of(int code);

// The failure a refusal stands for: the create error naming `path` for the name and replacement
// refusals, the write error with its cause for the rest.
[[noreturn]] void throw_save_failure(const std::string& path, int code);
[[noreturn]] void throw_create_error(const std::string& path, int code);

}  // namespace vospera
