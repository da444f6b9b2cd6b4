#include "picture/error.h"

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

}  // namespace vospera
