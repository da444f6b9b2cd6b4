// Field text to 32-bit integer, with the accepted forms and the conversion error.
#include "int_conversion.h"

#include <cstddef>

#include "error.h"

namespace vospera {

namespace {

[[noreturn]] void reject(const std::string& text)
{
    throw Error(Error::Kind::conversion, Message{MessageId::not_an_integer, {text}});
}

// Gives the digit's value, or −1 for any character that is not a hexadecimal digit, which the
// caller rejects.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::int32_t StrToInt(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    // A lone "0" is not a prefix: "0x" needs a character after the "0", so "0" stays decimal,
    // while "0x" alone sets i to 2 and is then rejected for having no digits.
    if (i < size && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (i >= size) {
        reject(text);  // empty, blanks only, a lone sign or a prefix without digits
    }

    if (hex) {
        std::uint32_t value = 0;
        for (; i < size; ++i) {
            const int d = hex_digit(text[i]);
            // Checking before the shift keeps all 32 bits: a ninth significant digit, as in
            // "$100000000", finds value at 0x10000000 and rejects, while leading zeros keep value
            // at 0.
            if (d < 0 || value > 0x0FFFFFFFu) {
                reject(text);
            }
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // The 32 bits stand as they are; the minus sign negates modulo 2^32.
        if (negative) {
            // For example "-$1" gives 0xFFFFFFFF, that is −1, and "-$80000000" gives −2147483648.
            value = 0u - value;
        }
        return static_cast<std::int32_t>(value);
    }

    std::uint32_t value = 0;
    for (; i < size; ++i) {
        const char c = text[i];
        // Below this bound value·10 + 9 stays under 2^32, so nothing wraps; the exact signed range
        // is checked after the loop.
        if (c < '0' || c > '9' || value > 214748364u) {
            reject(text);
        }
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    if (negative) {
        // The negative side reaches one further: "-2147483648" passes and becomes the smallest
        // 32-bit value.
        if (value > 2147483648u) {
            reject(text);
        }
        return static_cast<std::int32_t>(0u - value);
    }
    if (value > 2147483647u) {
        reject(text);
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace vospera
