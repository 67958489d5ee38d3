// Large blocks of memory on the system's huge pages, where it gives them: fewer page faults when
// a grid is first touched, and far fewer pages to unmap when it is freed; and parts of a block
// whose bytes are done with given back before the block is freed.
#pragma once

#include <cstddef>

namespace isoline {

// Asks the system to back the whole pages inside [block, block + bytes) with huge pages; does
// nothing where the system has none to give or is not asked that way (a hint: no failure).
void advise_huge_pages(void* block, std::size_t bytes);

// What discard_pages() gives back: whole aligned pieces of this size, a huge page (so that none is
// split) and a multiple of the small pages.
inline constexpr std::size_t discard_piece = std::size_t{2} << 20;

// Gives the system back the memory of the whole pieces of discard_piece bytes inside
// [block, block + bytes), a part of a block whose bytes are read no more: the addresses stay
// the block's, and read as zero if touched again. Does nothing where the system cannot be told
// so (a hint: no failure).
void discard_pages(void* block, std::size_t bytes);

// Gives the system back the free memory the heap keeps for later blocks, after a phase that freed
// many blocks of every size while the program goes on with its large ones. Does nothing where the
// heap cannot be asked (a hint: no failure).
void release_free_heap();

} // namespace isoline
