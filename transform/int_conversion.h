// Conversion of a field text to an integer.
#pragma once

#include <cstdint>
#include <string>

namespace vospera {

// Field text to a 32-bit signed integer. The text is taken unchanged: leading blanks (U+0020
// only), at most one sign directly before the number, decimal digits or a hexadecimal number after
// "$", "x", "X", "0x" or "0X", and nothing after the digits. Hexadecimal numbers take their 32 bits
// as they are ($FFFFFFFF is −1) and a minus sign negates them modulo 2^32. Throws the conversion
// Error "''text'' は整数ではありません" with the whole text as typed.
std::int32_t StrToInt(const std::string& text);

}  // namespace vospera
