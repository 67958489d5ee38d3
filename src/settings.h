// The settings of a run, which the environment may give: the number of threads, the memory
// budget, bands of a fixed height, and the folder for the spill files. A program reads them once,
// with settings_from_environment(), and hands the value to every run; nothing else reads the
// environment. Without the variables a run takes every processor the process may use and the
// memory it may use, less a margin; the outputs are the same at any setting.
#pragma once

#include "platform/memory_limit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace isoline {

struct Settings {
    // Threads of the run; 0: every processor the process may use.
    int threads = 0;
    // The memory the run may take for everything it allocates; absent: the limit that applies to
    // the process, less a margin (see run_memory).
    std::optional<MemoryLimit> memory{};
    // Bands of this many rows for a raster that would fit in memory too: a hook for the tests,
    // which compare the runs in bands with those in memory on small rasters.
    std::optional<std::int32_t> band_rows{};
    // The folder in which a run in bands makes its private folder of spill files; empty: the
    // system's temporary folder.
    std::string spill_parent{};
};

// The settings of ISOLINE_THREADS, ISOLINE_MEMORY, ISOLINE_BAND_ROWS and TMPDIR, with every
// value resolved (threads counted, the budget worked out, the spill folder named). Throws
// InputError for a value that is not of its variable's form, naming the variable.
[[nodiscard]] Settings settings_from_environment();

// The settings with what they leave open resolved as the machine allows: the threads, the
// budget, the spill folder. Settings that are resolved already come back as they are.
[[nodiscard]] Settings resolved(Settings settings);

// The rules for each variable, given its text (absent when the variable is not set).
//
// Every number of these variables is decimal digits, a + before them allowed.
//
// ISOLINE_THREADS: a positive number (1 gives a run on one thread), at most 4 threads a processor
// and 256; unset, the processors the process may use.
[[nodiscard]] int run_threads(const std::optional<std::string>& setting, int processors);
// ISOLINE_MEMORY: a number of bytes, or of KiB, MiB, GiB or TiB with K, M, G or T after it (512M,
// 8G); unset, `limit` less a margin for what the run cannot count (the program itself, the
// threads' stacks).
[[nodiscard]] MemoryLimit run_memory(const std::optional<std::string>& setting,
                                     const MemoryLimit& limit, int threads);
// ISOLINE_BAND_ROWS: a positive number of rows.
[[nodiscard]] std::optional<std::int32_t> band_rows(const std::optional<std::string>& setting);
// TMPDIR: a folder, even one that does not exist (a run in bands then says so); unset or empty,
// the system's temporary folder, or the current folder when there is none.
[[nodiscard]] std::string spill_parent(const std::optional<std::string>& setting);

} // namespace isoline
