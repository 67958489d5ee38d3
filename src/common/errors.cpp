// Messages of the two error kinds.
#include "common/errors.h"

#include <cstring>

namespace isoline {

InputError::InputError(std::string_view path, long line, std::string_view what)
    : std::runtime_error(std::string(path) + ":" + std::to_string(line) + ": " + std::string(what))
{
}

std::string quote_text(std::string_view text)
{
    constexpr std::size_t limit = 40;
    std::string quoted = "\"";
    for (const char c : text.substr(0, limit)) {
        // Control bytes would garble the terminal: show them as a code.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            quoted += "\\x";
            quoted += hex[byte >> 4];
            quoted += hex[byte & 15];
        } else {
            quoted += c;
        }
    }
    quoted += text.size() > limit ? "\"..." : "\"";
    return quoted;
}

std::string system_reason(int error_number)
{
    return error_number != 0 ? std::strerror(error_number) : "unknown error";
}

} // namespace isoline
