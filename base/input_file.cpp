// Opens an input once and reads it front to back, whatever kind of file it is.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

[[noreturn]] void throw_open_error(const std::string& path, int code)
{
    throw Error(Error::Kind::open, Message{MessageId::open_error, {path, system_error_text(code)}}, code);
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
