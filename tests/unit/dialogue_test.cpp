// The run's dialogue: the banner, the folder, contour file and output base name that build the
// four paths, the missing-file stop, the creation of the outputs, and the pixel size.
#include "app/dialogue.h"

#include "app/console.h"
#include "app/run_state.h"
#include "common/errors.h"
#include "platform/key_wait.h"
#include "scratch_folder.h"

#include "console_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::ConsoleCapture;

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::write_bytes;

// Turns each bare line feed into CR LF, so "a\nb" becomes "a\r\nb". Text that already holds "\r\n"
// would gain a second CR, which is why it is applied to banner() but not to the prompts below.
std::string crlf(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// ---- banner -----------------------------------------------------------------------------

TEST(Banner, ThirteenRowsOfFiftyNineCharactersAfterATab)
{
    const std::string text = banner();
    // rfind with position 0 can match only at the start, so this is a starts-with check. It stops
    // the test on failure because the loop below skips two characters at position 0 without
    // looking at them.
    ASSERT_EQ(text.rfind("\n\t", 0), 0U);
    EXPECT_NE(text.back(), '\n'); // the next prompt brings its own line feed

    std::vector<std::string> rows;
    // `at` stands on the "\n\t" that opens a row. With a 59-character first row the next one is
    // found at 61, and 61 - 0 - 2 gives the length 59. The last row finds no successor: npos then
    // serves as the count, which takes the rest of the text, and ends the loop.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = text.find("\n\t", at + 2);
        rows.push_back(text.substr(at + 2, next == std::string::npos ? next : next - at - 2));
        at = next;
    }
    // Fatal on a mismatch, since the fixed indexes up to rows[12] below would otherwise read past
    // the vector.
    ASSERT_EQ(rows.size(), 13U);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(rows[r].size(), 59U);
        EXPECT_EQ(rows[r].find_first_of("\r\n\t"), std::string::npos);
    }

    const std::string stars(59, '*');
    const std::string blank = "*" + std::string(57, ' ') + "*";
    EXPECT_EQ(rows[0], stars);
    EXPECT_EQ(rows[12], stars);
    // Indexes count from 0, so these are rows 2, 3, 5 to 9 and 12; the failure message adds 1 to
    // match.
    for (const std::size_t r : {1U, 2U, 4U, 5U, 6U, 7U, 8U, 11U}) {
        EXPECT_EQ(rows[r], blank) << "row " << r + 1;
    }
    EXPECT_EQ(rows[3], "*                  ISOLINE_GRIDMAKER                      *");
    EXPECT_EQ(rows[3].find("ISOLINE_GRIDMAKER"), 19U); // character 20

    // Row 10: the credit, right-aligned to end at character 54, then 4 blanks and a "*".
    const std::string& credit = rows[9];
    EXPECT_EQ(credit.front(), '*');
    // Index 54 is character 55, so the tail holds the last five of the 59 characters. credit[53]
    // not being a blank then pins the credit's end to character 54.
    EXPECT_EQ(credit.substr(54), "    *");
    EXPECT_NE(credit[53], ' ');
    // The search starts at 1 to pass the left "*". The bounds ask for at least one blank after
    // that star and a credit longer than one character, without fixing its wording.
    const std::size_t credit_start = credit.find_first_not_of(' ', 1);
    EXPECT_GT(credit_start, 1U);
    EXPECT_LT(credit_start, 53U);

    // Row 11: the date in parentheses, ending at character 55, then 3 blanks and a "*".
    const std::string& date = rows[10];
    // 1 + 48 + 6 + 3 + 1 makes the 59 characters; the opening parenthesis is at index 49 and the
    // closing one at 54.
    EXPECT_EQ(date, "*" + std::string(48, ' ') + "(2026)" + "   *");
    EXPECT_EQ(date.find(')'), 54U);
}

// ---- opening ----------------------------------------------------------------------------

int key_presses = 0;
// Takes the place of the real key wait, so a test that reaches it returns at once and can check
// how often it was called.
void count_key_press() { ++key_presses; }

const std::string folder_prompt_end = " : ";
// The prompts are spelled with CR LF because they are compared with the captured output as it
// stands.
const std::string cvl_prompt = "\r\n\r\n Name of the .cvl File (without extension .cvl) ? ";
const std::string output_prompt =
    "\r\n\r\n Name of the output raster File (without extension _trdxf.raw) ? ";

