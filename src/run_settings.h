// What the environment may set for a run: the number of threads. Without the variable the run
// takes every processor the process may use; the outputs are the same at any setting.
#pragma once

#include <optional>
#include <string>

namespace isoline {

// The threads of a run: ISOLINE_THREADS when set (a positive number; 1 gives a run on one
// thread), else the processors the process may use. Throws InputError for a value that is not a
// positive number.
[[nodiscard]] int run_threads();
[[nodiscard]] int run_threads(const std::optional<std::string>& setting, int processors);

} // namespace isoline
