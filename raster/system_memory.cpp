// The memory the process may use, from the machine and from its cgroup.
#include "system_memory.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <vector>

namespace vospera {

namespace {

// A limit file's number; nothing for "max", an unreadable file or anything else. v1 writes "no
// limit" as a number near 2^63, larger than any machine's memory, which the caller's minimum drops.
std::optional<std::uint64_t> read_limit(const std::string& file)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The smallest limit in `file_name` in the folder `root` + `path` and each folder above it, up to
// `root`.
std::optional<std::uint64_t> smallest_on_the_way_up(const std::string& root, std::string path,
                                                    const std::string& file_name)
{
    std::optional<std::uint64_t> smallest;
    for (;;) {
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        if (const std::optional<std::uint64_t> limit = read_limit(root + path + "/" + file_name)) {
            smallest = smallest ? std::min(*smallest, *limit) : *limit;
        }
        if (path.empty()) {
            return smallest;
        }
        path.resize(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    }
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::istream& membership, const std::string& root)
{
    // Lines "ID:CONTROLLERS:PATH": "0::PATH" for v2, the memory controller among v1's lists.
    std::optional<std::string> unified;
    std::optional<std::string> memory_v1;
    std::string line;
    while (std::getline(membership, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            unified = path;
        }
        for (std::size_t at = 0; at <= controllers.size();) {
            const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
            if (controllers.compare(at, comma - at, "memory") == 0) {
                memory_v1 = path;
            }
            at = comma + 1;
        }
    }
    std::optional<std::uint64_t> limit;
    if (unified) {
        limit = smallest_on_the_way_up(root, *unified, "memory.max");
    }
    if (!limit && memory_v1) {
        limit = smallest_on_the_way_up(root + "/memory", *memory_v1, "memory.limit_in_bytes");
    }
    return limit;
}

std::optional<std::uint64_t> usable_memory_bytes()
{
    std::optional<std::uint64_t> bytes;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    std::ifstream membership("/proc/self/cgroup");
    if (const std::optional<std::uint64_t> limit = cgroup_memory_limit(membership, "/sys/fs/cgroup")) {
        bytes = bytes ? std::min(*bytes, *limit) : *limit;
    }
    return bytes;
}

}  // namespace vospera