std::string folder_prompt()
{
    return "\r\n\r\n Name of the File Folder located in the Directory " + base_directory() +
           folder_prompt_end;
}

// A working directory holding the base directory with images/alps/peak.cvl in it (as this build
// names it), and the key wait replaced by a counter.
class Opening : public ::testing::Test {
protected:
    // Runs after the members are constructed, so cwd_ is already in place when the folders are
    // created.
    void SetUp() override
    {
        // The counter is a global shared by the tests; without the reset, presses from an earlier
        // test would be counted here.
        key_presses = 0;
        saved_key_wait_ = set_key_wait(count_key_press);
        fs::create_directories(alps_);
        write_bytes(alps_ / "peak.cvl", "0 100 200\n0 350 450\n0 100 300\n");
    }
    // The key wait outlives the fixture, so the saved one is put back for whatever test runs next.
    void TearDown() override { set_key_wait(saved_key_wait_); }

    // The path the dialogue builds for a folder and a file name.
    static std::string built(const std::string& folder, const std::string& file)
    {
        // Nothing is put between the base directory and the folder: base_directory() has to end
        // with its own separator.
        return base_directory() + folder + separator() + file;
    }

    // The names in the alps folder.
    [[nodiscard]] std::set<std::string> alps_names() const
    {
        // A set, because directory_iterator gives the entries in no specified order; tests can
        // compare the whole folder with a literal list.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(alps_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // What one run of the opening leaves behind. left_over is the input not yet read, which shows
    // how many answers were taken.
    struct Result {
        bool opened = false;
        std::string out;
        std::string err;
        std::string left_over;
    };
    // The caller owns the state, so it can examine the paths and open files afterwards. When
    // run_opening throws, no Result comes back, and such tests look only at the exception, the
    // folder and the key count.
    Result open_with(const std::string& input, RunState& state)
    {
        ConsoleCapture io(input);
        Result result;
        result.opened = run_opening(state, io.console);
        result.out = io.out.str();
        result.err = io.err.str();
        // Reading the last answer may have set the end-of-file state, and a stream in that state
        // yields nothing more until it is cleared.
        io.in.clear();
        result.left_over = scratch::rest_of(io.in);
        return result;
    }

    // Keep this order: cwd_ takes its path from scratch_, and destruction runs in reverse, so cwd_
    // goes before the folder it refers to.
    scratch::ScratchFolder scratch_;
    scratch::WorkingDirectory cwd_{scratch_.path()};
    fs::path alps_ = fs::path(built("alps", ""));
    KeyWaitFn saved_key_wait_ = nullptr;
};

TEST_F(Opening, BuildsThePathsAndCreatesTheThreeOutputsEmpty)
{
    RunState state;
    // One line answers all three prompts, since blanks separate answers just as line ends do; the
    // fourth word must stay unread.
    const Result r = open_with("alps peak run1 25", state);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.out, crlf(banner()) + folder_prompt() + cvl_prompt + output_prompt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.left_over, " 25"); // the pixel size is asked later
    EXPECT_EQ(key_presses, 0);

    EXPECT_EQ(state.nomim1, built("alps", "peak.cvl"));
    EXPECT_TRUE(state.f1.is_open());
    EXPECT_EQ(state.f2.path(), built("alps", "run1_trdxf.raw"));
    EXPECT_EQ(state.f2d.path(), built("alps", "run1_trdxf.txt"));
    EXPECT_EQ(state.f3d.path(), built("alps", "run1_trdxf_tab.txt"));
    EXPECT_TRUE(state.f2.is_open());
    EXPECT_TRUE(state.f2d.is_open());
    EXPECT_TRUE(state.f3d.is_open());
    // Comparing the full listing also catches a stray extra file, which checking the three names
    // alone would miss.
    EXPECT_EQ(alps_names(), (std::set<std::string>{"peak.cvl", "run1_trdxf.raw", "run1_trdxf.txt",
                                                   "run1_trdxf_tab.txt"}));
    for (const char* name : {"run1_trdxf.raw", "run1_trdxf.txt", "run1_trdxf_tab.txt"}) {
        EXPECT_EQ(fs::file_size(alps_ / name), 0U) << name;
    }
}

