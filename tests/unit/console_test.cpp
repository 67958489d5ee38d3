// The console: CR LF output, and the word, integer and real reads of the answers, which take one
// item each and leave the rest of the line for the next read.
#include "app/console.h"

#include "platform/key_wait.h"

#include "scratch_folder.h"

#include "console_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace isoline {
namespace {

using test_support::ConsoleCapture;

// ConsoleCapture stands in for the three standard streams, so the tests can feed input and look at
// the exact bytes written. The read tests are a table: run_step performs one Step on the console
// and checks its result, and the steps of a case share one console, so each read starts where the
// one before it stopped. What remains in the input afterwards is compared as well, which catches a
// read that takes too much. The key wait is replaced by a counting function, so no test waits for
// a real key.
TEST(ConsolePrint, LineFeedsBecomeCrLfALoneCrStays)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // A CR is added before each line feed without a look at what precedes it, so "a\r\nb" gains a
    // second CR. The progress line's lone CR must pass unchanged, since it returns to the start of
    // the line.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain", "plain"},
        {"\n", "\r\n"},
        {"\n\n Treatment \n", "\r\n\r\n Treatment \r\n"},
        {"\tline 200        \r       ", "\tline 200        \r       "},
        {"a\r\nb", "a\r\r\nb"},
        {"end\n", "end\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        ConsoleCapture io;
        io.console.print(c.text);
        EXPECT_EQ(io.out.str(), c.expected);
        EXPECT_EQ(io.err.str(), "");
    }
}

TEST(ConsolePrint, WarnWritesOneLineToTheErrorStream)
{
    ConsoleCapture io;
    io.console.warn("the pixel size must be a positive number");
    EXPECT_EQ(io.out.str(), "");
    EXPECT_EQ(io.err.str(), "isoline_gridmaker: the pixel size must be a positive number\n");

    // Control bytes of a path (a TMPDIR with a line feed, a tab) are shown, not sent.
    ConsoleCapture path;
    // Each control byte becomes a backslash, an x and two hex digits: the line feed before "b"
    // gives \x0a, then b. The message therefore stays on one line whatever the path holds.
    path.console.warn(std::string("cannot create /tmp/a\nb\tc\x7f\x01: no room"));
    EXPECT_EQ(path.err.str(),
              "isoline_gridmaker: cannot create /tmp/a\\x0ab\\x09c\\x7f\\x01: no room\n");
}

// One read and what it should give: a word, an integer, a real, a rejection or the end.
struct Word {
    std::string value;
};
struct Int {
    std::int32_t value;
};
struct Real {
    double value;
};
// Stands for a read that fails on a word: the text is the whole word, which the console drops and
// then reports through rejected().
struct Rejected {
    char kind; // 'i' for an integer read, 'r' for a real read
    std::string text;
};
struct End {
    char kind; // 'w', 'i' or 'r'
};
using Step = std::variant<Word, Int, Real, Rejected, End>;

// The variant's alternative selects the read to call. A failed ASSERT leaves this function only,
// so the caller's loop still runs the remaining steps of the case.
void run_step(Console& console, const Step& step)
{
    if (const auto* w = std::get_if<Word>(&step)) {
        EXPECT_EQ(console.read_word(), std::optional<std::string>(w->value));
    } else if (const auto* i = std::get_if<Int>(&step)) {
        // No case expects -1, so a read that reports ok without storing a value is caught; the
        // real read below does the same.
        std::int32_t value = -1;
        ASSERT_EQ(console.read_int(value), ReadStatus::ok);
        EXPECT_EQ(value, i->value);
    } else if (const auto* r = std::get_if<Real>(&step)) {
        double value = -1.0;
        ASSERT_EQ(console.read_real(value), ReadStatus::ok);
        // Exact equality is intended: 0.1 must come back as the same double that the compiler
        // makes of the literal.
        EXPECT_EQ(value, r->value);
    } else if (const auto* x = std::get_if<Rejected>(&step)) {
        // The 77s are marks that a failed read must leave alone. Both variables exist whatever the
        // kind, but only the one that kind selects is passed to the console.
        std::int32_t int_value = 77;
        double real_value = 77.0;
        const ReadStatus status =
            x->kind == 'i' ? console.read_int(int_value) : console.read_real(real_value);
        EXPECT_EQ(status, ReadStatus::not_an_item);
        EXPECT_EQ(console.rejected(), x->text);
        EXPECT_EQ(int_value, 77); // nothing stored
        EXPECT_EQ(real_value, 77.0);
    } else if (const auto* e = std::get_if<End>(&step)) {
        // End of input is checked per kind because a word read signals it by an empty optional,
        // while the number reads return a status and must keep the old value.
        if (e->kind == 'w') {
            EXPECT_EQ(console.read_word(), std::nullopt);
        } else if (e->kind == 'i') {
            std::int32_t value = 77;
            EXPECT_EQ(console.read_int(value), ReadStatus::end_of_input);
            EXPECT_EQ(value, 77);
        } else {
            double value = 77.0;
            EXPECT_EQ(console.read_real(value), ReadStatus::end_of_input);
            EXPECT_EQ(value, 77.0);
        }
    }
}

struct ReadCase {
    const char* name;
    std::string input;
    std::vector<Step> steps;
    // The input still unread after the last step, white space included: after "7\n" is read as an
    // integer, the "\n" is left.
    std::string left_over;
};

