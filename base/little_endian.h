// Little-endian field reads and writes for the binary headers and pixel rows.
#pragma once

#include <cstdint>
#include <vector>

namespace vospera {

// Little-endian reads of the byte layouts BMP files and pixel rows use.
inline std::uint32_t get_u16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t get_u24(const std::uint8_t* p) { return get_u16(p) | (std::uint32_t{p[2]} << 16); }
inline std::uint32_t get_u32(const std::uint8_t* p) { return get_u24(p) | (std::uint32_t{p[3]} << 24); }
inline std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }

// The matching writes, appending to a byte buffer (the low 16 bits of `v` for put_u16).
inline void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put_u16(out, v);
    put_u16(out, v >> 16);
}
inline void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }

}  // namespace vospera
