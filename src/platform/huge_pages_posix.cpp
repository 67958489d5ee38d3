// Huge pages on POSIX systems: madvise(MADV_HUGEPAGE) where the system has it (Linux's
// transparent huge pages when they are given on request); pages given back with
// madvise(MADV_DONTNEED); the heap's free memory with malloc_trim where the C library has it.
#include "huge_pages.h"

#include <cstdint>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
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

void discard_pages(void* block, std::size_t bytes)
{
#ifdef MADV_DONTNEED
    if (block == nullptr) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + discard_piece - 1) / discard_piece * discard_piece;
    const std::uintptr_t end = (start + bytes) / discard_piece * discard_piece;
    if (end > first) {
        // Where it is refused, the pages stay as they are until the block is freed.
        static_cast<void>(
            madvise(static_cast<char*>(block) + (first - start), end - first, MADV_DONTNEED));
    }
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

void release_free_heap()
{
#if defined(__GLIBC__)
    static_cast<void>(malloc_trim(0));
#endif
}

} // namespace isoline
