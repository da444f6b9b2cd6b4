// The target of a save, opened once, and the one choice of how it is written.
#include "save_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "error.h"
#include "input_file.h"

namespace vospera {

bool append_only(int folder)
{
    struct statx sx {};
    return ::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
}

namespace {

// A file mounted over its name, as a container's volume is: it can be written, never renamed over.
bool mounted_over(int file)
{
    struct statx sx {};
    return ::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

int setting(const char* path)
{
    std::ifstream in(path);
    int value = 0;
    return in >> value ? value : 0;
}

// The kernel's rule for an open that may create (a shell's ">") and finds another user's file or
// pipe in a sticky folder (fs.protected_regular, fs.protected_fifos): refused, for root too, unless
// the file is the opener's or the folder owner's. The target is opened once, without O_CREAT, so
// that nothing is made where nothing was; the rule is applied here instead.
bool refused_in_sticky_folder(int folder, const struct stat& st)
{
    struct stat dir {};
    if ((!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) || ::fstat(folder, &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) {
        return false;
    }
    const int level = setting(S_ISREG(st.st_mode) ? "/proc/sys/fs/protected_regular" : "/proc/sys/fs/protected_fifos");
    if (level == 0 || st.st_uid == dir.st_uid || st.st_uid == ::geteuid()) {
        return false;
    }
    return (dir.st_mode & S_IWOTH) != 0 || (level >= 2 && (dir.st_mode & S_IWGRP) != 0);
}

}  // namespace

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void throw_create_error(const std::string& path, int code)
{
    throw Error(Error::Kind::create, Message{MessageId::create_error, {path, std::strerror(code)}}, code);
}

Refusal refusal_of(int code)
{
    switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case EEXIST:
        return Refusal::name;
    // A folder that refuses new files (permissions, read-only), another user's file in a sticky
    // folder (EPERM), a file mounted over the name (EBUSY): a shell's ">" still writes the file.
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
        return Refusal::replacement;
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
        return Refusal::room;
    default:
        return Refusal::other;
    }
}

[[noreturn]] void throw_save_failure(const std::string& path, int code)
{
    const Refusal refusal = refusal_of(code);
    if (refusal == Refusal::name || refusal == Refusal::replacement) {
        throw_create_error(path, code);
    }
    throw_write_error(code);
}

std::optional<Location> locate(const std::string& path, int file, const struct stat& st)
{
    std::string where;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && !S_ISLNK(link.st_mode)) {
        where = path;
    } else {
        char buffer[PATH_MAX];
        const std::string self = "/proc/self/fd/" + std::to_string(file);
        const ssize_t length = ::readlink(self.c_str(), buffer, sizeof buffer);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer || buffer[0] != '/') {
            return std::nullopt;
        }
        where.assign(buffer, static_cast<std::size_t>(length));
    }
    Location location{FileDescriptor(::open(folder_of(where).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                      name_of(where)};
    struct stat found {};
    if (location.folder.get() < 0 || location.name.empty() ||
        ::fstatat(location.folder.get(), location.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
        return std::nullopt;
    }
    return location;
}

Target open_target(const std::string& path, NonRegularFiles non_regular)
{
    Target target;
    target.path = path;
    const bool regular_only = non_regular == NonRegularFiles::refused;
    if (const std::optional<int> fd = descriptor_named(path)) {
        if (::fcntl(*fd, F_GETFL) < 0 || ::fstat(*fd, &target.st) != 0) {
            throw_create_error(path, errno);
        }
        if (refused_as_non_regular(non_regular, target.st)) {
            throw_create_error(path, EWOULDBLOCK);
        }
        target.kind = Target::Kind::descriptor;
        target.descriptor = *fd;
        return target;
    }
    // Refused targets are told by the name before anything is opened (opening a device can act),
    // and again by what was opened, should the name change in between.
    struct stat named {};
    if (regular_only && ::stat(path.c_str(), &named) == 0 && refused_as_non_regular(non_regular, named)) {
        throw_create_error(path, EWOULDBLOCK);
    }
    // Never waits: a named pipe without a reader gives ENXIO.
    target.file.reset(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (target.file.get() < 0) {
        const int code = errno;
        struct stat link {};
        if (code == ENOENT) {
            const bool dangling = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
            target.kind = dangling ? Target::Kind::dangling_link : Target::Kind::nothing;
            return target;
        }
        if (code != ENXIO || ::stat(path.c_str(), &named) != 0 || !S_ISFIFO(named.st_mode)) {
            throw_create_error(path, code);
        }
        if (regular_only) {
            throw_create_error(path, EWOULDBLOCK);
        }
        // A pipe's reader is waited for, as a shell's ">" waits; what this open finds is looked at
        // below as any other.
        target.file.reset(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (target.file.get() < 0) {
            throw_create_error(path, errno);
        }
    }
    return opened_target(path, std::move(target.file), non_regular);
}

Target opened_target(const std::string& path, FileDescriptor file, NonRegularFiles non_regular)
{
    Target target;
    target.path = path;
    target.file = std::move(file);
    if (::fstat(target.file.get(), &target.st) != 0) {
        throw_create_error(path, errno);
    }
    if (refused_as_non_regular(non_regular, target.st)) {
        throw_create_error(path, EWOULDBLOCK);
    }
    std::optional<Location> location = locate(path, target.file.get(), target.st);
    if (location && refused_in_sticky_folder(location->folder.get(), target.st)) {
        throw_create_error(path, EACCES);
    }
    if (!S_ISREG(target.st.st_mode)) {
        // A stream is written as a shell's ">" writes it, waiting where the pipe is full.
        const int flags = ::fcntl(target.file.get(), F_GETFL);
        if (flags < 0 || ::fcntl(target.file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            throw_create_error(path, errno);
        }
        target.kind = Target::Kind::stream;
        return target;
    }
    target.kind = Target::Kind::regular;
    target.location = std::move(location);
    return target;
}

Route choose_route(const Target& target, const SaveRules& rules, int refused)
{
    if (target.kind != Target::Kind::regular) {
        if (refused != 0) {
            throw_save_failure(target.path, refused);
        }
        switch (target.kind) {
        case Target::Kind::descriptor:
        case Target::Kind::stream:
            return {RouteKind::stream};
        case Target::Kind::nothing:
            return {RouteKind::new_file};
        default:
            return {RouteKind::through_link};
        }
    }
    const auto in_place = [&](int why) {
        if (!rules.in_place_fallback) {
            throw_create_error(target.path, why);
        }
        return Route{RouteKind::in_place, why};
    };
    if (refused != 0) {
        if (refusal_of(refused) != Refusal::replacement) {
            throw_save_failure(target.path, refused);
        }
        return in_place(refused);
    }
    if (!target.location) {
        return in_place(EOPNOTSUPP);  // nowhere known to put a temporary file beside it
    }
    if (append_only(target.location->folder.get())) {
        return in_place(EPERM);
    }
    if (mounted_over(target.file.get())) {
        return in_place(EBUSY);
    }
    return {RouteKind::replace};
}

}  // namespace vospera
