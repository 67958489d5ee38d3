// The memory limit on POSIX systems: physical memory from sysconf, the cgroup limit from the
// files under /proc and the cgroup mount, and RLIMIT_AS / RLIMIT_DATA.
#include "memory_limit.h"

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace isoline {

namespace {

std::optional<std::string> read_system_file(const std::string& path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    // The files asked for are small; a bound keeps a strange one from growing memory.
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0 && text.size() < (1u << 22)) {
        text.append(buffer, n);
    }
    return text;
}

void take_smaller(MemoryLimit& limit, std::uint64_t bytes, std::string name,
                  bool address_space = false)
{
    if (bytes < limit.bytes) {
        limit = MemoryLimit{bytes, std::move(name), address_space};
    }
}

void take_rlimit(MemoryLimit& limit, int resource, const char* name)
{
    rlimit value{};
    if (getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY) {
        take_smaller(limit, static_cast<std::uint64_t>(value.rlim_cur), name, true);
    }
}

} // namespace

MemoryLimit effective_memory_limit()
{
    MemoryLimit limit{UINT64_MAX, "no known limit"};
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        take_smaller(limit,
                     static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size),
                     "this machine's memory");
    }
#endif
    if (const auto cgroup = cgroup_memory_limit(read_system_file)) {
        take_smaller(limit, cgroup->bytes, cgroup->name);
    }
    take_rlimit(limit, RLIMIT_AS, "the process's address-space limit (RLIMIT_AS)");
#if defined(RLIMIT_DATA)
    take_rlimit(limit, RLIMIT_DATA, "the process's data limit (RLIMIT_DATA)");
#endif
    return limit;
}

} // namespace isoline
