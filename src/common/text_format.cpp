// printf-style formatting into a std::string.
#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace isoline {

std::string format(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    // Measuring uses up args, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // An empty result and a formatting error (negative size) both give an empty string.
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        // The + 1 makes room for the terminating null; without it the last character would be cut.
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t kib = 1024;
    if (bytes < kib) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    const auto size = static_cast<double>(bytes);
    if (bytes < kib * kib) {
        return format("%.0f KiB", size / 1024.0);
    }
    // Gibibytes stay in MiB: 5 GiB shows as "5120 MiB".
    if (bytes < kib * kib * kib * kib) {
        return format("%.0f MiB", size / 1048576.0);
    }
    return format("%.0f TiB", size / 1099511627776.0);
}

} // namespace isoline
