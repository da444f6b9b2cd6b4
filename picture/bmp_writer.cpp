#include "picture/bmp_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "picture/error.h"
#include "picture/little_endian.h"
#include "picture/temporary_files.h"

namespace vospera {

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMaskBlockSize = 12;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

[[noreturn]] void throw_write_error() { throw Error(Error::Kind::write, kWriteErrorMessage); }

[[noreturn]] void throw_create_error(const std::string& path, int code)
{
    throw Error(Error::Kind::create, create_error_message(path, std::strerror(code)));
}

// Receives the bytes of the file in order; throws the write error when they cannot be written.
using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

// One row as the file stores it: the held pixel bytes, then zero bytes up to the 4-byte boundary.
void put_row(const Picture& picture, std::int32_t y, std::uint8_t* out)
{
    const std::size_t stride = picture.stride();
    const std::size_t used =
        (static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.bits()) + 7) / 8;
    std::memcpy(out, picture.row(y), used);
    std::memset(out + used, 0, stride - used);
}

// Everything before the pixel rows: file header, 40-byte info header, masks, colour table.
std::vector<std::uint8_t> headers(const Picture& picture)
{
    const FileFields& fields = picture.file_fields();
    const bool painted = picture.painted();
    // The colour table: always on 8 bits or fewer; on more bits only while the picture is as it
    // was loaded, so that the colours-used field it was loaded with still counts the table.
    const bool with_table = picture.bits() <= 8 || !painted;
    const std::vector<TColor>& table = picture.palette();
    const std::uint64_t entries = with_table ? table.size() : 0;
    const std::uint64_t table_bytes = 4 * entries;
    const std::uint64_t info = kInfoHeaderSize + (picture.has_bitfields() ? kMaskBlockSize : 0);
    const std::uint64_t offset = 14 + info + table_bytes;
    const std::uint64_t image = std::uint64_t{picture.stride()} * static_cast<std::uint64_t>(picture.height());
    // The file-size field has 32 bits: a file of 4 GiB or more says 0xFFFFFFFF rather than a
    // wrapped value (readers take the size from the header, not from this field).
    const auto field = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(offset));
    out.push_back('B');
    out.push_back('M');
    put_u32(out, field(offset + image));
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, field(offset));

    put_u32(out, kInfoHeaderSize);
    put_i32(out, picture.width());
    put_i32(out, fields.top_down ? -picture.height() : picture.height());
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint32_t>(picture.bits()));
    put_u32(out, picture.has_bitfields() ? 3u : 0u);
    // The image size is that of the rows as written; 0 (the rows' size follows from the header)
    // when it does not fit the field, so no reader stops at a clamped size.
    put_u32(out, image > UINT32_MAX ? 0u : static_cast<std::uint32_t>(image));
    // A painted picture keeps the resolution it was loaded with: its pixels still have that size.
    put_i32(out, fields.x_pels_per_meter);
    put_i32(out, fields.y_pels_per_meter);
    put_u32(out, field(entries));
    put_u32(out, painted ? 0 : fields.colours_important);

    if (picture.has_bitfields()) {
        put_u32(out, picture.masks().red);
        put_u32(out, picture.masks().green);
        put_u32(out, picture.masks().blue);
    }
    if (with_table) {
        // Blue, green, red, then the reserved byte the table was read with (kept in the top byte).
        for (const TColor c : table) {
            out.push_back(static_cast<std::uint8_t>(c >> 16));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 24));
        }
    }
    return out;
}

void write_picture(const Picture& picture, const Sink& sink)
{
    // A compressed file is written back as it was read until the picture is painted.
    if (!picture.painted() && !picture.original_file().empty()) {
        sink(picture.original_file().data(), picture.original_file().size());
        return;
    }
    if (picture.empty()) {
        return;
    }
    const std::vector<std::uint8_t> head = headers(picture);
    sink(head.data(), head.size());

    // Rows go out in chunks of about 1 MiB (at least one row): the file is never built whole.
    const std::size_t stride = picture.stride();
    const std::int32_t rows = picture.height();
    const std::size_t rows_per_chunk =
        std::clamp<std::size_t>(kChunkSize / stride, 1, static_cast<std::size_t>(rows));
    std::vector<std::uint8_t> chunk(rows_per_chunk * stride);
    const bool top_down = picture.file_fields().top_down;
    std::size_t filled = 0;
    for (std::int32_t i = 0; i < rows; ++i) {
        put_row(picture, top_down ? i : rows - 1 - i, chunk.data() + filled);
        filled += stride;
        if (filled == chunk.size()) {
            sink(chunk.data(), filled);
            filled = 0;
        }
    }
    if (filled > 0) {
        sink(chunk.data(), filled);
    }
}

void write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_write_error();
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

// The file a save writes: symbolic links are followed one by one, also to a name that does not
// exist yet (a dangling link), so the new file is created where the link points and the link stays
// a link. A loop gives the create error, as opening it would.
std::string follow_links(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (length < 0) {
            return current;  // not a link, or nothing there: later steps report what is wrong
        }
        if (static_cast<std::size_t>(length) == sizeof buffer) {
            throw_create_error(path, ENAMETOOLONG);
        }
        const std::string destination(buffer, static_cast<std::size_t>(length));
        const std::size_t slash = current.find_last_of('/');
        current = destination.front() == '/' || slash == std::string::npos
                      ? destination
                      : current.substr(0, slash + 1) + destination;
    }
    throw_create_error(path, ELOOP);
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

