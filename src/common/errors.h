// The two kinds of error a run can end with. Both carry one finished line of text;
// main prefixes it with the program name, writes it to standard error and exits with 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace isoline {

// Something wrong in what the user gave: the contour file or an answer.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& what) : std::runtime_error(what) {}
    // "<path>:<line>: <what>"
    InputError(std::string_view path, long line, std::string_view what);
};

// Something the machine refused: creating, writing or closing a file, memory.
class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& what) : std::runtime_error(what) {}
};

// Quotes a piece of offending text for a message, cut to about 40 characters.
std::string quote_text(std::string_view text);

// The text with every control byte shown as a code (\x0a), so that a message stays one line
// whatever paths and texts it holds. Every message goes through it on its way out.
std::string printable(std::string_view text);

// The system's reason for the last failed call, as strerror gives it.
std::string system_reason(int error_number);

} // namespace isoline
