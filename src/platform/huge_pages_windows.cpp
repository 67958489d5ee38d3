// Huge pages on Windows: large pages need a privilege and an allocation of their own, so a block
// from the C runtime keeps its pages, and keeps them all until it is freed (its pages can be
// given back only as a whole).
#include "huge_pages.h"

namespace isoline {

void advise_huge_pages(void* /*block*/, std::size_t /*bytes*/) {}

void discard_pages(void* /*block*/, std::size_t /*bytes*/) {}

void release_free_heap() {}

} // namespace isoline
