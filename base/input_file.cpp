// Opens an input once and reads it front to back, whatever kind of file it is.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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

InputFile open_input_file(const std::string& path, NonRegularFiles non_regular)
{
    const bool regular_only = non_regular == NonRegularFiles::refused;
    // The name is looked at before it is opened, so that no device is even opened (opening one can
    // act: a tape rewinds, a line is seized); the open itself does not wait, should the name be
    // replaced in between, and what it opened is looked at again. Regular files never wait, with
    // or without O_NONBLOCK.
    struct stat named {};
    if (regular_only && ::stat(path.c_str(), &named) == 0 && refused_as_non_regular(non_regular, named)) {
        throw_open_error(path, EWOULDBLOCK);
    }
    // A name of a descriptor open for writing only (a closed standard input holds /dev/null so)
    // is that descriptor, which cannot be read: opening the name anew would read the file behind it
    // instead, an empty picture for a closed standard input.
    if (const std::optional<int> fd = descriptor_named(path); fd && (::fcntl(*fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
        throw_open_error(path, EBADF);
    }
    InputFile file;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK | O_NOCTTY : 0)));
    if (file.fd.get() < 0) {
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
    if (refused_as_non_regular(non_regular, st)) {
        throw_open_error(path, EWOULDBLOCK);
    }
    if (S_ISREG(st.st_mode)) {
        file.length = static_cast<std::uint64_t>(st.st_size);
    }
    return file;
}

}  // namespace vospera
