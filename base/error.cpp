// The error type's texts: the message a failure carries and the text the error box shows.
#include "error.h"

#include <new>

namespace vospera {

std::string error_box_text(const std::string& message)
{
    if (message.empty()) {
        return message;
    }
    // In UTF-8 every byte of a multi-byte character is above 0x7F, so the last byte alone tells
    // whether the last character's code is above that of '.'.
    const auto last = static_cast<unsigned char>(message.back());
    return last > static_cast<unsigned char>('.') ? message + "." : message;
}

Message failure_of(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.message();
    } catch (const std::bad_alloc&) {
        return {MessageId::memory};
    } catch (const std::exception& error) {
        return {MessageId::text, {error.what()}};
    } catch (...) {
        return {MessageId::text, {"unexpected failure"}};
    }
}

std::string failure_message(std::exception_ptr failure) { return window_text(failure_of(failure)); }

}  // namespace vospera
