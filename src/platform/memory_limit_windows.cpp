// The memory limit on Windows: the physical memory that GlobalMemoryStatusEx reports. Job
// objects may limit a process further; the run then fails at allocation with its own message.
#include "memory_limit.h"

#include <windows.h>

namespace isoline {

MemoryLimit effective_memory_limit()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) != 0 && status.ullTotalPhys > 0) {
        return {static_cast<std::uint64_t>(status.ullTotalPhys), "this machine's memory"};
    }
    return {UINT64_MAX, "no known limit"};
}

} // namespace isoline
