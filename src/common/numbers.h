// Number rules shared by the whole program: truncation toward zero, and the locale-free
// parsing of the integer and real forms that the contour file and the answers use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isoline {

// The integer part of x, truncated toward zero. x must lie strictly between -2^31 - 1 and 2^31.
[[nodiscard]] inline std::int32_t integer_part(double x) { return static_cast<std::int32_t>(x); }

// True where integer_part(x) is defined.
[[nodiscard]] inline bool fits_int32(double x) { return x > -2147483649.0 && x < 2147483648.0; }

// The integer part of x, held to the 32-bit range: a value beyond it gives the nearest bound.
[[nodiscard]] inline std::int32_t saturated_integer_part(double x)
{
    if (x >= 2147483647.0) {
        return INT32_MAX;
    }
    if (x <= -2147483648.0) {
        return INT32_MIN;
    }
    return integer_part(x);
}

// sign? digits, the whole text; nullopt when it is not that form or lies beyond 32 bits.
[[nodiscard]] std::optional<std::int32_t> parse_int32(std::string_view text);

// True when the whole text is sign? (digits (. digits?)? | . digits) ([eE] sign? digits)?
[[nodiscard]] bool is_real_form(std::string_view text);

// The correctly rounded double of a text of the real form; nullopt when it overflows a double.
// A value too small for a double gives the nearest one, as strtod gives it.
[[nodiscard]] std::optional<double> parse_real(std::string_view text);

// The shortest text that reads back as x, for messages.
[[nodiscard]] std::string shortest(double x);

} // namespace isoline
