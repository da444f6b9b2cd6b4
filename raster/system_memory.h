// How much memory the process may use: the machine's, or less where its cgroup sets a limit.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace vospera {

// The memory the process may use: the smaller of the machine's physical memory and the limit of
// the cgroup it runs in (a container's); nothing where neither can be learnt.
std::optional<std::uint64_t> usable_memory_bytes();

// The memory limit of the cgroup that `membership` (the text of /proc/self/cgroup) names, under
// the cgroup file systems mounted at `root` (/sys/fs/cgroup): the smallest limit on the way from
// that cgroup up to the root, as memory.max says (cgroup v2) or, where there is no v2 limit,
// memory.limit_in_bytes (v1). Nothing where no limit is set.
std::optional<std::uint64_t> cgroup_memory_limit(std::istream& membership, const std::string& root);

}  // namespace vospera
