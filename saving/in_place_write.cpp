// The write in place: what it reserves so that it cannot stop halfway, the lock that keeps two
// writers apart, and the copy that a signal waits for.
#include "in_place_write.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "error.h"
#include "kept_attributes.h"
#include "temporary_files.h"

namespace vospera {

namespace {

// An unnamed file in the system's temporary folder ($TMPDIR, else /tmp); -1 with errno set where
// none can be made.
int unnamed_scratch_file()
{
    const char* tmpdir = ::getenv("TMPDIR");
    const std::string folder = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EISDIR && errno != EINVAL && errno != EOPNOTSUPP)) {
        return fd;
    }
    std::string name = folder + "/.vospera.XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        ::unlink(name.c_str());
    }
    return named;
}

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

// Waits for an OFD lock on the whole of `file`, released when its last descriptor closes: two
// writers in place, in one process or in two, never mix their bytes. A file system that keeps no
// locks is written without.
void lock_whole_file(int file)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    while (::fcntl(file, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            return;
        }
    }
}

}  // namespace

void write_all(int fd, const std::uint8_t* data, std::size_t size, off_t* offset)
{
    while (size > 0) {
        const ssize_t done = offset != nullptr ? ::pwrite(fd, data, size, *offset) : ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_write_error(errno);
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        if (offset != nullptr) {
            *offset += done;
        }
    }
}

EncodedFile EncodedFile::encode(const FileWriter& write)
{
    EncodedFile content;
    write([&content](const std::uint8_t* data, std::size_t size) {
        if (content.file_.get() < 0 && content.length_ + size > kInMemory) {
            content.spill();
        }
        content.length_ += size;
        if (content.file_.get() >= 0) {
            write_all(content.file_.get(), data, size);
            return;
        }
        // Filled piece by piece, so that nothing kept is ever moved.
        while (size > 0) {
            if (content.memory_.empty() || content.memory_.back().size() == kPiece) {
                content.memory_.emplace_back().reserve(kPiece);
            }
            std::vector<std::uint8_t>& piece = content.memory_.back();
            const std::size_t taken = std::min(size, kPiece - piece.size());
            piece.insert(piece.end(), data, data + taken);
            data += taken;
            size -= taken;
        }
    });
    return content;
}

void EncodedFile::spill()
{
    file_.reset(unnamed_scratch_file());
    if (file_.get() < 0) {
        throw_write_error(errno);
    }
    for (const std::vector<std::uint8_t>& piece : memory_) {
        write_all(file_.get(), piece.data(), piece.size());
    }
    std::vector<std::vector<std::uint8_t>>().swap(memory_);
}

EncodedFile EncodedFile::of_file(FileDescriptor file, std::uint64_t length)
{
    EncodedFile content;
    content.file_ = std::move(file);
    content.length_ = length;
    return content;
}

void EncodedFile::copy_to(const std::function<void(const std::uint8_t*, std::size_t)>& sink) const
{
    if (file_.get() < 0) {
        for (const std::vector<std::uint8_t>& piece : memory_) {
            sink(piece.data(), piece.size());
        }
        return;
    }
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length_)));
    for (std::uint64_t at = 0; at < length_;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length_ - at));
        const ssize_t got = ::pread(file_.get(), piece.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw_write_error(got < 0 ? errno : EIO);  // the kept content is shorter than it was
        }
        sink(piece.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
}

// The bytes are copied from the start over the old ones and the file is cut to their length,
// while the signals that would end the process wait; then it is flushed, since the previous
// content is gone and the new one is what is at stake. Set-id bits or capabilities that this
// process could not set again are a refusal, as the kernel drops them on a write.
void write_in_place(Target& target, const EncodedFile& content, int why)
{
    const int file = target.file.get();
    const KeptAcrossWrite kept = KeptAcrossWrite::of(file, target.st);
    if (!kept.restorable(target.st)) {
        throw_create_error(target.path, EPERM);
    }
    lock_whole_file(file);
    // Another writer that held the lock may have changed the length.
    struct stat now {};
    if (::fstat(file, &now) != 0) {
        throw_write_error(errno);
    }
    const std::uint64_t length = content.length();
    reserve_in_place(target.path, file, static_cast<std::uint64_t>(now.st_size), length, why);
    {
        const InterruptCleanupHold copying(InterruptCleanupHold::Wait::until_done);
        off_t offset = 0;
        content.copy_to([file, &offset](const std::uint8_t* data, std::size_t size) {
            write_all(file, data, size, &offset);
        });
        if (::ftruncate(file, static_cast<off_t>(length)) != 0) {
            throw_write_error(errno);
        }
        kept.restore(file);
    }
    if (::fsync(file) != 0) {
        throw_write_error(errno);
    }
    target.file.close();
}

void write_in_place(Target& target, const FileWriter& write, int why)
{
    if (!KeptAcrossWrite::of(target.file.get(), target.st).restorable(target.st)) {
        throw_create_error(target.path, EPERM);
    }
    write_in_place(target, EncodedFile::encode(write), why);
}

}  // namespace vospera
