// The question for the altimetric interval, asked again for as long as the interval would give
// more than 254 levels.
#pragma once

#include "app/console.h"

#include <cstdint>

namespace isoline {

// Asks for the altimetric interval until one gives at most 254 levels (and is not 0). The
// default stays when the first answer is no integer or standard input has ended. Throws
// InputError when standard input ends while an interval is still needed.
std::int64_t ask_interval(Console& console, std::int64_t intervalo, std::int32_t val_minimo,
                          std::int32_t val_maximo);

} // namespace isoline
