// The memory the process may use: a cgroup's limit, read from a folder laid out as
// /sys/fs/cgroup is, for both cgroup versions.
#include "system_memory.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace vospera {
namespace {

// One case: the text read as /proc/self/cgroup, the files made under a fresh root, and the limit
// expected, where nullopt means none was found.
struct CgroupCase {
    const char* what;
    const char* membership;                     // /proc/self/cgroup
    std::map<std::string, std::string> files;  // under the cgroup root
    std::optional<std::uint64_t> limit;
};

// A v2 "max" at any level is passed over and the smallest number from the process's cgroup up to
// the root wins; a v1 memory line is used even beside an empty "0::/" line, and v1's unlimited
// value comes back as a plain number.
TEST(CgroupMemoryLimit, TheSmallestLimitFromTheProcessCgroupUp)
{
    const CgroupCase cases[] = {
        {"v2, a parent's limit applies below it", "0::/machine/box\n",
         {{"machine/box/memory.max", "max\n"}, {"machine/memory.max", "2147483648\n"}}, 2147483648u},
        {"v2, its own limit is the smaller", "0::/machine/box\n",
         {{"machine/box/memory.max", "1000\n"}, {"machine/memory.max", "2000\n"}}, 1000u},
        {"v2, a container's namespace root", "0::/\n", {{"memory.max", "3000\n"}}, 3000u},
        {"v2, no limit anywhere", "0::/user.slice/session\n",
         {{"user.slice/session/memory.max", "max\n"}, {"user.slice/memory.max", "max\n"}}, std::nullopt},
        {"v1 beside an empty v2 hierarchy", "5:memory:/docker/abc\n0::/\n",
         {{"memory/docker/abc/memory.limit_in_bytes", "4000\n"}, {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         4000u},
        {"v1, memory among other controllers", "3:cpu,memory,pids:/g\n",
         {{"memory/g/memory.limit_in_bytes", "5000\n"}}, 5000u},
        {"v1, unlimited", "4:memory:/\n", {{"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         9223372036854771712u},
        {"a malformed limit is none", "0::/a\n", {{"a/memory.max", "12ab\n"}}, std::nullopt},
        {"no cgroup at all", "", {}, std::nullopt},
    };
    for (const CgroupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // mkdtemp rewrites the trailing XXXXXX in place, so the string must be writable and holds
        // the made folder afterwards; a new folder per case keeps each case from seeing another's
        // files.
        std::string root = (std::filesystem::temp_directory_path() / "vospera-cgroup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(root.data()), nullptr);
        for (const auto& [name, text] : c.files) {
            const std::filesystem::path file = std::filesystem::path(root) / name;
            // Names carry subfolders such as "machine/box", which must exist before the file is
            // opened.
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the limit is read.
            std::ofstream(file) << text;
        }
        std::istringstream membership(c.membership);
        // The temporary folder stands where /sys/fs/cgroup would be.
        EXPECT_EQ(cgroup_memory_limit(membership, root), c.limit);
        std::filesystem::remove_all(root);
    }
}

// The process's own: never more than the machine has.
TEST(CgroupMemoryLimit, UsableMemoryIsKnownAndAtMostTheMachines)
{
    const std::optional<std::uint64_t> usable = usable_memory_bytes();
    ASSERT_TRUE(usable.has_value());
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    EXPECT_GT(*usable, 0u);
    // Both factors are widened before multiplying so the product of two longs cannot overflow.
    EXPECT_LE(*usable, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size));
}

}  // namespace
}  // namespace vospera
