// The safe save: the new file is written beside the target and renamed over it only when
// complete, so a failed save never loses the previous file; links, owner, mode, ACL and
// attributes are kept.
#include "file_save.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "error.h"
#include "file_descriptor.h"
#include "input_file.h"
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

}  // namespace

namespace {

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
           code == EACCES || code == EPERM || code == EROFS || code == EBUSY || code == EEXIST;
}

// A failure to make the file or to give it its name, reported by its cause: the create error, or
// the write error for what is not about the name (a folder that must grow on a full disk or past a
// quota, an I/O error).
[[noreturn]] void throw_failure(const std::string& path, int code)
{
    if (is_create_failure(code)) {
        throw_create_error(path, code);
    }
    throw_write_error(code);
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

// A program file's capabilities; the kernel drops them when the file is written.
constexpr const char* kCapability = "security.capability";

// The value of the attribute `name` of `file`; nothing where it has none.
std::optional<std::vector<char>> attribute_value(int file, const char* name)
{
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(file, name, nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(file, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Copies every extended attribute of `from` to `to`, the ACL among them (it is the attribute
// system.posix_acl_access). Returns false when one could not be carried over that the replacement
// must not lose: the ACL, a user's attribute, or a file capability. Those the system sets itself
// (other security.* ones, such as a label) or only root may see (trusted.*) are carried over where
// the process may.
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
        const bool needed = (std::strncmp(name, "security.", 9) != 0 && std::strncmp(name, "trusted.", 8) != 0) ||
                            std::strcmp(name, kCapability) == 0;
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

// Flushes a file to the disk; a failure is the write error.
void sync_file(int fd)
{
    if (::fsync(fd) != 0) {
        throw_write_error(errno);
    }
}

// Flushes a folder's entries, so that a name just given survives a crash. A folder the process
// may not read cannot be opened to be flushed, and is left to the kernel.
void sync_folder(int folder)
{
    const FileDescriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() >= 0 && ::fsync(opened.get()) != 0 && errno != EINVAL) {
        throw_write_error(errno);
    }
}

// A folder where names may be added but none removed or renamed (chattr +a): no temporary file
// made there could be removed again.
bool append_only(int folder)
{
    struct statx sx {};
    return ::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// What is kept of a file across the last write into it, which the kernel would otherwise take: its
// set-user and set-group bits (cleared by a write) and its capabilities (dropped by a write).
struct KeptAcrossWrite {
    mode_t mode = 0;
    std::optional<std::vector<char>> capability;

    // Sets them on `fd` again; called after the last write.
    void restore(int fd) const
    {
        if (capability) {
            (void)::fsetxattr(fd, kCapability, capability->data(), capability->size(), 0);
        }
        (void)::fchmod(fd, mode & 07777);
    }
};

// Whether a write over `file` could be stopped by the file system for want of space: its blocks
// are shared with another file (a reflink copy, a snapshot) or the file system writes every change
// to new blocks. Then an overwrite needs new space that nothing reserved.
enum class Blocks { own, shared, unknown };

// Copy-on-write file systems whose every overwrite takes new blocks, unless the file is marked to
// be written where it lies (chattr +C, which only btrfs honours).
bool copies_on_write(int fd)
{
    constexpr long kZfs = 0x2fc12fc1;
    constexpr long kBcachefs = static_cast<long>(0xca451a4e);
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        return true;
    }
    const long type = static_cast<long>(fs.f_type);
    if (type == kZfs || type == kBcachefs) {
        return true;
    }
    if (type != static_cast<long>(BTRFS_SUPER_MAGIC)) {
        return false;
    }
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_NOCOW_FL) == 0;
}

// Whether the first `length` bytes of `fd` lie in blocks of its own, with no hole: then writing
// them changes blocks in place and needs no new space. Told by the file's extent map, or where the
// file system has none, by where its first hole is.
Blocks blocks_in_place(int fd, std::uint64_t length)
{
    constexpr unsigned kExtents = 32;
    std::vector<std::uint8_t> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    std::uint64_t covered = 0;
    bool shared = false;
    while (covered < length) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        map->fm_start = covered;
        map->fm_length = length - covered;
        map->fm_flags = FIEMAP_FLAG_SYNC;  // delayed allocations get their blocks first
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            if (errno != EOPNOTSUPP && errno != ENOTTY && errno != EINVAL) {
                return Blocks::unknown;
            }
            const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
            return hole >= 0 && static_cast<std::uint64_t>(hole) >= length ? Blocks::own : Blocks::unknown;
        }
        if (map->fm_mapped_extents == 0) {
            return Blocks::unknown;  // a hole up to the end
        }
        constexpr std::uint32_t kNotInPlace = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                              FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL |
                                              FIEMAP_EXTENT_NOT_ALIGNED;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents && covered < length; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_logical > covered || (extent.fe_flags & kNotInPlace) != 0) {
                return Blocks::unknown;  // a hole, or blocks the file system may move
            }
            shared = shared || (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0;
            covered = std::max<std::uint64_t>(covered, extent.fe_logical + extent.fe_length);
            if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0 && covered < length) {
                return Blocks::unknown;
            }
        }
    }
    return shared ? Blocks::shared : Blocks::own;
}

