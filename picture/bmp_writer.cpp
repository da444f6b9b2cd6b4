#include "picture/bmp_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "picture/error.h"

namespace vospera {

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMaskBlockSize = 12;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

[[noreturn]] void throw_write_error() { throw Error(Error::Kind::write, kWriteErrorMessage); }

[[noreturn]] void throw_create_error(const std::string& path, int code)
{
    throw Error(Error::Kind::create, "ファイル \"" + path + "\" を作成できません。" + std::strerror(code));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}
void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }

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
    // The picture limit keeps every picture far below 4 GiB, so these fields never wrap.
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
    // The image size is that of the rows as written.
    put_u32(out, field(image));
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

void write_picture(const Picture& picture, const ByteSink& sink)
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
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, kChunkSize / stride);
    std::vector<std::uint8_t> chunk(rows_per_chunk * stride);
    const std::int32_t rows = picture.height();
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

void write_to_fd(const FileWriter& write, int fd)
{
    write([fd](const std::uint8_t* data, std::size_t size) { write_all(fd, data, size); });
}

// The file a new file should replace: a symbolic link is followed, so the link stays a link.
std::string resolved_target(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) != nullptr) {
            return buffer;
        }
    }
    return path;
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

// The permissions a newly created file gets (0666 less the process's umask).
mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the target in place: what was written before a failure stays on disk.
void write_directly(const FileWriter& write, const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw_create_error(path, errno);
    }
    try {
        write_to_fd(write, fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) {
        throw_write_error();
    }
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

// The new file is written under a temporary name in the target's folder, flushed to the disk and
// renamed over the target only when complete, so a failed save leaves the previous file as it
// was. Where no temporary file can be made there (a folder the user may not write to, holding a
// file they may), or the target is not a regular file (a device, a pipe), the target itself is
// written.
void save_file(const std::string& path, const FileWriter& write)
{
    const std::string target = resolved_target(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw_create_error(path, EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        write_directly(write, path);
        return;
    }
    std::string temp = folder_of(target) + "/." + name_of(target) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        write_directly(write, path);
        return;
    }
    (void)::fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    try {
        write_to_fd(write, fd);
        if (::fsync(fd) != 0) {
            throw_write_error();
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw_write_error();
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        throw_create_error(path, code);
    }
}

void save_bmp_file(const Picture& picture, const std::string& path)
{
    save_file(path, [&picture](const ByteSink& sink) { write_picture(picture, sink); });
}

}  // namespace vospera
