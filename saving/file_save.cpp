// The safe save: the new file is written beside the target and renamed over it only when
// complete, so a failed save never loses the previous file; links, owner and mode are kept.
#include "file_save.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "error.h"
#include "file_descriptor.h"
#include "temporary_files.h"

namespace vospera {

namespace {

[[noreturn]] void throw_create_error(const std::string& path, int code)
{
    throw Error(Error::Kind::create, create_error_message(path, std::strerror(code)));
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
void write_in_place(const FileWriter& write, FileDescriptor& file)
{
    if (::ftruncate(file.get(), 0) != 0) {
        throw_write_error();
    }
    write_to_fd(write, file.get());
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

// Writes a new file that is flushed to the disk before it counts. The disk is asked to start
// writing each 8 MiB as soon as it is complete, so that most of the writing overlaps with making
// the rest and the final fsync waits only for the tail.
void write_for_flush(const FileWriter& write, int fd)
{
    constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
    std::uint64_t written = 0;
    std::uint64_t started = 0;
    write([fd, &written, &started](const std::uint8_t* data, std::size_t size) {
        write_all(fd, data, size);
        written += size;
        if (written - started >= kStep) {
            // Only a hint: where the file system cannot, the fsync does it all.
            (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started),
                                    SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    });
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
void save_file(const std::string& path, const FileWriter& write)
{
    if (is_standard_output(path)) {
        write_to_fd(write, STDOUT_FILENO);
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
        write_to_fd(write, file.get());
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
            write_in_place(write, existing);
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
    write_for_flush(write, temp.fd());
    if (::fsync(temp.fd()) != 0) {
        throw_write_error();
    }
    temp.close();
    temp.rename_over(target, path);
}

}  // namespace vospera
