// printf-style formatting into a std::string, for every text the program writes.
#pragma once

#include "platform/compiler.h"

#include <cstdint>
#include <string>

namespace isoline {

// printf into a std::string, in the C locale's number forms.
[[nodiscard]] std::string format(const char* fmt, ...) ISOLINE_PRINTF_FORMAT(1, 2);

// A size for a message, in the unit that shows it: "1000 bytes", "20 KiB", "768 MiB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

} // namespace isoline