// The template of the temporary file beside `target`: ".NAME.XXXXXX", with NAME cut (at a
// character boundary of UTF-8) where the whole would exceed the folder's longest file name.
std::string temporary_template(const std::string& target)
{
    const std::string folder = folder_of(target);
    std::string name = name_of(target);
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t room = (longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX) - 8;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
            --cut;
        }
        name.resize(cut);
    }
    return folder + "/." + name + ".XXXXXX";
}

// The permissions a newly created file gets (0666 less the process's umask).
// The umask is read from /proc/self/status where it can be, because umask() can only be read by
// setting it, and a mask briefly 0 would loosen a file another thread's save creates meanwhile.
mode_t new_file_mode()
{
    mode_t mask = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    bool found = false;
    while (!found && std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            found = true;
        }
    }
    if (!found) {
        mask = ::umask(0);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now, reporting a failed close (a delayed write error) as the write error.
    void close()
    {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            throw_write_error();
        }
    }

private:
    int fd_;
};

// The temporary file of one save: created with the interrupt signals held back until it is
// registered, so an interrupt at any point finds it registered; deleted again unless kept.
class TemporaryFile {
public:
    // Returns false with errno set when the file cannot be made.
    bool create(std::string name)
    {
        name_ = std::move(name);
        sigset_t interrupts;
        sigset_t previous;
        ::sigemptyset(&interrupts);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaddset(&interrupts, signal_number);
        }
        ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
        file_.reset(::mkostemp(name_.data(), O_CLOEXEC));
        const int code = errno;
        created_ = file_.get() >= 0;
        if (created_) {
            ticket_ = register_temporary_file(name_.c_str());
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = code;
        return created_;
    }
    ~TemporaryFile()
    {
        if (created_ && !kept_) {
            ::unlink(name_.c_str());
        }
        forget_temporary_file(ticket_);
    }
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const noexcept { return file_.get(); }
    void close() { file_.close(); }
    // Renames the complete file over `target`; throws the create error when that fails.
    void rename_over(const std::string& target, const std::string& path)
    {
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            throw_create_error(path, errno);
        }
        kept_ = true;
    }

private:
    std::string name_;
    FileDescriptor file_;
    bool created_ = false;
    int ticket_ = -1;
    bool kept_ = false;
};

// Where the temporary file cannot be made, these failures are those of the name or the folder,
// reported as creating the file would report them; every other one (no space, no free inode, a
// quota) is the write error.
bool is_create_failure(int code)
{
    return code == ENOENT || code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG || code == EISDIR ||
           code == EACCES || code == EPERM || code == EROFS;
}

// Writes into an open file from its start, cutting it to what is written.
void write_in_place(const Picture& picture, FileDescriptor& file)
{
    if (::ftruncate(file.get(), 0) != 0) {
        throw_write_error();
    }
    write_bmp_to_fd(picture, file.get());
    file.close();
}

// True when `path` names the file this process's standard output is (the same device and inode),
// for example /dev/stdout or /proc/self/fd/1.
bool is_standard_output(const std::string& path)
{
    struct stat named {};
    struct stat out {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

}  // namespace

void write_bmp(const Picture& picture, std::ostream& out)
{
    write_picture(picture, [&out](const std::uint8_t* data, std::size_t size) {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            throw_write_error();
        }
    });
    out.flush();
    if (!out) {
        throw_write_error();
    }
}

void write_bmp_to_fd(const Picture& picture, int fd)
{
    write_picture(picture, [fd](const std::uint8_t* data, std::size_t size) { write_all(fd, data, size); });
}

// The new file is written under a temporary name in the target's folder, flushed to the disk and
// renamed over the target only when complete, so a failed save leaves the previous file as it
// was. The exceptions:
//  - the process's own standard output is written as the stream it is, from where it stands;
//  - a target that is not a regular file (a device, a pipe) is opened and written;
//  - a folder that refuses new files (permissions, read-only) while the target is writable: the
//    target is written in place, as the only way to save at all.
// An existing file is replaced only when the user may write it, as opening it for writing would
// decide; the replacement keeps its permissions, and its owner and group where the process may
// set them. A file with several hard links is replaced like any other: the new file has this name
// alone, the other names keep the previous picture.
void save_bmp_file(const Picture& picture, const std::string& path)
{
    if (is_standard_output(path)) {
        write_bmp_to_fd(picture, STDOUT_FILENO);
        return;
    }
    const std::string target = follow_links(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw_create_error(path, EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (file.get() < 0) {
            throw_create_error(path, errno);
        }
        write_bmp_to_fd(picture, file.get());
        file.close();
        return;
    }
    FileDescriptor existing;
    if (exists) {
        existing.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (existing.get() < 0) {
            throw_create_error(path, errno);
        }
    }
    TemporaryFile temp;
    if (!temp.create(temporary_template(target))) {
        const int code = errno;
        if (exists && (code == EACCES || code == EPERM || code == EROFS)) {
            write_in_place(picture, existing);
            return;
        }
        if (is_create_failure(code)) {
            throw_create_error(path, code);
        }
        throw_write_error();
    }
    if (exists) {
        // Only root, or an owner keeping a group they belong to, may set these; otherwise the
        // file becomes the saving user's, as any new file would.
        if (::fchown(temp.fd(), st.st_uid, st.st_gid) != 0) {
            (void)::fchown(temp.fd(), static_cast<uid_t>(-1), st.st_gid);
        }
    }
    // After fchown, which clears the set-user and set-group bits.
    (void)::fchmod(temp.fd(), exists ? (st.st_mode & 07777) : new_file_mode());
    write_bmp_to_fd(picture, temp.fd());
    if (::fsync(temp.fd()) != 0) {
        throw_write_error();
    }
    temp.close();
    temp.rename_over(target, path);
}

}  // namespace vospera
