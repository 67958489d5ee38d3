// The key wait on the Windows console: _getch reads one key without echo and without Enter.
#include "key_wait.h"

#include <conio.h>

namespace isoline {

void wait_for_key()
{
    // _getch returns 0 or 0xE0 first for keys that yield no character of their own.
    const int c = _getch();
    if (c == 0 || c == 0xE0) {
        _getch();
    }
}

} // namespace isoline
