// Huge pages on POSIX systems: madvise(MADV_HUGEPAGE) where the system has it (Linux's
// transparent huge pages when they are given on request).
#include "huge_pages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace isoline {

void advise_huge_pages(void* block, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || block == nullptr) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end > first) {
        // A hint: where it is refused, the block keeps its small pages.
        static_cast<void>(
            madvise(static_cast<char*>(block) + (first - start), end - first, MADV_HUGEPAGE));
    }
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

} // namespace isoline
