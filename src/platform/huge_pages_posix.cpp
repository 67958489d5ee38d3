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

namespace {

// Gives `advice` for the whole units of `unit` bytes (a multiple of the page) inside
// [block, block + bytes). A hint: where it is refused, the pages stay as they are.
[[maybe_unused]] void advise_inside(void* block, std::size_t bytes, std::uintptr_t unit, int advice)
{
    if (block == nullptr || unit == 0) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + unit - 1) / unit * unit;
    const std::uintptr_t end = (start + bytes) / unit * unit;
    if (end > first) {
        static_cast<void>(
            madvise(static_cast<char*>(block) + (first - start), end - first, advice));
    }
}

} // namespace

void advise_huge_pages(void* block, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size > 0) {
        advise_inside(block, bytes, static_cast<std::uintptr_t>(page_size), MADV_HUGEPAGE);
    }
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

void discard_pages(void* block, std::size_t bytes)
{
#ifdef MADV_DONTNEED
    advise_inside(block, bytes, discard_piece, MADV_DONTNEED);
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
