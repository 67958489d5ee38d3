// How much memory the process may use: the smallest of the machine's physical memory, the
// memory limit of the process's control group (cgroup v2 memory.max, v1 memory.limit_in_bytes)
// and its resource limits on address space and data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace isoline {

struct MemoryLimit {
    std::uint64_t bytes = UINT64_MAX; // UINT64_MAX: nothing known limits it
    std::string name;                 // which limit it is, for messages
    // The limit counts address space reserved, not only memory used (RLIMIT_AS, RLIMIT_DATA):
    // each thread's heap reserves tens of MiB of it beyond what it holds.
    bool address_space = false;
};

// The limit that applies to this process now.
[[nodiscard]] MemoryLimit effective_memory_limit();

// Reads a whole small file of the system; nullopt when it cannot be read.
using SystemFileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The cgroup memory limit of the process, from /proc/self/cgroup and /proc/self/mountinfo and
// the limit files they lead to, all read through `read`: the smallest limit of the process's
// group and of the groups above it. nullopt when there is none.
[[nodiscard]] std::optional<MemoryLimit> cgroup_memory_limit(const SystemFileReader& read);

// The value of a memory.max or memory.limit_in_bytes file: nullopt for "max", for a value
// that means no limit, and for anything unreadable.
[[nodiscard]] std::optional<std::uint64_t> parse_cgroup_limit(std::string_view text);

} // namespace isoline
