// Processors on POSIX systems: the process's CPU affinity where Linux gives one, else the
// processors online.
#include "processors.h"

#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

namespace isoline {

int available_processors()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

} // namespace isoline
