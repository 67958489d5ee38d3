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
    return "\"" + printable(text.substr(0, limit)) + (text.size() > limit ? "\"..." : "\"");
}

std::string printable(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Control bytes would garble the terminal and split the line: show them as a code.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string system_reason(int error_number)
{
    return error_number != 0 ? std::strerror(error_number) : "unknown error";
}

} // namespace isoline
