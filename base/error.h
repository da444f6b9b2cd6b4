// The one error vocabulary of the system: an exception carrying its kind and message text.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "messages.h"

namespace vospera {

// The one exception type of the system. The core throws it; only the window's top-level handler
// and the batch tool's main catch it. It names its message (messages.h): the window shows the
// message's fixed text, which what() holds, and the batch tool shows it in the user's language.
class Error : public std::runtime_error {
public:
    enum class Kind { conversion, division_by_zero, invalid_bitmap, read, write, open, create, memory };

    Error(Kind kind, Message message, int system_code = 0)
        : std::runtime_error(window_text(message)), kind_(kind), system_code_(system_code), message_(std::move(message))
    {
    }
    // A text already in its final words, shown as it is in every locale.
    Error(Kind kind, const std::string& text, int system_code = 0)
        : Error(kind, Message{MessageId::text, {text}}, system_code)
    {
    }

    Kind kind() const noexcept { return kind_; }
    const Message& message() const noexcept { return message_; }
    // The system's error number behind the failure (errno), 0 when there is none. The message
    // stays the system's own text; a caller may add the reason (the batch tool does).
    int system_code() const noexcept { return system_code_; }

private:
    Kind kind_;
    int system_code_;
    Message message_;
};

[[noreturn]] inline void throw_memory_error() { throw Error(Error::Kind::memory, Message{MessageId::memory}); }
[[noreturn]] inline void throw_read_error() { throw Error(Error::Kind::read, Message{MessageId::read_error}); }
[[noreturn]] inline void throw_write_error(int system_code = 0)
{
    throw Error(Error::Kind::write, Message{MessageId::write_error}, system_code);
}

// The text the error box shows for a message: a "." is appended when the code of the last
// character is above that of "." (so also after Japanese text, even after "。"), nothing when it is
// "." or below (a blank, "!", ")", "." itself) or when the message is empty.
std::string error_box_text(const std::string& message);

// The message a failure is reported with: a vospera::Error's, memory for memory running out, the
// text of any other standard exception. May itself run out of memory.
Message failure_of(std::exception_ptr failure);

// The failure's message as the window shows it (window_text of failure_of).
std::string failure_message(std::exception_ptr failure);

}  // namespace vospera
