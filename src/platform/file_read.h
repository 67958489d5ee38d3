// Reading an open file at a given place, from any thread, without moving its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace isoline {

// True when the stream is a regular file, which can be read at any place.
[[nodiscard]] bool is_regular_file(std::FILE* file);

// The size of the file behind the stream now; -1 when the system cannot tell.
[[nodiscard]] long long file_size(std::FILE* file);

// Copies up to `size` bytes from `offset` of the file into `buffer`; fewer only at its end.
// Returns the bytes copied, or -1 on failure (errno tells why).
[[nodiscard]] long long read_file_at(std::FILE* file, std::uint64_t offset, char* buffer,
                                     std::size_t size);

// The files the process may have open at once (RLIMIT_NOFILE's soft limit; the C runtime's
// on Windows); 0 when the system sets no limit it can tell.
[[nodiscard]] std::uint64_t open_files_allowed();

} // namespace isoline
