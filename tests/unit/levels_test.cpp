// Levels and classification: the level table and its slice table file, the classes that the
// truncated altitudes receive, the default interval, the interval dialogue and the progress lines.
#include "levels.h"

#include "classification.h"
#include "interval_dialogue.h"

#include "class_picture.h"
#include "console.h"
#include "errors.h"
#include "formats.h"
#include "numbers.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace isoline {
namespace {

// The progress report of a run: its line on the console.
RowProgress printing_progress(Console& console)
{
    return [&console](int row) { console.print(progress_line(row)); };
}

using class_picture::altitudes_of;
using class_picture::classes_of;

constexpr double empty = empty_cell;
constexpr int bg = background_class;

// The slice table lines " k altitude \n" of `count` levels from `first` by `step`.
std::string slice_lines(std::int64_t first, std::int64_t step, std::int64_t count)
{
    std::string text;
    for (std::int64_t k = 1; k <= count; ++k) {
        text += " " + std::to_string(k) + " " + std::to_string(first + (k - 1) * step) + " \n";
    }
    return text;
}

struct Pixel {
    double altitude;
    int expected_class;
};

struct LevelCase {
    const char* name;
    double min_dyn;
    double max_alt;
    std::int64_t intervalo;
    std::int64_t num_segment;
    std::string slice_text;
    std::vector<Pixel> pixels;
    int empty_class = bg; // the class every empty cell receives
};

std::vector<LevelCase> level_cases()
{
    return {
        {"contours 100..300 every 50",
         100.0,
         300.0,
         50,
         4,
         " 1 100 \n 2 150 \n 3 200 \n 4 250 \n 5 300 \n",
         {{100.0, 1}, {150.0, 2}, {200.0, 3}, {250.0, 4}, {300.0, bg}}},
        {"contours 100..300 every 100",
         100.0,
         300.0,
         100,
         2,
         " 1 100 \n 2 200 \n 3 300 \n",
         {{100.0, 1}, {150.0, bg}, {200.0, 2}, {250.0, bg}, {300.0, bg}}},
        {"levels start at the lowest altitude 112",
         112.0,
         412.0,
         100,
         3,
         " 1 112 \n 2 212 \n 3 312 \n 4 412 \n",
         {{112.0, 1}, {200.0, bg}, {212.0, 2}, {300.0, bg}, {312.0, 3}, {412.0, bg}}},
        {"149.9 lies at 149",
         149.0,
         151.0,
         1,
         2,
         " 1 149 \n 2 150 \n 3 151 \n",
         {{149.9, 1}, {150.0, 2}, {150.99, 2}, {148.99, bg}, {151.0, bg}}},
        {"-10.5 lies at -10",
         -12.0,
         0.0,
         1,
         12,
         slice_lines(-12, 1, 13),
         {{-10.5, 3}, {-11.0, 2}, {-12.9, 1}, {-1.5, 12}, {-0.5, bg}, {0.0, bg}}},
        {"lowest altitude 99.5 gives the level 99",
         99.5,
         300.0,
         100,
         2,
         " 1 99 \n 2 199 \n 3 299 \n",
         {{99.7, 1}, {100.0, bg}, {199.2, 2}, {299.0, bg}}},
        {"quotient 253 is accepted",
         0.0,
         253.0,
         1,
         253,
         slice_lines(0, 1, 254),
         {{0.0, 1}, {1.0, 2}, {252.0, 253}, {252.5, 253}, {253.0, bg}}},
        {"range 600 with the interval 4",
         0.0,
         600.0,
         4,
         150,
         slice_lines(0, 4, 151),
         {{0.0, 1}, {4.0, 2}, {2.0, bg}, {596.0, 150}, {599.9, bg}, {600.0, bg}}},
        {"header maximum 850.9 and the interval 300: the top level is 700",
         100.0,
         850.9,
         300,
         2,
         " 1 100 \n 2 400 \n 3 700 \n",
         {{100.0, 1}, {400.0, 2}, {700.0, bg}, {850.0, bg}}},
        {"interval larger than the range",
         100.0,
         150.0,
         100,
         0,
         " 1 100 \n",
         {{100.0, bg}, {150.0, bg}}},
        {"range 0", 100.0, 100.0, 10, 0, " 1 100 \n", {{100.0, bg}}},
        {"maximum below the minimum by less than an interval",
         300.0,
         280.0,
         50,
         0,
         " 1 300 \n",
         {{300.0, bg}, {280.0, bg}}},
        {"negative interval: negative quotient, no level",
         100.0,
         300.0,
         -50,
         -4,
         "",
         {{100.0, bg}, {50.0, bg}, {150.0, bg}}},
        {"negative quotient truncates toward zero", 0.0, -7.0, 2, -3, "", {{0.0, bg}, {-2.0, bg}}},
        {"no altitude record below 10000",
         10000.0,
         300.0,
         50,
         -194,
         "",
         {{300.0, bg}, {10000.0, bg}}},
        {"negative interval over a reversed range",
         300.0,
         100.0,
         -50,
         4,
         " 1 300 \n 2 250 \n 3 200 \n 4 150 \n 5 100 \n",
         {{300.0, 1}, {250.0, 2}, {200.0, 3}, {150.0, 4}, {100.0, bg}, {350.0, bg}, {275.0, bg}}},
        {"level 1 of exactly -99999 classifies every empty cell",
         -99999.0,
         -99990.0,
         1,
         9,
         slice_lines(-99999, 1, 10),
         {{-99999.0, 1}, {-99998.5, 2}, {-99990.0, bg}},
         1},
        {"level 2 of exactly -99999",
         -100000.5,
         -99990.0,
         1,
         10,
         slice_lines(-100000, 1, 11),
         {{-99999.0, 2}, {-100000.9, 1}},
         2},
        {"the top level -99999 is never assigned",
         -100000.0,
         -99999.0,
         1,
         1,
         " 1 -100000 \n 2 -99999 \n",
         {{-100000.0, 1}, {-99999.0, bg}},
         bg},
    };
}

TEST(Levels, WorkedExamplesGiveTheirLevelsSliceLinesAndClasses)
{
    for (const LevelCase& c : level_cases()) {
        SCOPED_TRACE(c.name);
        const std::int32_t val_minimo = integer_part(c.min_dyn);
        const std::int32_t val_maximo = integer_part(c.max_alt);
        const std::int64_t num_segment = count_segments(val_minimo, val_maximo, c.intervalo);
        ASSERT_EQ(num_segment, c.num_segment);

        const LevelTable levels = level_table(val_minimo, c.intervalo, num_segment);
        EXPECT_EQ(slice_table_text(levels), c.slice_text);

        // One row: the case's altitudes, then one empty cell.
        std::vector<double> row;
        std::vector<int> expected;
        for (const Pixel& p : c.pixels) {
            row.push_back(p.altitude);
            expected.push_back(p.expected_class);
            EXPECT_EQ(int{levels.class_of(integer_part(p.altitude))}, p.expected_class)
                << "class_of for altitude " << p.altitude;
        }
        row.push_back(empty);
        expected.push_back(c.empty_class);

        const AltitudeGrid dtab = altitudes_of({row});
        ClassRaster tab(1, static_cast<int>(row.size()));
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        classify(dtab, levels, tab, printing_progress(console));
        EXPECT_EQ(classes_of(tab), expected);
        EXPECT_EQ(out.str(), "");
    }
}

TEST(Levels, EmptyCellsBeyondTheRaster)
{
    // Every empty cell of a larger grid gets the class of the level -99999, in whole blocks of
    // empty cells as well as beside a drawn one.
    const LevelTable levels = level_table(-99999, 1, 3);
    AltitudeGrid dtab(3, 19);
    dtab[1][2] = -99997.0;
    ClassRaster tab(3, 19);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Console console(in, out, err);
    classify(dtab, levels, tab, printing_progress(console));
    EXPECT_EQ(class_picture::picture_of(tab),
              (class_picture::Picture{"1111111111111111111", "1131111111111111111",
                                      "1111111111111111111"}));
}

// ---- default interval -------------------------------------------------------------------

struct DefaultCase {
    const char* name;
    std::vector<std::vector<double>> rows;
    std::int64_t expected;
};

TEST(Levels, DefaultIntervalFromTheNinthAndTenthDistinctValues)
{
    const std::vector<DefaultCase> cases = {
        {"eleven distinct values, the tenth below the ninth",
         {{100.0, empty, 100.7, 200.0, 150.0},
          {150.2, 300.0, 250.0, -10.5, 400.0},
          {410.0, 420.9, 120.0, 999.0, empty}},
         300}, // ninth 420, tenth 120
        {"exactly ten distinct values",
         {{5.0, 6.0, 7.0, 8.0, 9.0}, {10.0, 11.0, 12.0, 13.0, 40.5}},
         27}, // |40 - 13|
        {"exactly nine: the absolute value of the ninth",
         {{1.0, 2.0, 3.0, 4.0, 5.0}, {-99999.7, 6.0, 7.0, 8.0, -35.2}},
         35},
        {"eight distinct values", {{1.0, 2.0, 3.0, 4.0}, {5.0, 6.0, 7.0, 8.0}}, 0},
        {"repeats do not count", {{1.0, 1.0, 1.5, 2.0}, {2.9, 1.0, empty, 2.0}}, 0},
        {"an empty grid", {{empty, empty}, {empty, empty}}, 0},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AltitudeGrid dtab = altitudes_of(c.rows);
        EXPECT_EQ(default_interval(scan_distinct(dtab)), c.expected);
    }
}

TEST(Levels, DistinctValuesAreTakenInRowMajorOrder)
{
    // Column-major order would meet 1, 10, 2, 20, ... and give another ninth and tenth.
    const AltitudeGrid dtab =
        altitudes_of({{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 50.0},
                      {10.0, 20.0, 30.0, 40.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}});
    const DistinctValues values = scan_distinct(dtab);
    EXPECT_EQ(values.tabval9, 9);
    EXPECT_EQ(values.tabval10, 50);
    EXPECT_EQ(default_interval(values), 41);
}

// ---- interval dialogue ------------------------------------------------------------------

const std::string prompt = "\r\n Define the altimetric interval (see original data) = ";

std::string too_many(const std::string& count, const std::string& interval)
{
    return "\r\n\r\n The total number of altimetric slices (" + count + ") is too large " +
           "\r\n Define another interval (multiple of " + interval + ") ";
}

struct DialogueCase {
    const char* name;
    std::string input;
    std::int64_t default_intervalo;
    std::int32_t val_minimo;
    std::int32_t val_maximo;
    std::int64_t expected;
    std::string expected_out;
    int error_lines;
    std::string left_over; // the input that stays unread
};

TEST(IntervalDialogue, ShowsItsPromptsAndKeepsOrRefusesTheAnswers)
{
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
        std::istringstream in(c.input);
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        EXPECT_EQ(ask_interval(console, c.default_intervalo, c.val_minimo, c.val_maximo),
                  c.expected);
        EXPECT_EQ(out.str(), c.expected_out);
        const std::string errors = err.str();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.error_lines) << errors;
        if (c.error_lines > 0) {
            EXPECT_EQ(errors.rfind("isoline_gridmaker: ", 0), 0U) << errors;
            EXPECT_EQ(errors.back(), '\n');
        }
        const std::string rest = scratch::rest_of(in);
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
        std::istringstream in(c.input);
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        EXPECT_THROW((void)ask_interval(console, c.default_intervalo, c.val_minimo, c.val_maximo),
                     InputError);
        EXPECT_EQ(out.str(), c.expected_out);
    }
}

