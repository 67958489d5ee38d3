// What differs between compilers: the printf-format check of a function's arguments, and
// loading eight bytes as a little-endian number.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__MINGW32__) || defined(__MINGW64__)
// MinGW's own printf understands %zu and %lld; its format check must be told so.
#define ISOLINE_PRINTF_FORMAT(format_index, first_argument)                                        \
    __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#elif defined(__GNUC__) || defined(__clang__)
#define ISOLINE_PRINTF_FORMAT(format_index, first_argument)                                        \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define ISOLINE_PRINTF_FORMAT(format_index, first_argument)
#endif

namespace isoline {

// Eight bytes at p as one number, the first byte in the lowest position, on any machine.
inline std::uint64_t load_le64(const char* p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int byte = 0; byte < 8; ++byte) {
            swapped = (swapped << 8) | ((v >> (8 * byte)) & 0xFF);
        }
        v = swapped;
    }
    return v;
}

} // namespace isoline
