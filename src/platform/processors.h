// How many processors the program may run on.
#pragma once

namespace isoline {

// The processors this process may use (its affinity where the system has one), at least 1.
[[nodiscard]] int available_processors();

} // namespace isoline
