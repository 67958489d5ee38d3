// The key wait that the program's waits go through: the terminal's own, or one a test puts in
// place of it.
#include "key_wait.h"

namespace isoline {

namespace {
KeyWaitFn current_key_wait = nullptr;
} // namespace

void key_wait()
{
    if (current_key_wait != nullptr) {
        current_key_wait();
    } else {
        wait_for_key();
    }
}

KeyWaitFn set_key_wait(KeyWaitFn fn)
{
    KeyWaitFn previous = current_key_wait;
    current_key_wait = fn;
    return previous;
}

} // namespace isoline
