// Huge pages on Windows: large pages need a privilege and an allocation of their own, so a block
// from the C runtime keeps its pages.
#include "huge_pages.h"

namespace isoline {

void advise_huge_pages(void* /*block*/, std::size_t /*bytes*/) {}

} // namespace isoline
