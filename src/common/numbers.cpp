// Locale-free number parsing: std::from_chars does the correctly rounded conversion, after the
// text has been checked against the program's own grammar (no inf, nan, hexadecimal or comma).
#include "common/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace isoline {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes an optional sign off the front of text; true when it was a minus.
bool take_sign(std::string_view& text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    return negative;
}

std::size_t skip_digits(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    return at;
}
} // namespace

std::optional<std::int32_t> parse_int32(std::string_view text)
{
    const bool negative = take_sign(text);
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!is_digit(text[at])) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > 2147483648LL) {
            return std::nullopt;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool is_real_form(std::string_view text)
{
    take_sign(text);
    std::size_t at = 0;
    const std::size_t int_end = skip_digits(text, at);
    bool digits = int_end > at;
    at = int_end;
    if (at < text.size() && text[at] == '.') {
        const std::size_t frac_end = skip_digits(text, at + 1);
        digits = digits || frac_end > at + 1;
        at = frac_end;
    }
    if (!digits) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        const std::size_t exp_end = skip_digits(text, at);
        if (exp_end == at) {
            return false;
        }
        at = exp_end;
    }
    return at == text.size();
}

std::optional<double> parse_real(std::string_view text)
{
    std::string_view body = text;
    const bool negative = take_sign(body);
    double value = 0.0;
    const auto result =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports both overflow and underflow; strtod tells them apart and gives
        // the rounded value of an underflow. The text is plain digits here, so the locale's
        // decimal point is the only thing strtod could read differently: the program never
        // changes it from the C locale.
        const std::string copy(body);
        value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(value)) {
            return std::nullopt;
        }
    } else if (result.ec != std::errc{} || result.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string shortest(double x)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x);
    return std::string(buffer.data(), result.ptr);
}

} // namespace isoline
