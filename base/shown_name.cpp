// File names shown safely on a terminal; see shown_name.h.
#include "shown_name.h"

#include <cstdint>
#include <vector>

namespace vospera {

namespace {

// The length of the UTF-8 character at the start of `text`, and its code point; 0 when the bytes
// there are not one (a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, or beyond U+10FFFF).
std::size_t utf8_character(std::string_view text, char32_t& code)
{
    const auto lead = static_cast<std::uint8_t>(text[0]);
    std::size_t length = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Characters that act on a terminal or on how its lines are laid out.
bool acts(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F ||
           code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// The name cut into stretches, each plain or not.
struct Stretch {
    std::string_view bytes;
    bool plain;
};

std::vector<Stretch> stretches_of(std::string_view name)
{
    std::vector<Stretch> stretches;
    std::size_t at = 0;
    while (at < name.size()) {
        char32_t code = 0;
        std::size_t length = utf8_character(name.substr(at), code);
        const bool plain = length != 0 && !acts(code);
        length = length == 0 ? 1 : length;
        if (stretches.empty() || stretches.back().plain != plain) {
            stretches.push_back({name.substr(at, 0), plain});
        }
        Stretch& last = stretches.back();
        last.bytes = std::string_view(last.bytes.data(), last.bytes.size() + length);
        at += length;
    }
    return stretches;
}

void append_escaped(std::string& out, std::string_view bytes)
{
    out += "$'";
    for (const char c : bytes) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default: {
            const auto byte = static_cast<std::uint8_t>(c);
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        }
        }
    }
    out += '\'';
}

// A plain stretch in single quotes; a single quote inside one cannot be, so it stands as \'
// between two quoted parts.
void append_quoted(std::string& out, std::string_view bytes)
{
    bool open = false;
    for (const char c : bytes) {
        if (c == '\'') {
            if (open) {
                out += '\'';
                open = false;
            }
            out += "\\'";
            continue;
        }
        if (!open) {
            out += '\'';
            open = true;
        }
        out += c;
    }
    if (open) {
        out += '\'';
    }
}

}  // namespace

std::string shown_name(std::string_view name)
{
    const std::vector<Stretch> stretches = stretches_of(name);
    if (stretches.size() <= 1 && (stretches.empty() || stretches.front().plain)) {
        return std::string(name);
    }
    std::string out;
    for (const Stretch& stretch : stretches) {
        if (stretch.plain) {
            append_quoted(out, stretch.bytes);
        } else {
            append_escaped(out, stretch.bytes);
        }
    }
    return out;
}

}  // namespace vospera