// ---- progress lines ---------------------------------------------------------------------

TEST(Classification, ShowsAProgressLineBeforeEveryTwoHundredthRow)
{
    struct Case {
        int nb_lig;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {199, ""},
        {200, "\tline 200        \r       "},
        {450, "\tline 200        \r       \tline 400        \r       "},
    };
    const LevelTable levels = level_table(100, 50, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nb_lig);
        const AltitudeGrid dtab(c.nb_lig, 2);
        ClassRaster tab(c.nb_lig, 2);
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        classify(dtab, levels, tab, printing_progress(console));
        EXPECT_EQ(out.str(), c.expected);
        EXPECT_EQ(err.str(), "");
    }
}

// ---- property: classification against the description's loop --------------------------

// For each level k from 1 to num_segment, a cell whose truncated altitude equals
// val_minimo + (k - 1) x intervalo gets k; otherwise it stays 255.
int direct_class(double altitude, std::int64_t val_minimo, std::int64_t intervalo,
                 std::int64_t num_segment)
{
    const auto v = static_cast<std::int64_t>(std::trunc(altitude));
    int result = bg;
    for (std::int64_t k = 1; k <= num_segment; ++k) {
        if (v == val_minimo + (k - 1) * intervalo) {
            result = static_cast<int>(k);
        }
    }
    return result;
}

