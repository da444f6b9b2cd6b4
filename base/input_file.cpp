// Opens an input once and reads it front to back, whatever kind of file it is.
#include "input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>

#include "error.h"

namespace vospera {

namespace {

// The system's error text without trailing blanks and periods.
std::string system_error_text(int code)
{
    std::string text = std::strerror(code);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

[[noreturn]] void throw_open_error(const std::string& path, int code)
{
    throw Error(Error::Kind::open, Message{MessageId::open_error, {path, system_error_text(code)}}, code);
}

}  // namespace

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

namespace {

[[noreturn]] void throw_not_regular(const std::string& path)
{
    throw Error(Error::Kind::open, Message{MessageId::not_regular_file, {path}});
}

// Waits until a named pipe opened without waiting has something to read, or its writer came and
// went: what a blocking open and a first read would have waited for.
void wait_for_writer(int fd, const std::string& path)
{
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            throw_open_error(path, errno);
        }
    }
}

// What open_input and open_input_file share: the open that never waits (O_NONBLOCK, and O_NOCTTY
// so that a terminal never becomes the process's own), the look at what was opened, and the
// return to ordinary reads.
InputFile open_without_waiting(const std::string& path, int flags,
                               const std::function<void(const struct stat&)>& check)
{
    // A name of a descriptor open for writing only (a closed standard input holds /dev/null so)
    // is that descriptor, which cannot be read: opening the name anew would read the file behind it
    // instead, an empty picture for a closed standard input.
    if (const std::optional<int> fd = descriptor_named(path); fd && (::fcntl(*fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
        throw_open_error(path, EBADF);
    }
    InputFile file;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    if (file.fd.get() < 0) {
        if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
            throw_not_regular(path);  // the name became a link since it was found
        }
        throw_open_error(path, errno);
    }
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) {
        throw_open_error(path, errno);
    }
    // A folder opens on this system but cannot be read as a file.
    if (S_ISDIR(st.st_mode)) {
        throw_open_error(path, EISDIR);
    }
    check(st);
    if (S_ISFIFO(st.st_mode)) {
        wait_for_writer(file.fd.get(), path);
    }
    const int status = ::fcntl(file.fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        throw_open_error(path, errno);
    }
    if (S_ISREG(st.st_mode)) {
        file.length = static_cast<std::uint64_t>(st.st_size);
    }
    return file;
}

}  // namespace

InputFile open_input(const std::string& path, InputSource source)
{
    if (source == InputSource::given) {
        return open_without_waiting(path, 0, [](const struct stat&) {});
    }
    // What was found is looked at before it is opened, so that no device is even opened (opening
    // one can act: a tape rewinds, a line is seized), and again once it is, should the name have
    // been replaced in between.
    const bool follow = source == InputSource::found;
    struct stat named {};
    if ((follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) == 0 && !S_ISREG(named.st_mode)) {
        throw_not_regular(path);
    }
    return open_without_waiting(path, follow ? 0 : O_NOFOLLOW, [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode)) {
            throw_not_regular(path);
        }
    });
}

InputFile open_input_file(const std::string& path, NonRegularFiles non_regular)
{
    if (non_regular == NonRegularFiles::streamed) {
        return open_input(path, InputSource::given);
    }
    // The window's rule: a name that is not a regular file (or a folder) is refused with the
    // system's text for an operation that would block, looked at before it is opened as above.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && refused_as_non_regular(non_regular, named)) {
        throw_open_error(path, EWOULDBLOCK);
    }
    return open_without_waiting(path, 0, [&](const struct stat& st) {
        if (refused_as_non_regular(non_regular, st)) {
            throw_open_error(path, EWOULDBLOCK);
        }
    });
}

}  // namespace vospera
