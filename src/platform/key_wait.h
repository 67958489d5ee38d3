// The key wait: one key press from the console keyboard itself, not from standard input,
// without echo and without Enter. Where no console can be opened it returns at once.
#pragma once

namespace isoline {

using KeyWaitFn = void (*)();

// Waits for one key press on the controlling terminal (or the Windows console).
void wait_for_key();

// What the program's key waits call: wait_for_key unless a test put something else in place.
void key_wait();
// Replaces the key wait (null puts wait_for_key back). Returns the one that was in place.
KeyWaitFn set_key_wait(KeyWaitFn fn);

} // namespace isoline