TEST_F(Opening, AnswersOnSeparateLinesWithEnterOnlyLinesBetween)
{
    RunState state;
    // Empty lines are skipped and do not count as empty answers, so each prompt still appears once
    // in the output.
    const Result r = open_with("\r\n\r\nalps\r\n\r\n\r\npeak\r\n\r\nrun1\r\n", state);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.out, crlf(banner()) + folder_prompt() + cvl_prompt + output_prompt);
    EXPECT_EQ(state.nomim1, built("alps", "peak.cvl"));
    EXPECT_EQ(state.f3d.path(), built("alps", "run1_trdxf_tab.txt"));
}

TEST_F(Opening, ExistingOutputsAreEmptied)
{
    for (const char* name : {"peak_trdxf.raw", "peak_trdxf.txt", "peak_trdxf_tab.txt"}) {
        write_bytes(alps_ / name, "output of an earlier run");
    }
    RunState state;
    // The output base name equals the contour name on purpose: only the suffixes keep the outputs
    // apart from peak.cvl, whose bytes are compared at the end.
    ASSERT_TRUE(open_with("alps peak peak", state).opened);
    for (const char* name : {"peak_trdxf.raw", "peak_trdxf.txt", "peak_trdxf_tab.txt"}) {
        EXPECT_EQ(fs::file_size(alps_ / name), 0U) << name;
    }
    EXPECT_EQ(file_bytes(alps_ / "peak.cvl"), "0 100 200\n0 350 450\n0 100 300\n");
}

