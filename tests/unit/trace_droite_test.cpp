// The segment rasterizer: the chain of cells of a segment, its clamping onto the raster, and
// the altitude it leaves in them.
#include "grid/trace_droite.h"

#include "grid_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::altitude_picture;
using test_support::Cell;
using test_support::changed_margin_cells;
using test_support::drawn_cells;
using test_support::Picture;

// Row and column of the two ends, in the order trace_droite takes them. They are full 32-bit
// indices because the cases go outside the raster, up to INT32_MIN and INT32_MAX.
struct Segment {
    std::int32_t ideb, jdeb, ifin, jfin;
};

std::string describe(const Segment& s)
{
    return "(" + std::to_string(s.ideb) + ", " + std::to_string(s.jdeb) + ") to (" +
           std::to_string(s.ifin) + ", " + std::to_string(s.jfin) + ")";
}

// The raster is nb_lig rows by nb_col columns, and cells is what remains of the segment once its
// ends are clamped. The tests sort the list before comparing it, so a wrong order here would go
// unnoticed.
struct Case {
    std::string name;
    int nb_lig;
    int nb_col;
    Segment segment;
    std::vector<Cell> cells; // in the order the segment writes them
};

// The first entry has to stay (0, 0) to (1, 4) on 5 x 10, since the plane test draws that segment
// and takes its cells from cases.front(). Clamping moves each index of an end on its own and comes
// before the chain: (0, 0) to (5, 10) becomes (0, 0) to (4, 9), whose row is 4 x column / 9, so
// column 2 gives 0.89 and goes to row 1.
const std::vector<Case> cases = {
    {"shallow", 5, 10, {0, 0, 1, 4}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
    {"a half goes to the higher row", 5, 10, {0, 0, 1, 2}, {{0, 0}, {1, 1}, {1, 2}}},
    {"a half goes to the higher column", 5, 10, {0, 0, 2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
    {"a half going west goes to the higher column", 5, 10, {0, 1, 2, 0}, {{0, 1}, {1, 1}, {2, 0}}},
    {"a single cell", 5, 10, {3, 3, 3, 3}, {{3, 3}}},
    {"horizontal", 5, 10, {2, 1, 2, 6}, {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}}},
    {"horizontal westward", 5, 10, {2, 3, 2, 0}, {{2, 3}, {2, 2}, {2, 1}, {2, 0}}},
    {"vertical", 5, 10, {0, 7, 4, 7}, {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}}},
    {"vertical northward", 5, 10, {3, 2, 1, 2}, {{3, 2}, {2, 2}, {1, 2}}},
    {"diagonal", 5, 10, {0, 0, 4, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
    {"anti-diagonal", 5, 10, {4, 2, 1, 5}, {{4, 2}, {3, 3}, {2, 4}, {1, 5}}},
    {"end clamped to the last row and column",
     5,
     10,
     {0, 0, 5, 10},
     {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {3, 6}, {3, 7}, {4, 8}, {4, 9}}},
    {"both ends clamped to row 0",
     5,
     10,
     {-5, 2, -3, 7},
     {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}},
    {"both ends clamped to column 0", 5, 10, {2, -4, 3, -1}, {{2, 0}, {3, 0}}},
    {"both ends clamped to the corner", 5, 10, {-3, -2, -1, -7}, {{0, 0}}},
    {"both ends clamped to the south-east corner", 5, 10, {7, 12, 9, 30}, {{4, 9}}},
    {"clamped along the eastern border",
     5,
     10,
     {-2, 14, 8, 11},
     {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}}},
    {"the farthest indices",
     5,
     10,
     {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
     {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {3, 6}, {3, 7}, {4, 8}, {4, 9}}},
    {"the farthest indices, the other way",
     5,
     10,
     {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
     {{4, 0}, {4, 1}, {3, 2}, {3, 3}, {2, 4}, {2, 5}, {1, 6}, {1, 7}, {0, 8}, {0, 9}}},
    {"one cell raster", 1, 1, {-1, 5, 3, -8}, {{0, 0}}},
    {"running column of 0.49999999999999994 stays in column 0",
     16,
     16,
     {12, 0, 0, 1},
     {{12, 0},
      {11, 0},
      {10, 0},
      {9, 0},
      {8, 0},
      {7, 0},
      {6, 0},
      {5, 1},
      {4, 1},
      {3, 1},
      {2, 1},
      {1, 1},
      {0, 1}}},
};

std::vector<Cell> sorted(std::vector<Cell> cells)
{
    // drawn_cells is compared in ascending order, which a chain going north or west is not in: (3,
    // 2), (2, 2), (1, 2) has to become (1, 2), (2, 2), (3, 2).
    std::sort(cells.begin(), cells.end());
    return cells;
}

// The codes of the altitudes these tests draw.
AltitudeCodes test_codes()
{
    // The altitudes are asked for in this order so that 100, 200, 300 and 350 get 1, 2, 3 and 4,
    // the codes the tests pass to trace_droite.
    AltitudeCodes codes;
    for (const std::int32_t altitude : {100, 200, 300, 350}) {
        (void)codes.code_of(altitude); // codes 1 to 4
    }
    return codes;
}

TEST(TraceDroite, WritesTheChainOfCells)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + describe(c.segment));
        CodeGrid dtab(c.nb_lig, c.nb_col);
        trace_droite(dtab, c.segment.ideb, c.segment.jdeb, c.segment.ifin, c.segment.jfin, 3);
        EXPECT_EQ(drawn_cells(dtab), sorted(c.cells));
        // A segment whose ends were not clamped would write past the edge of the raster, so the
        // margin has to stay as it was.
        EXPECT_TRUE(changed_margin_cells(dtab).empty());
        // The expected picture is fixed at 5 strings of 10 characters, so the 1 x 1 and 16 x 16
        // cases are left out.
        if (c.nb_lig == 5 && c.nb_col == 10) {
            SCOPED_TRACE("as a picture");
            Picture expected(5, std::string(10, '.'));
            for (const auto& [i, j] : c.cells) {
                expected[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 'a';
            }
            EXPECT_EQ(altitude_picture(dtab, test_codes(), {{'a', 300}}), expected);
        }
    }
}

TEST(TraceDroite, ReverseDirectionWritesTheSameCells)
{
    for (const Case& c : cases) {
        // From (12, 0) to (0, 1) the column grows by 1/12 a row. Row 6 is a half along, which
        // would go to column 1, but the running sum falls just short and stays in column 0. The
        // case is picked out by its name, so renaming it needs a change here.
        if (c.name.find("0.49999999999999994") != std::string::npos) {
            continue; // its running column carries the rounding error of its direction
        }
        SCOPED_TRACE(c.name + ": reversed " + describe(c.segment));
        CodeGrid dtab(c.nb_lig, c.nb_col);
        trace_droite(dtab, c.segment.ifin, c.segment.jfin, c.segment.ideb, c.segment.jdeb, 3);
        EXPECT_EQ(drawn_cells(dtab), sorted(c.cells));
    }
}

TEST(TraceDroite, WritesEveryByteOfTheCodeOnEveryPlane)
{
    struct Width {
        int planes;
        std::uint32_t code;
    };
    // Each width is tried with the smallest code that needs it, 1, 256, 0x10000 and 0x01000000,
    // and with a larger one. Bytes that differ, as in 0xABCDEF, show planes that are swapped.
    for (const Width& c :
         {Width{1, 1}, Width{1, 255}, Width{2, 256}, Width{2, 0xBEEF}, Width{3, 0x10000},
          Width{3, 0xABCDEF}, Width{4, 0x01000000}, Width{4, 0xFEDCBA98}}) {
        SCOPED_TRACE(std::to_string(c.planes) + " planes, code " + std::to_string(c.code));
        test_support::CodedGrid grid(5, 10, c.planes);
        trace_droite(grid.dtab, 0, 0, 1, 4, c.code);
        for (const auto& [i, j] : cases.front().cells) {
            EXPECT_EQ(grid.dtab.code(i, j), c.code);
        }
        EXPECT_EQ(drawn_cells(grid.dtab), sorted(cases.front().cells));
        EXPECT_TRUE(changed_margin_cells(grid.dtab).empty());
    }
}

TEST(TraceDroite, LastSegmentDrawnWinsTheSharedCells)
{
    // The last call decides, not the altitude: (0, 4) gets 1 then 2, (4, 4) gets 2 then 3, and (2,
    // 4) gets 2 then the lower 1.
    CodeGrid dtab(5, 10);
    trace_droite(dtab, 0, 0, 0, 9, 1);
    trace_droite(dtab, 0, 4, 4, 4, 2);
    trace_droite(dtab, 4, 0, 4, 9, 3);
    trace_droite(dtab, 2, 2, 2, 6, 1);
    EXPECT_EQ(altitude_picture(dtab, test_codes(), {{'a', 100}, {'b', 200}, {'c', 300}}),
              (Picture{
                  "aaaabaaaaa",
                  "....b.....",
                  "..aaaaa...",
                  "....b.....",
                  "cccccccccc",
              }));
}

TEST(TraceDroite, LeavesTheCellsOffTheChainAlone)
{
    test_support::CodedGrid grid(5, 10);
    // Rows 2 and 3 stay empty, so the test covers both kinds of neighbours: cells that already
    // hold a code and cells that hold none.
    for (const int i : {0, 1, 4}) {
        for (int j = 0; j < 10; ++j) {
            grid.put(i, j, 2);
        }
    }
    trace_droite(grid.dtab, 0, 0, 1, 4, 4);
    EXPECT_EQ(altitude_picture(grid.dtab, test_codes(), {{'b', 200}, {'c', 350}}), (Picture{
                                                                                       "ccbbbbbbbb",
                                                                                       "bbcccbbbbb",
                                                                                       "..........",
                                                                                       "..........",
                                                                                       "bbbbbbbbbb",
                                                                                   }));
    EXPECT_TRUE(changed_margin_cells(grid.dtab).empty());
}

} // namespace
} // namespace isoline
