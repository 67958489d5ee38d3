// Large blocks of memory on the system's huge pages, where it gives them: fewer page faults when
// a grid is first touched, and far fewer pages to unmap when it is freed.
#pragma once

#include <cstddef>

namespace isoline {

// Asks the system to back the whole pages inside [block, block + bytes) with huge pages; does
// nothing where the system has none to give or is not asked that way (a hint: no failure).
void advise_huge_pages(void* block, std::size_t bytes);

} // namespace isoline
