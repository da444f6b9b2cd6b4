#pragma once

#include <cstdint>

namespace vospera {

// Little-endian reads of the byte layouts BMP files and pixel rows use.
inline std::uint32_t get_u16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t get_u24(const std::uint8_t* p) { return get_u16(p) | (std::uint32_t{p[2]} << 16); }
inline std::uint32_t get_u32(const std::uint8_t* p) { return get_u24(p) | (std::uint32_t{p[3]} << 24); }
inline std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }

}  // namespace vospera
