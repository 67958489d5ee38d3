// The interval dialogue: its prompts, the refusal of an interval that gives too many levels or is
// 0, and the answers it keeps, drops or leaves unread.
#include "app/interval_dialogue.h"

#include "common/errors.h"
#include "console_capture.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::ConsoleCapture;

// The dialogue writes this exact text for each fresh question, so an expected output of prompt +
// prompt means that it asked twice. It ends without a line break, and the tests compare the whole
// output, so every space counts.
const std::string prompt = "\r\n Define the altimetric interval (see original data) = ";

// Builds the refusal that takes the place of a second prompt. The count is the number of levels,
// one more than the quotient, and the callers pass it with a leading space: " 255" gives "( 255)".
std::string too_many(const std::string& count, const std::string& interval)
{
    return "\r\n\r\n The total number of altimetric slices (" + count + ") is too large " +
           "\r\n Define another interval (multiple of " + interval + ") ";
}

struct DialogueCase {
    const char* name;
    std::string input;
    // Kept when the first answer is not an integer or the input has already ended; it then passes
    // through the same checks as a typed value.
    std::int64_t default_intervalo;
    std::int32_t val_minimo;
    std::int32_t val_maximo;
    std::int64_t expected;
    std::string expected_out;
    // Counts line ends on the error stream. The refusal for too many levels goes to the normal
    // output and adds none here.
    int error_lines;
    std::string left_over; // the input that stays unread
};

TEST(IntervalDialogue, ShowsItsPromptsAndKeepsOrRefusesTheAnswers)
{
    // The quotient is (val_maximo - val_minimo) / interval, and the limit lies between 253 and
    // 254. For 0..600 the interval 2 gives 300, hence 301 levels and a refusal, while 4 gives 150
    // and passes. The sign matters: 200 / -5 = -40 is accepted, but -600 / -1 = 600 is refused.
    const std::vector<DialogueCase> cases = {
        {"the answer is taken", "50", 7, 100, 300, 50, prompt, 0, ""},
        {"end of input keeps the default", "", 7, 100, 300, 7, prompt, 0, ""},
        {"a non-integer first answer keeps the default", "abc 9", 7, 100, 300, 7, prompt, 0, " 9"},
        {"Enter-only lines do not answer", "\r\n\r\n  25\r\n", 7, 100, 300, 25, prompt, 0, "\r\n"},
        {"the rest of the line stays unread", "50 60", 7, 100, 300, 50, prompt, 0, " 60"},
        {"interval 0 is refused and asked again", "0 50", 7, 100, 300, 50, prompt + prompt, 1, ""},
        {"a default of 0 kept after a non-integer answer is refused", "x 5", 0, 100, 300, 5,
         prompt + prompt, 1, ""},
        {"quotient 253 is accepted", "1", 7, 0, 253, 1, prompt, 0, ""},
        {"quotient 254 is refused with 255 levels", "1 2", 7, 0, 254, 2,
         prompt + too_many(" 255", "1"), 0, ""},
        {"range 600: 2 refused with 301 levels, then 4", "2 4", 7, 0, 600, 4,
         prompt + too_many(" 301", "2"), 0, ""},
        {"refused twice", "1 2 4", 7, 0, 600, 4,
         prompt + too_many(" 601", "1") + too_many(" 301", "2"), 0, ""},
        {"a non-integer while refused is discarded and the refusal comes again", "2 abc 4", 7, 0,
         600, 4, prompt + too_many(" 301", "2") + too_many(" 301", "2"), 1, ""},
        {"a negative interval gives a negative quotient and is accepted", "-5", 7, 100, 300, -5,
         prompt, 0, ""},
        {"a negative interval that gives too many levels", "-1 -4", 7, 600, 0, -4,
         prompt + too_many(" 601", "-1"), 0, ""},
    };
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture io(c.input);
        EXPECT_EQ(ask_interval(io.console, c.default_intervalo, c.val_minimo, c.val_maximo),
                  c.expected);
        EXPECT_EQ(io.out.str(), c.expected_out);
        const std::string errors = io.err.str();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.error_lines) << errors;
        if (c.error_lines > 0) {
            // A search from the end limited to position 0 can match only at the start, so this
            // checks that the message begins with the program's name.
            EXPECT_EQ(errors.rfind("isoline_gridmaker: ", 0), 0U) << errors;
            EXPECT_EQ(errors.back(), '\n');
        }
        // Shows how much the dialogue consumed: a number leaves the rest of its line, and a word
        // such as "abc" is dropped whole, leaving " 9".
        const std::string rest = scratch::rest_of(io.in);
        EXPECT_EQ(rest, c.left_over);
    }
}

TEST(IntervalDialogue, EndOfInputWhileAnIntervalIsStillNeededThrows)
{
    struct Case {
        const char* name;
        std::string input;
        std::int64_t default_intervalo;
        std::int32_t val_minimo;
        std::int32_t val_maximo;
        std::string expected_out;
    };
    // The default does not rescue a refused answer: after a typed 0, the end of input at the
    // second prompt throws although the default is 7. White space alone counts as the end.
    const std::vector<Case> cases = {
        {"interval 0 typed, then the end", "0", 7, 100, 300, prompt + prompt},
        {"default 0 kept at the end of input", "", 0, 100, 300, prompt + prompt},
        {"refused interval, then the end", "2", 7, 0, 600, prompt + too_many(" 301", "2")},
        {"a default that gives too many levels, then the end", "", 1, 0, 600,
         prompt + too_many(" 601", "1")},
        {"refused interval, then white space only", "2 \r\n \r\n", 7, 0, 600,
         prompt + too_many(" 301", "2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture io(c.input);
        EXPECT_THROW(
            (void)ask_interval(io.console, c.default_intervalo, c.val_minimo, c.val_maximo),
            InputError);
        EXPECT_EQ(io.out.str(), c.expected_out);
    }
}

} // namespace
} // namespace isoline
