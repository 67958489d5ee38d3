// printf-style formatting into a std::string, for every text the program writes.
#pragma once

#include "platform/compiler.h"

#include <string>

namespace isoline {

// printf into a std::string, in the C locale's number forms.
[[nodiscard]] std::string format(const char* fmt, ...) ISOLINE_PRINTF_FORMAT(1, 2);

} // namespace isoline