TEST(ConsoleRead, AnswersAreTakenOneItemPerRead)
{
    // A number read that succeeds stops at the first character that cannot continue it: "25abc"
    // gives 25 and leaves "abc" for the next read, and "2.5" read as an integer gives 2 and leaves
    // ".5". A read that fails drops the whole word instead, so "2147483648 5" rejects the first
    // word and then gives 5. Without that drop, asking again would meet the same text forever.
    const std::vector<ReadCase> cases = {
        {"all answers on one line",
         "alps peak run1 25 50",
         {Word{"alps"}, Word{"peak"}, Word{"run1"}, Real{25.0}, Int{50}, End{'w'}},
         ""},
        {"one answer per line with CR LF",
         "alps\r\npeak\r\nrun1\r\n12.5\r\n100\r\n",
         {Word{"alps"}, Word{"peak"}, Word{"run1"}, Real{12.5}, Int{100}, End{'i'}},
         ""},
        {"Enter-only lines answer nothing",
         "\r\n\n\r\n  alps\r\n\r\n\t\r\n7\n",
         {Word{"alps"}, Int{7}},
         "\n"},
        {"a word ends at white space", "my maps\tx", {Word{"my"}, Word{"maps"}}, "\tx"},
        {"25abc: the integer, then the word abc", "25abc", {Int{25}, Word{"abc"}}, ""},
        {"25abc read as a real", "25abc", {Real{25.0}, Word{"abc"}}, ""},
        {"an integer stops at the point", "2.5", {Int{2}, Word{".5"}}, ""},
        {"signs", "-12 +7 -0", {Int{-12}, Int{7}, Int{0}}, ""},
        {"32-bit limits", "2147483647 -2147483648", {Int{2147483647}, Int{INT32_MIN}}, ""},
        {"an integer beyond 32 bits is rejected and its word dropped",
         "2147483648 5 -2147483649 6 99999999999999999999x 7",
         {Rejected{'i', "2147483648"}, Int{5}, Rejected{'i', "-2147483649"}, Int{6},
          Rejected{'i', "99999999999999999999x"}, Int{7}},
         ""},
        {"a lone sign is no integer",
         "- 5 +",
         {Rejected{'i', "-"}, Int{5}, Rejected{'i', "+"}},
         ""},
        {"a lone sign is no real",
         "+ 2.5 -x",
         {Rejected{'r', "+"}, Real{2.5}, Rejected{'r', "-x"}},
         ""},
        {"a word is no integer, and it is dropped", "abc 12", {Rejected{'i', "abc"}, Int{12}}, ""},
        {"a word is no real, and it is dropped", "x1.5 3", {Rejected{'r', "x1.5"}, Real{3.0}}, ""},
        {"a comma is no decimal separator", "2,5", {Real{2.0}, Word{",5"}}, ""},
        {".5 and 5.", ".5 5. -.25", {Real{0.5}, Real{5.0}, Real{-0.25}}, ""},
        {"a point alone is no real", ". 1", {Rejected{'r', "."}, Real{1.0}}, ""},
        {"exponents",
         "1e3 2.5E-2 -4e+1 7E0",
         {Real{1000.0}, Real{0.025}, Real{-40.0}, Real{7.0}},
         ""},
        {"an exponent ends the number", "1e5x", {Real{100000.0}, Word{"x"}}, ""},
        {"the nearest double", "0.1 12.3456789", {Real{0.1}, Real{12.3456789}}, ""},
        {"a real beyond a double is rejected and its word dropped",
         "1e999 2 -1e400x 3",
         {Rejected{'r', "1e999"}, Real{2.0}, Rejected{'r', "-1e400x"}, Real{3.0}},
         ""},
        {"end of input for each kind", " \r\n ", {End{'w'}, End{'i'}, End{'r'}}, ""},
        {"end of input on an empty stream", "", {End{'r'}, End{'i'}, End{'w'}}, ""},
        {"a number at the very end", "42", {Int{42}, End{'i'}}, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture io(c.input);
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("read " + std::to_string(k + 1));
            run_step(io.console, c.steps[k]);
        }
        // Reading up to the end leaves the stream's end and fail flags set; unless they are
        // cleared, rest_of would return "" whether or not characters were left.
        io.in.clear();
        const std::string rest = scratch::rest_of(io.in);
        EXPECT_EQ(rest, c.left_over);
        // Reads are silent, even on a rejection: any message about it is left to the caller.
        EXPECT_EQ(io.out.str(), "");
        EXPECT_EQ(io.err.str(), "");
    }
}

// The count lives at namespace scope because count_key_press takes no arguments and has no object
// to keep it in.
int key_presses = 0;
void count_key_press() { ++key_presses; }

TEST(ConsoleKeyWait, FlushesAndCallsTheKeyWaitOnce)
{
    // Starting from zero keeps the count right when the test is repeated within one process.
    key_presses = 0;
    // set_key_wait hands back the function it replaces. It is put back before the checks, so a
    // failing one cannot leave the counter installed for later tests.
    const KeyWaitFn saved = set_key_wait(count_key_press);
    ConsoleCapture io("x");
    io.console.print("\n No File x \n");
    io.console.wait_key();
    set_key_wait(saved);
    EXPECT_EQ(key_presses, 1);
    EXPECT_EQ(io.out.str(), "\r\n No File x \r\n");
    EXPECT_EQ(io.in.peek(), 'x'); // the key is not taken from standard input
}

} // namespace
} // namespace isoline
