// Reading --files-from lists; see file_list.h.
#include "file_list.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "error.h"

namespace vospera::cli {

namespace {

// A list's names as they are read, and what they take in memory: the vector's room for strings,
// the characters of each name that do not fit inside its string, and the name being read. A buffer
// is counted before it grows, new beside old, as both are held while its contents move.
class Names {
public:
    Names(bool null_separated, std::size_t memory_limit) : null_separated_(null_separated), limit_(memory_limit) {}

    void add_byte(char c)
    {
        if (name_.size() == name_.capacity()) {
            require(2 * name_.capacity() + 1);
        }
        name_.push_back(c);
    }

    void end_name()
    {
        if (!null_separated_ && !name_.empty() && name_.back() == '\r') {
            name_.pop_back();
        }
        if (name_ == "-") {
            name_ = "./-";
        }
        if (!name_.empty()) {
            if (names_.size() == names_.capacity()) {
                require(2 * std::max<std::size_t>(names_.capacity(), 1) * sizeof(std::string));
            }
            name_.shrink_to_fit();
            kept_ += heap_of(name_);
            names_.push_back(std::move(name_));
        }
        name_ = std::string();
    }

    std::vector<std::string> take() { return std::move(names_); }

private:
    std::size_t heap_of(const std::string& name) const { return name.capacity() > inside_ ? name.capacity() + 1 : 0; }

    // Throws the memory error unless `more` bytes fit beside what is held.
    void require(std::size_t more) const
    {
        const std::size_t held = kept_ + names_.capacity() * sizeof(std::string) + heap_of(name_);
        if (held > limit_ || more > limit_ - held) {
            throw_memory_error();
        }
    }

    const bool null_separated_;
    const std::size_t limit_;
    const std::size_t inside_ = std::string().capacity();  // what a string holds without a buffer
    std::vector<std::string> names_;
    std::string name_;
    std::size_t kept_ = 0;  // the characters of the names kept, beyond their strings
};

}  // namespace

std::vector<std::string> read_file_list(const ByteInput& input, bool null_separated, std::size_t memory_limit)
{
    const char separator = null_separated ? '\0' : '\n';
    Names names(null_separated, memory_limit);
    std::array<std::uint8_t, 65536> buffer{};
    for (std::size_t got = input(buffer.data(), buffer.size()); got > 0; got = input(buffer.data(), buffer.size())) {
        for (std::size_t i = 0; i < got; ++i) {
            const char c = static_cast<char>(buffer[i]);
            if (c == separator) {
                names.end_name();
            } else {
                names.add_byte(c);
            }
        }
    }
    names.end_name();
    return names.take();
}

std::vector<std::string> read_file_list(const std::string& name, std::istream& standard_input, bool null_separated,
                                        std::size_t memory_limit)
{
    if (name == "-") {
        return read_file_list(stream_input(standard_input), null_separated, memory_limit);
    }
    const InputFile file = open_input(name, InputSource::given);
    return read_file_list(descriptor_input(file.fd.get()), null_separated, memory_limit);
}

}  // namespace vospera::cli
