// The one error vocabulary of the system: an exception carrying its kind and message text.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "messages.h"

namespace vospera {

// The one exception type of the system. The core throws it; only the window's top-level handler
// and the batch tool's main catch it. The message is the system's own text (UTF-8), shown as is.
class Error : public std::runtime_error {
public:
    enum class Kind { conversion, division_by_zero, invalid_bitmap, read, write, open, create, memory };

    Error(Kind kind, const std::string& message, int system_code = 0)
        : std::runtime_error(message), kind_(kind), system_code_(system_code)
    {
    }

    Kind kind() const noexcept { return kind_; }
    // The system's error number behind the failure (errno), 0 when there is none. The message
    // stays the system's own text; a caller may add the reason (the batch tool does).
    int system_code() const noexcept { return system_code_; }

private:
    Kind kind_;
    int system_code_;
};

[[noreturn]] inline void throw_memory_error() { throw Error(Error::Kind::memory, kMemoryMessage); }
[[noreturn]] inline void throw_read_error() { throw Error(Error::Kind::read, kReadErrorMessage); }
[[noreturn]] inline void throw_write_error(int system_code = 0)
{
    throw Error(Error::Kind::write, kWriteErrorMessage, system_code);
}

// The text the error box shows for a message: a "." is appended when the code of the last
// character is above that of "." (so also after Japanese text, even after "。"), nothing when it is
// "." or below (a blank, "!", ")", "." itself) or when the message is empty.
std::string error_box_text(const std::string& message);

// The message a failure is reported with: the text of a vospera::Error or any other standard
// exception, "メモリが足りません" for memory running out. May itself run out of memory.
std::string failure_message(std::exception_ptr failure);

}  // namespace vospera