TEST(Classification, AgreesWithTheLoopOverLevelsOnRandomGrids)
{
    std::mt19937 random(20260101);
    const auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::vector<double> offsets = {0.0, 0.3, 0.99, -0.3, -0.99};
    int checked = 0;
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::int32_t val_minimo =
            uniform(0, 7) == 0 ? -100003 + uniform(0, 5) : uniform(-30, 30);
        std::int64_t intervalo = uniform(-12, 12);
        if (intervalo == 0) {
            intervalo = 3;
        }
        const auto val_maximo =
            static_cast<std::int32_t>(val_minimo + intervalo * uniform(-3, 40) + uniform(-3, 3));
        const std::int64_t num_segment = count_segments(val_minimo, val_maximo, intervalo);
        if (num_segment > max_segments) {
            continue;
        }
        const LevelTable levels = level_table(val_minimo, intervalo, num_segment);

        // Rows of up to 24 cells, often mostly empty, so that whole blocks of eight empty
        // cells occur beside blocks with drawn cells.
        const int nb_lig = uniform(1, 6);
        const int nb_col = uniform(1, 24);
        const int empty_odds = uniform(0, 1) == 0 ? 3 : 12;
        AltitudeGrid dtab(nb_lig, nb_col);
        for (int i = 0; i < nb_lig; ++i) {
            for (int j = 0; j < nb_col; ++j) {
                if (uniform(0, empty_odds) != 0) {
                    continue; // stays empty
                }
                const auto k =
                    uniform(-1, static_cast<int>(std::max<std::int64_t>(num_segment, 0)) + 2);
                const double base = static_cast<double>(val_minimo + k * intervalo);
                dtab[i][j] = uniform(0, 4) == 0
                                 ? base + uniform(-2, 2)
                                 : base + offsets[static_cast<std::size_t>(uniform(0, 4))];
            }
        }
        ClassRaster tab(nb_lig, nb_col);
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        Console console(in, out, err);
        classify(dtab, levels, tab, printing_progress(console));
        for (int i = 0; i < nb_lig; ++i) {
            for (int j = 0; j < nb_col; ++j) {
                const int expected = direct_class(dtab[i][j], val_minimo, intervalo, num_segment);
                ASSERT_EQ(int{tab[i][j]}, expected)
                    << "cell " << i << "," << j << " altitude " << dtab[i][j] << " val_minimo "
                    << val_minimo << " intervalo " << intervalo << " num_segment " << num_segment;
                ASSERT_EQ(int{levels.class_of(integer_part(dtab[i][j]))}, expected)
                    << "class_of, altitude " << dtab[i][j];
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

} // namespace
} // namespace isoline
