// The memory limit of the process: the cgroup limit found through /proc and the cgroup mount,
// here read from fixture trees that stand for the system's files, and the smallest limit wins.
#include "platform/memory_limit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace isoline {
namespace {

// The system's files as a fixture tree holds them: "/proc/self/cgroup" is read from
// <root>/proc/self/cgroup.
SystemFileReader fixture_reader(const std::string& name)
{
    const std::string root = std::string(ISOLINE_TEST_FIXTURES) + "/cgroup/" + name;
    return [root](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(root + path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
}

TEST(CgroupMemoryLimit, FoundForEachLayoutOfTheSystemsFiles)
{
    struct Case {
        const char* tree;
        std::optional<std::uint64_t> bytes;
        const char* file; // the limit file named in the message
    };
    const std::vector<Case> cases = {
        {"v2_container", 2147483648, "/sys/fs/cgroup/memory.max"},
        // The tightest of the group's own "max" and the limits of the groups above it.
        {"v2_nested", 4294967296, "/sys/fs/cgroup/user.slice/user-1000.slice/memory.max"},
        {"v2_unlimited", std::nullopt, ""},
        // The v1 memory hierarchy mounted from the group's own folder.
        {"v1", 536870912, "/sys/fs/cgroup/memory/memory.limit_in_bytes"},
        {"v1_unlimited", std::nullopt, ""},
        {"v2_escaped", 1073741824, "/run/my groups/job/memory.max"},
        {"no_such_tree", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        const auto limit = cgroup_memory_limit(fixture_reader(c.tree));
        ASSERT_EQ(limit.has_value(), c.bytes.has_value());
        if (limit) {
            EXPECT_EQ(limit->bytes, *c.bytes);
            EXPECT_EQ(limit->name, std::string("the cgroup memory limit (") + c.file + ")");
        }
    }
}

TEST(CgroupMemoryLimit, LimitFileValues)
{
    EXPECT_EQ(parse_cgroup_limit("1073741824\n"), 1073741824U);
    EXPECT_EQ(parse_cgroup_limit("0\n"), 0U);
    EXPECT_EQ(parse_cgroup_limit("max\n"), std::nullopt);
    EXPECT_EQ(parse_cgroup_limit("9223372036854771712\n"), std::nullopt); // v1's "no limit"
    EXPECT_EQ(parse_cgroup_limit(""), std::nullopt);
    EXPECT_EQ(parse_cgroup_limit("12abc"), std::nullopt);
}

} // namespace
} // namespace isoline