// Reserves what writing `length` bytes over `file` (now `old_size` long) from its start needs, so
// that the write cannot stop halfway: its length within the file-size limit, its new blocks taken
// (fallocate), its old ones its own and without holes (a shared block is copied now, where the file
// system can). Where that cannot be known, the file is not touched: the create error with `why`,
// the reason it was not replaced; no space or quota is the write error.
void reserve_in_place(const std::string& path, int file, std::uint64_t old_size, std::uint64_t length, int why)
{
    rlimit limit {};
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)) {
        throw_write_error(EFBIG);
    }
    if (copies_on_write(file)) {
        throw_create_error(path, why);
    }
    if (length == 0) {
        return;
    }
    const auto allocate = [file](int mode, std::uint64_t size) {
        int result = -1;
        do {
            result = ::fallocate(file, mode, 0, static_cast<off_t>(size));
        } while (result != 0 && errno == EINTR);
        return result == 0 ? 0 : errno;
    };
    if (const int code = allocate(FALLOC_FL_KEEP_SIZE, length); code != 0) {
        if (code != EOPNOTSUPP && code != ENOSYS) {
            throw_write_error(code);
        }
        if (length > old_size) {
            throw_create_error(path, why);  // the new blocks cannot be taken beforehand
        }
    }
    const std::uint64_t overwritten = std::min(length, old_size);
    Blocks blocks = overwritten == 0 ? Blocks::own : blocks_in_place(file, overwritten);
    if (blocks == Blocks::shared) {
        if (const int code = allocate(FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, overwritten); code != 0) {
            if (code == ENOSPC || code == EDQUOT) {
                throw_write_error(code);
            }
            throw_create_error(path, why);
        }
        blocks = blocks_in_place(file, overwritten);
    }
    if (blocks != Blocks::own) {
        throw_create_error(path, why);
    }
}

