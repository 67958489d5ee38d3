// Levels: the level table and its slice table file, the classes that the truncated altitudes
// receive, and the default interval from the distinct values of the grid.
#include "levels/levels.h"

#include "common/formats.h"
#include "common/numbers.h"
#include "grid_picture.h"
#include "levels/classification.h"
#include "output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::classes_of;
using test_support::coded_grid;
using test_support::CodedGrid;

// The classes of a grid of the given altitudes (empty_cell: nothing drawn).
ClassRaster classified(const std::vector<std::vector<double>>& rows, const LevelTable& levels)
{
    // The altitudes are moved out of the local grid, while the codes are a separate member and
    // stay valid for the call.
    CodedGrid grid = coded_grid(rows);
    return classify(std::move(grid.dtab), grid.codes, levels, {});
}

constexpr double empty = empty_cell;
constexpr int bg = background_class;

// The slice table lines " k altitude \n" of `count` levels from `first` by `step`.
std::string slice_lines(std::int64_t first, std::int64_t step, std::int64_t count)
{
    // Level k is first + (k - 1) * step, so slice_lines(0, 4, 151) ends with " 151 600 ". The
    // count is one more than the number of segments, because the top level is listed as well.
    std::string text;
    for (std::int64_t k = 1; k <= count; ++k) {
        text += " " + std::to_string(k) + " " + std::to_string(first + (k - 1) * step) + " \n";
    }
    return text;
}

// An altitude before truncation and the class it must receive.
struct Pixel {
    double altitude;
    int expected_class;
};

// Inputs and results of one level table. num_segment is the quotient of range and interval and may
// be negative; slice_text is then empty.
struct LevelCase {
    const char* name;
    double min_dyn;
    double max_alt;
    std::int64_t intervalo;
    std::int64_t num_segment;
    std::string slice_text;
    std::vector<Pixel> pixels;
    // Background unless an assigned level equals the empty cell's own value, in which case empty
    // cells take that level's class.
    int empty_class = bg; // the class every empty cell receives
};

// The number of segments is (maximum - minimum) / interval on truncated altitudes, itself
// truncated toward zero. From 100 to 850.9 by 300 that is 750 / 300 = 2, so the slice table lists
// 100, 400 and 700. Only the first two levels are assigned, and only to altitudes that truncate to
// exactly the level: 400 gets class 2, while 700 and 850 stay background.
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

// Takes each case through the whole chain: truncation, segment count, level table, slice text,
// then classes, looked up singly and over a grid.
TEST(Levels, WorkedExamplesGiveTheirLevelsSliceLinesAndClasses)
{
    for (const LevelCase& c : level_cases()) {
        SCOPED_TRACE(c.name);
        // Truncation toward zero comes before the division: 99.5 becomes 99, so the levels are 99,
        // 199 and 299. The pixels are truncated the same way, which puts -12.9 at -12.
        const std::int32_t val_minimo = integer_part(c.min_dyn);
        const std::int32_t val_maximo = integer_part(c.max_alt);
        const std::int64_t num_segment = count_segments(val_minimo, val_maximo, c.intervalo);
        // Fatal, because a wrong count would make the level table and the checks after it
        // meaningless.
        ASSERT_EQ(num_segment, c.num_segment);

        const LevelTable levels = level_table(val_minimo, c.intervalo, num_segment);
        EXPECT_EQ(slice_table_text(levels), c.slice_text);

        // One row: the case's altitudes, then one empty cell.
        std::vector<double> row;
        std::vector<int> expected;
        for (const Pixel& p : c.pixels) {
            row.push_back(p.altitude);
            expected.push_back(p.expected_class);
            // The single lookup is checked apart from classify, so a failure shows whether the
            // table or the grid pass is at fault.
            EXPECT_EQ(int{levels.class_of(integer_part(p.altitude))}, p.expected_class)
                << "class_of for altitude " << p.altitude;
        }
        // Appended to every case, since an empty cell must give the background even when no level
        // exists, and a level's class when its value matches.
        row.push_back(empty);
        expected.push_back(c.empty_class);

        // The expected list follows the row's order, with the empty cell's class last.
        EXPECT_EQ(classes_of(classified({row}, levels)), expected);
    }
}

// ---- default interval -------------------------------------------------------------------

struct DefaultCase {
    // A grid and the interval proposed for it.
    const char* name;
    std::vector<std::vector<double>> rows;
    std::int64_t expected;
};

// Values are truncated, then counted on first appearance, row by row. Ten or more give the
// distance between the ninth and tenth, exactly nine give the ninth's absolute value, and fewer
// give 0. In the first case 100.7 and 150.2 repeat 100 and 150, so 420 comes ninth and 120 tenth:
// 300. In the nine-value case -99999.7 is passed over like an empty cell; if it counted, -35 would
// be tenth after 8 and the result 43.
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
        // Eight empty cells are passed at once; the cell after them is the first value.
        {"a value after eight empty cells",
         {{empty, empty, empty, empty, empty, empty, empty, empty, 100.0, 1.0, 2.0, 3.0},
          {4.0, 5.0, 6.0, 7.0, 50.0, 60.0, 80.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
         10}, // ninth 50, tenth 60; without the 100, ninth 60 and tenth 80
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CodedGrid grid = coded_grid(c.rows);
        // Scanned without a pool first, then with one; splitting the rows among workers must not
        // change which values come ninth and tenth.
        EXPECT_EQ(default_interval(scan_distinct(grid.dtab, grid.codes)), c.expected);
        WorkerPool pool(3); // bands of a row or two, merged in their order
        EXPECT_EQ(default_interval(scan_distinct(grid.dtab, grid.codes, &pool)), c.expected);
    }
}

// The first row alone supplies the ten values, 9 being ninth and 50 tenth, so the interval is 41.
// Going down the columns, 5 would be ninth and 6 tenth, giving 1.
TEST(Levels, DistinctValuesAreTakenInRowMajorOrder)
{
    // Column-major order would meet 1, 10, 2, 20, ... and give another ninth and tenth.
    const CodedGrid grid = coded_grid({{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 50.0},
                                       {10.0, 20.0, 30.0, 40.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}});
    // Two workers for two rows, so the second row's 10, 20, 30 and 40 may be found early, yet they
    // must not displace values of the first row.
    WorkerPool pool(2);
    // The null pointer stands for the scan without a pool. The cast is needed because a braced
    // list in a range-for must have one element type, and nullptr has a type of its own.
    for (WorkerPool* const p : {static_cast<WorkerPool*>(nullptr), &pool}) {
        const DistinctValues values = scan_distinct(grid.dtab, grid.codes, p);
        EXPECT_EQ(values.tabval9, 9);
        EXPECT_EQ(values.tabval10, 50);
        EXPECT_EQ(default_interval(values), 41);
    }
}

} // namespace
} // namespace isoline
