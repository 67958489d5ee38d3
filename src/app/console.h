// The console of the dialogue: text out with every line feed sent as CR LF and shown at once,
// answers read item by item from standard input, and the key wait.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace isoline {

enum class ReadStatus {
    ok,           // an item was read and stored
    not_an_item,  // the input does not begin with an item of that kind: its word is dropped
    end_of_input, // standard input ended before anything but white space
};

class Console {
public:
    Console(std::istream& in, std::ostream& out, std::ostream& err) : in_(in), out_(out), err_(err)
    {
    }

    // Writes the text, each '\n' as CR LF, and flushes it.
    void print(std::string_view text);

    // Writes one line "isoline_gridmaker: <text>" to the error stream.
    void warn(std::string_view text);

    // Each read first skips white space (blanks, tabs, line ends). Like the "%s", "%d" and
    // "%lf" reads: the longest item of its kind is taken and whatever follows stays unread.
    // When the input does not begin with a number, the whole word (up to white space) is taken
    // out of the input, so that the next read does not meet it again; rejected() tells it.
    std::optional<std::string> read_word();
    ReadStatus read_int(std::int32_t& value);
    ReadStatus read_real(double& value);
    [[nodiscard]] const std::string& rejected() const { return rejected_; }

    // Flushes the output, then waits for one key press on the terminal (see key_wait.h).
    void wait_key();

private:
    void skip_space();
    // Skips white space and takes a sign if one stands there; false at the end of the input.
    bool start_number(std::string& text);
    void take_digits(std::string& text);
    ReadStatus reject(std::string taken);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    std::string rejected_;
};

} // namespace isoline
