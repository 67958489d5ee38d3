// Processors on Windows: those of the process's affinity mask.
#include "processors.h"

#include <windows.h>

namespace isoline {

int available_processors()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0) {
        int count = 0;
        // m & (m - 1) clears the lowest set bit, so the loop runs once for each processor: 1011
        // becomes 1010, 1000, then 0, a count of 3.
        for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) {
            ++count;
        }
        // A zero mask names no processor, so the system's count is used instead.
        if (count > 0) {
            return count;
        }
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

} // namespace isoline
