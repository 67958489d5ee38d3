// A console over in-memory streams: the answers it reads, and what it shows and warns.
#pragma once

#include "app/console.h"

#include <sstream>
#include <string>
#include <utility>

namespace isoline::test_support {

struct ConsoleCapture {
    explicit ConsoleCapture(std::string input = "") : in(std::move(input)) {}
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Console console{in, out, err};
};

} // namespace isoline::test_support
