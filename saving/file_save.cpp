// The safe save: the target opened once, its route chosen once (save_target.cpp), and followed.
#include "file_save.h"

#include <cerrno>
#include <utility>

#include "error.h"
#include "in_place_write.h"
#include "replacement.h"
#include "save_target.h"

namespace vospera {

namespace {

// Under SaveRules::keep_existing, whether `target` is a file the save must leave: anything found
// under the name but the one file it may replace. A name of a descriptor was chosen as such.
bool taken(const Target& target, const SaveRules& rules)
{
    switch (target.kind) {
    case Target::Kind::descriptor:
    case Target::Kind::nothing:
    case Target::Kind::dangling_link:
        return false;
    case Target::Kind::stream:
        return true;
    case Target::Kind::regular:
        break;
    }
    return !rules.replaceable || !(*rules.replaceable == FileId{target.st.st_dev, target.st.st_ino});
}

// The routes, as choose_route() picks them:
//  - a name of a descriptor (/dev/stdout, /dev/fd/N, ...) is written into that descriptor as the
//    stream it is, from where it stands; a target that is not a regular file (a device, a pipe)
//    is written as a stream;
//  - a new name: the file is made complete as a temporary in the folder (unnamed where the file
//    system allows) and given the name without replacing anything; a file that appears under the
//    name meanwhile is replaced on a second round, or, under keep_existing, left;
//  - a dangling link: the kernel makes the file it names (with its own rules), which then goes as
//    a new name where the link leads;
//  - an existing file: replaced by a complete file, flushed before it takes the name (see
//    SyncRule); its permissions, ACL and extended attributes are kept, and its owner and group;
//  - in place, where the file may be written but not replaced (a folder that refuses new files,
//    another user's file in a sticky folder, a file mounted over its name, a replacement that
//    could not keep the owner or attributes): the content is made first, then, with the file
//    locked and its space reserved, copied over it while signals wait.
// The kernel resolves every name, links included, with its own rules: a name it refuses to open
// for writing gives the create error with its reason, as a shell's ">" would. An existing file is
// replaced only when the user may write it. A link to a file is followed, and the file it names
// is replaced; the link stays a link. A file with several hard links is replaced like any other:
// the new file has this name alone, the other names keep the previous picture.
SaveResult save(const std::string& path, const FileWriter& write, const SaveRules& rules, ReplacementGroup* group,
                SaveDone* done)
{
    Target target = open_target(path, rules.non_regular);
    for (int round = 0;; ++round) {
        if (rules.keep_existing && taken(target, rules)) {
            return SaveResult::name_taken;
        }
        const Route route = choose_route(target, rules);
        switch (route.kind) {
        case RouteKind::stream:
            write_to_fd(write, target.kind == Target::Kind::descriptor ? target.descriptor : target.file.get());
            target.file.close();
            return SaveResult::written;
        case RouteKind::in_place:
            write_in_place(target, write, route.why);
            return SaveResult::written;
        case RouteKind::replace:
            return replace(target, write, rules, group, done);
        case RouteKind::through_link:
            switch (save_through_link(target, write, rules)) {
            case ThroughLink::saved:
                return SaveResult::written;
            case ThroughLink::found:
                continue;
            case ThroughLink::taken:
                if (rules.keep_existing) {
                    return SaveResult::name_taken;
                }
                throw_create_error(path, EEXIST);
            }
            break;
        case RouteKind::new_file:
            if (save_new(path, write, rules.sync)) {
                return SaveResult::written;
            }
            // A file appeared under the name while the new one was made.
            if (rules.keep_existing) {
                return SaveResult::name_taken;
            }
            if (round > 0) {
                throw_create_error(path, EEXIST);
            }
            target = open_target(path, rules.non_regular);
            break;
        }
    }
}

}  // namespace

SaveResult save_file(const std::string& path, const FileWriter& write, const SaveRules& rules)
{
    return save(path, write, rules, nullptr, nullptr);
}

SaveResult save_file_grouped(const std::string& path, const FileWriter& write, ReplacementGroup& group, SaveDone done,
                             const SaveRules& rules)
{
    return save(path, write, rules, &group, &done);
}

bool is_room_failure(int code) { return refusal_of(code) == Refusal::room; }

void write_to_fd(const FileWriter& write, int fd)
{
    write([fd](const std::uint8_t* data, std::size_t size) { write_all(fd, data, size); });
}

void write_to_stream(const FileWriter& write, std::ostream& out)
{
    // The stream keeps no reason for a failure; the system call that failed under it left one in
    // errno (a full device, a closed descriptor), which the write error carries.
    write([&out](const std::uint8_t* data, std::size_t size) {
        errno = 0;
        if (!out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size))) {
            throw_write_error(errno);
        }
    });
    errno = 0;
    if (!out.flush()) {
        throw_write_error(errno);
    }
}

}  // namespace vospera