TEST_F(Opening, OutputsAreCreatedRasterThenDescriptorThenSliceTable)
{
    // A folder where one output should go makes its creation fail: the outputs before it exist,
    // those after it do not.
    struct Case {
        const char* blocked;
        std::set<std::string> created;
    };
    const std::vector<Case> cases = {
        {"run1_trdxf.raw", {}},
        {"run1_trdxf.txt", {"run1_trdxf.raw"}},
        {"run1_trdxf_tab.txt", {"run1_trdxf.raw", "run1_trdxf.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        // The previous round left files and a blocking folder; remove_all deletes either kind and
        // accepts a name that does not exist.
        for (const char* name : {"run1_trdxf.raw", "run1_trdxf.txt", "run1_trdxf_tab.txt"}) {
            fs::remove_all(alps_ / name);
        }
        fs::create_directory(alps_ / c.blocked);
        // A new state for each round, so none starts with files opened by the one before.
        RunState state;
        EXPECT_THROW(open_with("alps peak run1", state), RunError);
        std::set<std::string> expected = c.created;
        expected.insert("peak.cvl");
        // The blocking folder shows up in the listing too. With run1_trdxf.txt blocked, the
        // expected names are run1_trdxf.raw, peak.cvl and run1_trdxf.txt itself.
        expected.insert(c.blocked);
        EXPECT_EQ(alps_names(), expected);
    }
}

// One input whose contour path cannot be opened, with the path the dialogue must build from it and
// the input it must leave unread.
struct MissingCase {
    const char* name;
    std::string input;
    std::string path; // as built: base directory, folder, separator, name, ".cvl"
    std::string left_over;
    std::string shown = {}; // the path in the message, when it differs
};

TEST_F(Opening, MissingContourFileStopsAfterTheMessageAndOneKeyWait)
{
    fs::create_directory(alps_ / "hollow.cvl"); // a folder is no contour file
    const std::vector<MissingCase> cases = {
        {"no such file", "alps nothere run1 25", built("alps", "nothere.cvl"), " run1 25"},
        {"a name typed with its extension gets a second one", "alps peak.cvl run1",
         built("alps", "peak.cvl.cvl"), " run1"},
        {"a folder with a blank is cut at the blank", "my maps run1", built("my", "maps.cvl"),
         " run1"},
        {"no such folder", "valleys peak run1", built("valleys", "peak.cvl"), " run1"},
        {"the name of a folder", "alps hollow run1", built("alps", "hollow.cvl"), " run1"},
        // A terminal acts on control bytes: they are shown as \xHH; the rest stays as typed.
        {"control bytes in the name", "alps \x1b[2J\x07p\x7f\xc3\xa9 run1",
         built("alps", "\x1b[2J\x07p\x7f\xc3\xa9.cvl"), " run1",
         built("alps", "\\x1b[2J\\x07p\\x7f\xc3\xa9.cvl")},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, as the check below expects exactly one press per run.
        key_presses = 0;
        RunState state;
        const Result r = open_with(c.input, state);
        EXPECT_FALSE(r.opened);
        // Nothing follows the message, so the output prompt must not appear. Only the control-byte
        // case fills `shown`; the others expect the path itself.
        EXPECT_EQ(r.out, crlf(banner()) + folder_prompt() + cvl_prompt + "\r\n No File " +
                             (c.shown.empty() ? c.path : c.shown) + " \r\n");
        EXPECT_EQ(key_presses, 1);
        EXPECT_EQ(r.left_over, c.left_over); // the output base name is never asked
        // The stored path keeps the bytes as typed even where the message shows them escaped.
        EXPECT_EQ(state.nomim1, c.path);
        EXPECT_FALSE(state.f1.is_open());
        EXPECT_FALSE(state.f2.is_open());
        EXPECT_FALSE(state.f2d.is_open());
        EXPECT_FALSE(state.f3d.is_open());
        EXPECT_EQ(alps_names(), (std::set<std::string>{"peak.cvl", "hollow.cvl"}));
        // A folder named in an answer is only looked into, not created when absent.
        EXPECT_FALSE(fs::exists(base_directory() + "my"));
        EXPECT_FALSE(fs::exists(base_directory() + "valleys"));
    }
}

TEST_F(Opening, EndOfInputBeforeAnAnswerThrowsAndCreatesNothing)
{
    // Input ends before the first, second and third answer in turn. The last entry shows that
    // trailing blanks and a line end do not make an answer.
    for (const std::string input : {"", "alps", "alps peak", "alps peak \r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(input));
        RunState state;
        EXPECT_THROW(open_with(input, state), InputError);
        EXPECT_EQ(alps_names(), (std::set<std::string>{"peak.cvl"}));
        // Running out of input throws without waiting for a key, unlike the missing contour file.
        EXPECT_EQ(key_presses, 0);
    }
}

// ---- pixel size -------------------------------------------------------------------------

const std::string pixel_prompt = "\r\n\r\n Pixel Size (decimal value) ? ";

// Each refusal asks again: "0 -3 abc 12.5" gives three error lines, four prompts and the result
// 12.5. "-0" is refused because it equals zero.
TEST(PixelSize, APositiveNumberIsTakenOthersAreRefusedWithALineEach)
{
    struct Case {
        const char* name;
        std::string input;
        double expected;
        int refused;
    };
    const std::vector<Case> cases = {
        {"25", "25", 25.0, 0},
        {"a fraction", "12.5", 12.5, 0},
        {"an exponent", "2.5e1", 25.0, 0},
        {"after Enter-only lines", "\r\n\r\n  0.5\r\n", 0.5, 0},
        {"0 refused", "0 10", 10.0, 1},
        {"-3 refused", "-3 10", 10.0, 1},
        {"abc refused", "abc 10", 10.0, 1},
        {"0, -3 and abc refused in turn", "0 -3 abc 12.5", 12.5, 3},
        {"-0 refused", "-0 1", 1.0, 1},
        {"beyond a double refused", "1e999 4", 4.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture io(c.input);
        // Exact comparison is fine here, since the expected values, such as 12.5 and 0.5, have
        // exact binary forms.
        EXPECT_EQ(ask_pixel_size(io.console), c.expected);
        std::string expected_out;
        // Runs once more than the number of refusals, for the prompt that gets the accepted
        // answer.
        for (int k = 0; k <= c.refused; ++k) {
            expected_out += pixel_prompt;
        }
        EXPECT_EQ(io.out.str(), expected_out);
        const std::string errors = io.err.str();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.refused) << errors;
        if (c.refused > 0) {
            // Checks the program prefix at the start of the error text, hence on the first line
            // only; the newline count covers the others.
            EXPECT_EQ(errors.rfind("isoline_gridmaker: ", 0), 0U) << errors;
        }
    }
}

TEST(PixelSize, EndOfInputThrows)
{
    // "0" and "abc" are refused first and the input ends at the repeated question. The number of
    // prompts therefore differs between cases, and only the opening prompt is compared.
    for (const std::string input : {"", "  \r\n", "0", "abc"}) {
        SCOPED_TRACE(::testing::PrintToString(input));
        ConsoleCapture io(input);
        EXPECT_THROW((void)ask_pixel_size(io.console), InputError);
        EXPECT_EQ(io.out.str().rfind(pixel_prompt, 0), 0U);
    }
}

} // namespace
} // namespace isoline
