// The safe save: the new file is written beside the target and renamed over it only when
// complete, so a failed save never loses the previous file; links, owner, mode, ACL and
// attributes are kept.
#include "file_save.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "file_descriptor.h"
#include "temporary_files.h"

namespace vospera {

namespace {

[[noreturn]] void throw_create_error(const std::string& path, int code)
{
    throw Error(Error::Kind::create, Message{MessageId::create_error, {path, std::strerror(code)}}, code);
}

void write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_write_error(errno);
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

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

// The descriptor a name stands for, as a shell's redirection treats these names: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N. Opening them anew would reach the file
// behind the descriptor instead (or fail, for a pipe, or make a plain file where /dev/stdout is
// missing), not the descriptor itself.
std::optional<int> descriptor_named(const std::string& path)
{
    if (path == "/dev/stdin") {
        return 0;
    }
    if (path == "/dev/stdout") {
        return 1;
    }
    if (path == "/dev/stderr") {
        return 2;
    }
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
            const char* first = path.data() + prefix.size();
            const char* last = path.data() + path.size();
            int fd = -1;
            const auto [end, error] = std::from_chars(first, last, fd);
            if (error == std::errc() && end == last && *first != '+' && fd >= 0) {
                return fd;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The permissions a newly created file gets (0666 less the process's umask).
// The umask is read from /proc/self/status where it can be, because umask() can only be read by
// setting it, and a mask briefly 0 would loosen a file another thread's save creates meanwhile.
mode_t new_file_mode()
{
    std::ifstream status("/proc/self/status");
    std::optional<unsigned> mask = umask_from_status(status);
    if (!mask) {
        const mode_t old = ::umask(0);
        ::umask(old);
        mask = old;
    }
    return static_cast<mode_t>(0666 & ~*mask);
}

// Where the temporary file cannot be made, these failures are those of the name or the folder,
// reported as creating the file would report them; every other one (no space, no free inode, a
// quota) is the write error.
bool is_create_failure(int code)
{
    return code == ENOENT || code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG || code == EISDIR ||
           code == EACCES || code == EPERM || code == EROFS;
}

// Failures of making a file beside the target, or of renaming over it, where the target itself may
// still be written (a shell's ">" succeeds): a folder that refuses new files (permissions,
// read-only), another user's file in a sticky folder (EPERM), a file mounted over the name, as a
// container's volume is (EBUSY).
bool target_writable_in_place(int code) { return code == EACCES || code == EPERM || code == EROFS || code == EBUSY; }

// The folder (open) and the name in it of the file `file` is open on, which `path` names: the path
// itself where its last part is no link, else where the kernel resolved it. Confirmed by device and
// inode; nothing where it cannot be (no /proc, a file removed meanwhile).
struct Location {
    FileDescriptor folder;
    std::string name;
};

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

// The attribute names of `file`, each ending in a zero byte; nothing where it has none or the file
// system keeps none.
std::optional<std::vector<char>> attribute_names(int file)
{
    for (;;) {
        const ssize_t size = ::flistxattr(file, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::optional<std::vector<char>>(std::vector<char>()) : std::nullopt;
        }
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Copies every extended attribute of `from` to `to`, the ACL among them (it is the attribute
// system.posix_acl_access). Returns false when one could not be carried over that the replacement
// must not lose: the ACL, or a user's attribute. Those the system sets itself (security.*, such
// as a label) or only root may see (trusted.*) are carried over where the process may.
bool copy_attributes(int from, int to)
{
    // A folder's default ACL gave the new file an ACL the file it replaces does not have.
    constexpr const char* kAcl = "system.posix_acl_access";
    if (::fgetxattr(from, kAcl, nullptr, 0) < 0 && errno == ENODATA && ::fremovexattr(to, kAcl) != 0 &&
        errno != ENODATA && errno != ENOTSUP) {
        return false;
    }
    const std::optional<std::vector<char>> names = attribute_names(from);
    if (!names) {
        return false;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names->size();) {
        const char* name = names->data() + at;
        at += std::strlen(name) + 1;
        const bool needed = std::strncmp(name, "security.", 9) != 0 && std::strncmp(name, "trusted.", 8) != 0;
        ssize_t size = -1;
        for (;;) {
            size = ::fgetxattr(from, name, nullptr, 0);
            if (size < 0) {
                break;
            }
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) {
                break;
            }
        }
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed meanwhile
            }
            if (needed) {
                return false;
            }
            continue;
        }
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0 && needed) {
            return false;
        }
    }
    return true;
}

// Counts the bytes `write` gives.
std::uint64_t length_of(const FileWriter& write)
{
    std::uint64_t length = 0;
    write([&length](const std::uint8_t*, std::size_t size) { length += size; });
    return length;
}

// Writes the new content over an existing file, where it cannot be replaced by a complete file.
// The space is reserved first, before the first byte changes: where it cannot be (a full disk, a
// quota, the file-size limit), the write error leaves the file byte for byte as it was. Then the
// bytes are written from the start, the file is cut to their length and flushed: the previous
// content is gone, so it is at stake. A file system without reservation is written when the new
// content is no longer than the old one (its blocks are there already), and refused otherwise.
void write_in_place(const FileWriter& write, FileDescriptor& file, const struct stat& st,
                    std::optional<std::uint64_t> known_length)
{
    const std::uint64_t length = known_length ? *known_length : length_of(write);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        throw_write_error(EFBIG);
    }
    if (length > 0) {
        int reserved = -1;
        do {
            reserved = ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
        } while (reserved != 0 && errno == EINTR);
        if (reserved != 0 && !(errno == EOPNOTSUPP && length <= static_cast<std::uint64_t>(st.st_size))) {
            throw_write_error(errno);
        }
    }
    off_t offset = 0;
    write([&file, &offset](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t done = ::pwrite(file.get(), data, size, offset);
            if (done < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_write_error(errno);
            }
            data += done;
            size -= static_cast<std::size_t>(done);
            offset += done;
        }
    });
    if (static_cast<std::uint64_t>(offset) != length || ::ftruncate(file.get(), offset) != 0 ||
        ::fsync(file.get()) != 0) {
        throw_write_error(errno);
    }
    file.close();
}

// Writes into the temporary file; with `flushing`, the disk is asked to start writing each 8 MiB
// as soon as it is complete, so that most of the writing overlaps with making the rest and the
// final fsync waits only for the tail. Returns the length written.
std::uint64_t write_temporary(const FileWriter& write, int fd, bool flushing)
{
    constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
    std::uint64_t written = 0;
    std::uint64_t started = 0;
    write([fd, flushing, &written, &started](const std::uint8_t* data, std::size_t size) {
        write_all(fd, data, size);
        written += size;
        if (flushing && written - started >= kStep) {
            // Only a hint: where the file system cannot, the fsync does it all.
            (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started),
                                    SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    });
    if (flushing && ::fsync(fd) != 0) {
        throw_write_error(errno);
    }
    return written;
}

// A new file named `name` in `folder`: made complete under a temporary name there and then given
// the name, unless a file appeared under it meanwhile. Returns false in that case.
bool save_new(int folder, const std::string& name, const std::string& path, const FileWriter& write, SyncRule sync)
{
    // Made with the permissions a shell's ">" gives a new file: 0666 less the umask, or as the
    // folder's default ACL says.
    TemporaryFile temp;
    if (!temp.create(folder, name, 0666)) {
        const int code = errno;
        if (is_create_failure(code)) {
            throw_create_error(path, code);
        }
        throw_write_error(code);
    }
    write_temporary(write, temp.fd(), sync == SyncRule::every_file);
    temp.close();
    const int code = temp.rename_to(name, false);
    if (code == EEXIST) {
        return false;
    }
    if (code != 0) {
        throw_create_error(path, code);
    }
    return true;
}

bool save_new(const std::string& path, const FileWriter& write, SyncRule sync)
{
    const std::string name = name_of(path);
    if (name.empty()) {
        throw_create_error(path, EISDIR);
    }
    const FileDescriptor folder(::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        throw_create_error(path, errno);
    }
    return save_new(folder.get(), name, path, write, sync);
}

// `path` is a link to a name that holds nothing. The kernel follows it, with its own rules, by
// creating the file it names; that empty file is removed again at once (the interrupt cleanup held
// off meanwhile), and the save goes on as for a new name where it was. Returns false where a file
// appeared at the link's end meanwhile, to be replaced as any other.
bool save_through_link(const std::string& path, const FileWriter& write, SyncRule sync)
{
    std::optional<Location> location;
    FileDescriptor made;
    struct stat st {};
    {
        const InterruptCleanupHold hold;
        made.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600));
        if (made.get() < 0) {
            throw_create_error(path, errno);
        }
        if (::fstat(made.get(), &st) != 0) {
            throw_create_error(path, errno);
        }
        // Empty, one name, this user's: what the open just made (an existing file would have to
        // appear there within this step to look the same).
        const bool ours = S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
        if (!ours) {
            return false;
        }
        location = locate(path, made.get(), st);
        if (location) {
            ::unlinkat(location->folder.get(), location->name.c_str(), 0);
        }
    }
    if (!location) {
        // Nowhere to put a temporary file beside it: the new, empty file is written.
        (void)::fchmod(made.get(), new_file_mode());
        write_in_place(write, made, st, std::nullopt);
        return true;
    }
    made.reset(-1);
    if (!save_new(location->folder.get(), location->name, path, write, sync)) {
        throw_create_error(path, EEXIST);
    }
    return true;
}

// Replaces the existing regular file `file` (open for writing) that `path` names.
void save_over(const std::string& path, const FileWriter& write, FileDescriptor& file, const struct stat& st)
{
    std::optional<Location> location = locate(path, file.get(), st);
    if (!location) {
        write_in_place(write, file, st, std::nullopt);
        return;
    }
    TemporaryFile temp;
    if (!temp.create(location->folder.get(), location->name)) {
        const int code = errno;
        if (target_writable_in_place(code)) {
            write_in_place(write, file, st, std::nullopt);
            return;
        }
        if (is_create_failure(code)) {
            throw_create_error(path, code);
        }
        throw_write_error(code);
    }
    // Only root, or an owner keeping a group they belong to, may set these.
    if (::fchown(temp.fd(), st.st_uid, st.st_gid) != 0 &&
        ::fchown(temp.fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Neither is allowed: the file becomes the saving user's, as any new file would.
    }
    if (!copy_attributes(file.get(), temp.fd())) {
        // The replacement would lose an ACL or an attribute: the file itself keeps them all.
        write_in_place(write, file, st, std::nullopt);
        return;
    }
    // After fchown, which clears the set-user and set-group bits, and after the ACL, whose mask
    // this sets back to the group bits it had.
    (void)::fchmod(temp.fd(), st.st_mode & 07777);
    const std::uint64_t length = write_temporary(write, temp.fd(), true);
    temp.close();
    const int code = temp.rename_to(location->name, true);
    if (target_writable_in_place(code)) {
        write_in_place(write, file, st, length);
        return;
    }
    if (code != 0) {
        throw_create_error(path, code);
    }
    file.reset(-1);
}

}  // namespace

void write_to_fd(const FileWriter& write, int fd)
{
    write([fd](const std::uint8_t* data, std::size_t size) { write_all(fd, data, size); });
}

void write_to_stream(const FileWriter& write, std::ostream& out)
{
    write([&out](const std::uint8_t* data, std::size_t size) {
        if (!out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size))) {
            throw_write_error();
        }
    });
    if (!out.flush()) {
        throw_write_error();
    }
}

