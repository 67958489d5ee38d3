// What the environment may set for a run: the number of threads and the memory budget. Without
// the variables the run takes every processor the process may use and the memory it may use, less
// a margin; the outputs are the same at any setting.
#pragma once

#include "platform/memory_limit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isoline {

// The threads of a run: ISOLINE_THREADS when set (a positive number; 1 gives a run on one
// thread), else the processors the process may use. Throws InputError for a value that is not a
// positive number.
[[nodiscard]] int run_threads();
[[nodiscard]] int run_threads(const std::optional<std::string>& setting, int processors);

// The memory a run may take for everything it allocates: ISOLINE_MEMORY when set (a number of
// bytes, or of KiB, MiB, GiB or TiB with K, M, G or T after it: 512M, 8G), else the limit that
// applies to the process less a margin for what the run cannot count (the program itself, the
// threads' stacks). Throws InputError for a value that is not of that form.
[[nodiscard]] MemoryLimit run_memory(int threads);
// A memory size of that form (512M, 8G, 1000000); nullopt when it is not one or is 0.
[[nodiscard]] std::optional<std::uint64_t> parse_memory_size(std::string_view text);
[[nodiscard]] MemoryLimit run_memory(const std::optional<std::string>& setting,
                                     const MemoryLimit& limit, int threads);

// Bands of this many rows for a run that would fit in memory too (ISOLINE_BAND_ROWS): a hook for
// the tests, which compare the runs in bands with those in memory on small rasters.
[[nodiscard]] std::optional<std::int32_t> forced_band_rows();

} // namespace isoline