// Writes the new content over an existing file, where it cannot be replaced by a complete file
// (`why` is the reason). Only where the write cannot stop halfway for space or limits (see
// reserve_in_place) and nothing would be taken from the file: set-id bits or capabilities that
// this process could not set again are a refusal, as the kernel drops them on a write. Then the
// bytes are written from the start, the file is cut to their length and flushed: the previous
// content is gone, so it is at stake.
void write_in_place(const std::string& path, const FileWriter& write, FileDescriptor& file, const struct stat& st,
                    std::optional<std::uint64_t> known_length, int why)
{
    const bool root = ::geteuid() == 0;
    const KeptAcrossWrite kept{st.st_mode, attribute_value(file.get(), kCapability)};
    const bool set_id = (st.st_mode & S_ISUID) != 0 || (st.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
    if ((set_id && !root && st.st_uid != ::geteuid()) || (kept.capability && !root)) {
        throw_create_error(path, EPERM);
    }
    const std::uint64_t length = known_length ? *known_length : length_of(write);
    reserve_in_place(path, file.get(), static_cast<std::uint64_t>(st.st_size), length, why);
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
    if (static_cast<std::uint64_t>(offset) != length || ::ftruncate(file.get(), offset) != 0) {
        throw_write_error(errno);
    }
    kept.restore(file.get());
    sync_file(file.get());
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
    return written;
}

// Makes the temporary file for `name` in `folder`: unnamed where the file system allows, so that
// it has no name until complete; else named beside the target. Returns false with errno set.
bool make_temporary(TemporaryFile& temp, int folder, const std::string& name, mode_t mode)
{
    if (temp.create_unnamed(folder, name, mode)) {
        return true;
    }
    if (errno != EOPNOTSUPP) {
        return false;
    }
    if (append_only(folder)) {
        errno = EPERM;  // a named temporary could never be removed there
        return false;
    }
    return temp.create(folder, name, mode);
}

// A new file named `name` in `folder`: made complete as a temporary file there and then given
// the name, unless a file appeared under it meanwhile. Returns false in that case.
bool save_new(int folder, const std::string& name, const std::string& path, const FileWriter& write, SyncRule sync)
{
    // Made with the permissions a shell's ">" gives a new file: 0666 less the umask, or as the
    // folder's default ACL says.
    TemporaryFile temp;
    if (!make_temporary(temp, folder, name, 0666)) {
        throw_failure(path, errno);
    }
    write_temporary(write, temp.fd(), sync == SyncRule::every_file);
    if (sync == SyncRule::every_file) {
        sync_file(temp.fd());
    }
    temp.close();
    const int code = temp.rename_to(name, false);
    if (code == EEXIST) {
        return false;
    }
    if (code != 0) {
        throw_failure(path, code);
    }
    if (sync == SyncRule::every_file) {
        sync_folder(folder);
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
// creating the file it names; that empty file is removed again at once (a step the interrupt
// cleanup waits for), and the save goes on as for a new name where it was. Returns false where a
// file appeared at the link's end meanwhile, to be replaced as any other.
bool save_through_link(const std::string& path, const FileWriter& write, SyncRule sync)
{
    std::optional<Location> location;
    FileDescriptor made;
    struct stat st {};
    {
        const InterruptCleanupHold step;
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
        st.st_mode = S_IFREG | new_file_mode();
        write_in_place(path, write, made, st, std::nullopt, EOPNOTSUPP);
        return true;
    }
    made.reset(-1);
    if (!save_new(location->folder.get(), location->name, path, write, sync)) {
        throw_create_error(path, EEXIST);
    }
    return true;
}

// A file mounted over its name, as a container's volume is: it can be written, never renamed over.
bool mounted_over(int file)
{
    struct statx sx {};
    return ::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Where a replacement goes when it is made durable with others.
struct Grouping {
    ReplacementGroup& group;
    SaveDone done;
};

}  // namespace

namespace {

// A replacement whose new file is complete, waiting in a group to be made durable and renamed.
class GroupedReplacement final : public ReplacementGroup::Pending {
public:
    GroupedReplacement(std::string path, Location location, std::unique_ptr<TemporaryFile> temp, FileDescriptor replaced,
                       SyncRule sync)
        : path_(std::move(path)), location_(std::move(location)), temp_(std::move(temp)), replaced_(std::move(replaced)),
          sync_(sync)
    {
    }
    int file() const noexcept override { return temp_->fd(); }

    void rename() override
    {
        temp_->close();
        if (const int code = temp_->rename_to(location_.name, true); code != 0) {
            throw_failure(path_, code);
        }
        if (sync_ == SyncRule::every_file) {
            sync_folder(location_.folder.get());
        }
    }

private:
    std::string path_;
    Location location_;  // before the temporary, which goes first and needs the folder open
    std::unique_ptr<TemporaryFile> temp_;
    FileDescriptor replaced_;  // open until the new file has taken its name
    SyncRule sync_;
};

// Replaces the existing regular file `file` (open for writing) that `path` names. Returns false
// where `grouping` took the replacement to finish it later.
bool save_over(const std::string& path, const FileWriter& write, FileDescriptor& file, const struct stat& st,
               SyncRule sync, Grouping* grouping)
{
    std::optional<Location> location = locate(path, file.get(), st);
    if (!location) {
        write_in_place(path, write, file, st, std::nullopt, EOPNOTSUPP);
        return true;
    }
    const int folder = location->folder.get();
    if (append_only(folder) || mounted_over(file.get())) {
        // The file could be renamed over but the old one never removed, or it cannot be renamed
        // over at all.
        write_in_place(path, write, file, st, std::nullopt, append_only(folder) ? EPERM : EBUSY);
        return true;
    }
    auto temp = std::make_unique<TemporaryFile>();
    if (!make_temporary(*temp, folder, location->name, 0600)) {
        const int code = errno;
        if (target_writable_in_place(code)) {
            write_in_place(path, write, file, st, std::nullopt, code);
            return true;
        }
        throw_failure(path, code);
    }
    // Only root, or an owner keeping a group they belong to, may set these. Where they cannot be
    // kept, the file itself is written instead: a replacement never changes its owner or group.
    if (::fchown(temp->fd(), st.st_uid, st.st_gid) != 0 &&
        ::fchown(temp->fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Told by what the file has below.
    }
    struct stat made {};
    if (::fstat(temp->fd(), &made) != 0 || made.st_uid != st.st_uid || made.st_gid != st.st_gid ||
        !copy_attributes(file.get(), temp->fd())) {
        // Neither the owner nor the ACL and attributes can be carried over: the file itself keeps
        // them all. The temporary goes first, so that its space is free again.
        temp->discard();
        write_in_place(path, write, file, st, std::nullopt, EPERM);
        return true;
    }
    const std::uint64_t length = write_temporary(write, temp->fd(), true);
    // After the last write, which clears set-id bits and drops capabilities, and after the ACL,
    // whose mask this sets back to the group bits it had.
    KeptAcrossWrite{st.st_mode, attribute_value(file.get(), kCapability)}.restore(temp->fd());
    if (grouping != nullptr) {
        grouping->group.add(std::make_unique<GroupedReplacement>(path, std::move(*location), std::move(temp),
                                                                 std::move(file), sync),
                            length, std::move(grouping->done));
        return false;
    }
    sync_file(temp->fd());
    temp->close();
    const int code = temp->rename_to(location->name, true);
    if (target_writable_in_place(code)) {
        temp->discard();
        write_in_place(path, write, file, st, length, code);
        return true;
    }
    if (code != 0) {
        throw_failure(path, code);
    }
    if (sync == SyncRule::every_file) {
        sync_folder(folder);
    }
    file.reset(-1);
    return true;
}

}  // namespace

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
namespace {

bool save(const std::string& path, const FileWriter& write, SyncRule sync, NonRegularFiles non_regular,
          Grouping* grouping)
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
        return true;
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
                return true;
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
            return true;
        }
        return save_over(path, write, file, st, sync, grouping);
    }
}

}  // namespace

void save_file(const std::string& path, const FileWriter& write, SyncRule sync, NonRegularFiles non_regular)
{
    save(path, write, sync, non_regular, nullptr);
}

bool save_file_grouped(const std::string& path, const FileWriter& write, ReplacementGroup& group, SaveDone done,
                       SyncRule sync, NonRegularFiles non_regular)
{
    Grouping grouping{group, std::move(done)};
    return save(path, write, sync, non_regular, &grouping);
}

}  // namespace vospera
