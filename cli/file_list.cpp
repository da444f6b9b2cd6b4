// Reading --files-from lists; see file_list.h.
#include "file_list.h"

#include <array>
#include <cstdint>

namespace vospera::cli {

namespace {

void add_name(std::vector<std::string>& names, std::string& name, bool null_separated)
{
    if (!null_separated && !name.empty() && name.back() == '\r') {
        name.pop_back();
    }
    if (name == "-") {
        name = "./-";
    }
    if (!name.empty()) {
        names.push_back(std::move(name));
    }
    name.clear();
}

}  // namespace

std::vector<std::string> read_file_list(const ByteInput& input, bool null_separated)
{
    const char separator = null_separated ? '\0' : '\n';
    std::vector<std::string> names;
    std::string name;
    std::array<std::uint8_t, 65536> buffer{};
    for (std::size_t got = input(buffer.data(), buffer.size()); got > 0; got = input(buffer.data(), buffer.size())) {
        for (std::size_t i = 0; i < got; ++i) {
            const char c = static_cast<char>(buffer[i]);
            if (c == separator) {
                add_name(names, name, null_separated);
            } else {
                name.push_back(c);
            }
        }
    }
    add_name(names, name, null_separated);
    return names;
}

std::vector<std::string> read_file_list(const std::string& name, std::istream& standard_input, bool null_separated)
{
    if (name == "-") {
        return read_file_list(stream_input(standard_input), null_separated);
    }
    const InputFile file = open_input_file(name);
    return read_file_list(descriptor_input(file.fd.get()), null_separated);
}

}  // namespace vospera::cli