std::optional<unsigned> umask_from_status(std::istream& status)
{
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) {
            continue;
        }
        std::size_t at = 6;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        unsigned mask = 0;
        const char* end = line.data() + line.size();
        const auto [stop, error] = std::from_chars(line.data() + at, end, mask, 8);
        if (error != std::errc() || stop != end || stop == line.data() + at || mask > 0777) {
            return std::nullopt;
        }
        return mask;
    }
    return std::nullopt;
}

// The new file is written under a temporary name in the target's folder and takes the target's
// name only when complete, so a failed save leaves the previous file as it was. It is flushed to
// the disk before it replaces a file (see SyncRule). The kernel resolves every name, links
// included, with its own rules (for example its protection of links in sticky folders): a name it
// refuses to open for writing gives the create error with its reason, as a shell's ">" would. The
// exceptions:
//  - a name of a descriptor (/dev/stdout, /dev/fd/N, ...) is written into that descriptor as the
//    stream it is, from where it stands;
//  - a target that is not a regular file (a device, a pipe) is opened and written as a stream;
//  - where the target may be written but not replaced (a folder that refuses new files, another
//    user's file in a sticky folder, a file mounted over its name), or the replacement could not
//    carry its ACL or attributes over, the file is written in place: its space reserved first, so
//    a full disk leaves it as it was.
// An existing file is replaced only when the user may write it, as opening it for writing would
// decide; the replacement keeps its permissions, ACL and extended attributes, and its owner and
// group where the process may set them. A link to a file is followed, and the file it names is
// replaced; the link stays a link. A dangling link creates the file it names. A file with several
// hard links is replaced like any other: the new file has this name alone, the other names keep
// the previous picture.
void save_file(const std::string& path, const FileWriter& write, SyncRule sync, NonRegularFiles non_regular)
{
    // Refused targets are told by the name before anything is opened, and again by what was
    // opened (without waiting), should the name change in between.
    const bool regular_only = non_regular == NonRegularFiles::refused;
    const auto refused = [non_regular](const struct stat& st) { return refused_as_non_regular(non_regular, st); };
    if (const std::optional<int> fd = descriptor_named(path)) {
        struct stat st {};
        if (::fcntl(*fd, F_GETFL) < 0 || ::fstat(*fd, &st) != 0) {
            throw_create_error(path, errno);
        }
        if (refused(st)) {
            throw_create_error(path, EWOULDBLOCK);
        }
        write_to_fd(write, *fd);
        return;
    }
    // A file that appears under the name while a new one is being made is replaced on a second
    // round, as any existing file.
    struct stat named {};
    if (regular_only && ::stat(path.c_str(), &named) == 0 && refused(named)) {
        throw_create_error(path, EWOULDBLOCK);
    }
    for (int round = 0;; ++round) {
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0)));
        if (file.get() < 0) {
            const int code = errno;
            struct stat link {};
            if (code != ENOENT || round > 1) {
                throw_create_error(path, code == ENOENT ? EEXIST : code);
            }
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? save_through_link(path, write, sync)
                                                                            : save_new(path, write, sync)) {
                return;
            }
            continue;
        }
        struct stat st {};
        if (::fstat(file.get(), &st) != 0) {
            throw_create_error(path, errno);
        }
        if (refused(st)) {
            throw_create_error(path, EWOULDBLOCK);
        }
        if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // Opened once more as a shell's ">" opens it (creating where nothing is), so that the
            // kernel's rules for such opens apply too, such as its protection of other users'
            // files and pipes in sticky folders.
            file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
            if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
                throw_create_error(path, errno);
            }
        }
        if (!S_ISREG(st.st_mode)) {
            write_to_fd(write, file.get());
            file.close();
            return;
        }
        save_over(path, write, file, st);
        return;
    }
}

}  // namespace vospera
