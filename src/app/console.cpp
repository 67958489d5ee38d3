// Console text and answers. The reads take characters one at a time from the stream and look
// ahead by one, so the rest of a line stays for the next read, as the prompts expect when the
// answers of a whole run stand on one line.
#include "app/console.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "platform/key_wait.h"

#include <istream>
#include <ostream>

namespace isoline {

void Console::print(std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', start)) {
        out_.write(text.data() + start, static_cast<std::streamsize>(at - start));
        out_.write("\r\n", 2);
        start = at + 1;
    }
    out_.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    out_.flush();
}

namespace {
bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }
} // namespace

void Console::skip_space()
{
    out_.flush();
    while (is_space(in_.peek())) {
        in_.get();
    }
}

std::optional<std::string> Console::read_word()
{
    skip_space();
    std::string word;
    for (int c = in_.peek(); c != std::char_traits<char>::eof() && !is_space(c); c = in_.peek()) {
        word.push_back(static_cast<char>(in_.get()));
    }
    if (word.empty()) {
        return std::nullopt;
    }
    return word;
}

ReadStatus Console::reject(std::string taken)
{
    for (int c = in_.peek(); c != std::char_traits<char>::eof() && !is_space(c); c = in_.peek()) {
        taken.push_back(static_cast<char>(in_.get()));
    }
    rejected_ = std::move(taken);
    return ReadStatus::not_an_item;
}

void Console::warn(std::string_view text)
{
    out_.flush();
    err_ << "isoline_gridmaker: " << printable(text) << '\n';
    err_.flush();
}

void Console::take_digits(std::string& text)
{
    while (is_digit(in_.peek())) {
        text.push_back(static_cast<char>(in_.get()));
    }
}

bool Console::start_number(std::string& text)
{
    skip_space();
    if (in_.peek() == std::char_traits<char>::eof()) {
        return false;
    }
    if (in_.peek() == '+' || in_.peek() == '-') {
        text.push_back(static_cast<char>(in_.get()));
    }
    return true;
}

ReadStatus Console::read_int(std::int32_t& value)
{
    std::string text;
    if (!start_number(text)) {
        return ReadStatus::end_of_input;
    }
    take_digits(text);
    if (text.empty() || text == "+" || text == "-") {
        return reject(text);
    }
    const auto parsed = parse_int32(text);
    if (!parsed) {
        return reject(text); // beyond 32 bits
    }
    value = *parsed;
    return ReadStatus::ok;
}

ReadStatus Console::read_real(double& value)
{
    // The longest prefix of: sign? (digits (. digits?)? | . digits) (e sign? digits)?
    std::string text;
    if (!start_number(text)) {
        return ReadStatus::end_of_input;
    }
    const std::size_t mantissa_start = text.size();
    take_digits(text);
    bool has_digits = text.size() > mantissa_start;
    if (in_.peek() == '.') {
        text.push_back(static_cast<char>(in_.get()));
        const std::size_t before = text.size();
        take_digits(text);
        has_digits = has_digits || text.size() > before;
    }
    if (!has_digits) {
        return reject(text);
    }
    if (in_.peek() == 'e' || in_.peek() == 'E') {
        // With one character of look-ahead an exponent letter (and its sign) is taken before
        // it is known whether digits follow; without digits the number ends before them.
        std::string exponent(1, static_cast<char>(in_.get()));
        if (in_.peek() == '+' || in_.peek() == '-') {
            exponent.push_back(static_cast<char>(in_.get()));
        }
        if (is_digit(in_.peek())) {
            text += exponent;
            take_digits(text);
        }
    }
    const auto parsed = parse_real(text);
    if (!parsed) {
        return reject(text); // beyond the range of a double
    }
    value = *parsed;
    return ReadStatus::ok;
}

void Console::wait_key()
{
    out_.flush();
    key_wait();
}

} // namespace isoline
