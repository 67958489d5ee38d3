// Grid set-up: the raster's size from the header's extent, and the cell of a map point.
#include "grid/grid_setup.h"

#include "grid/grids.h"

#include "common/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace isoline {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the west and south edges first, then the east and north ones. The altitude is a filler
// that no check here looks at.
Header extent(double min_x, double min_y, double max_x, double max_y)
{
    Header header;
    header.min_x = min_x;
    header.min_y = min_y;
    header.max_x = max_x;
    header.max_y = max_y;
    header.max_alt = 400.0;
    return header;
}

// The example header: X from 500 to 600, Y from 300 to 350.
const Header example = extent(500, 300, 600, 350);

// Gives the refusal message, or an empty string if the size is accepted, so a missing refusal
// fails the comparison that follows.
std::string size_error(const Header& header, double pix_size)
{
    try {
        (void)size_grid(header, pix_size, "m.cvl");
    } catch (const InputError& error) {
        return error.what();
    }
    return "";
}

TEST(SizeGrid, RoundsTheExtentOverThePixelSize)
{
    struct Case {
        std::string name;
        Header header;
        double pix_size;
        std::int32_t nb_lig;
        std::int32_t nb_col;
    };
    // Lines come from the height and columns from the width. 104.9 / 10 = 10.49 rounds to 10, and
    // 105 / 10 = 10.5 rounds up to 11. An extent of 5 is half a pixel at 10 and so still gives one
    // cell. In the last case 2 / 0.25 = 8 lines and 1 / 0.25 = 4 columns.
    const std::vector<Case> cases = {
        {"the example", example, 10, 5, 10},
        {"95 wide", extent(0, 0, 95, 50), 10, 5, 10},
        {"104.9 wide", extent(0, 0, 104.9, 50), 10, 5, 10},
        {"105 wide: a half rounds up", extent(0, 0, 105, 50), 10, 5, 11},
        {"95 high", extent(0, 0, 50, 95), 10, 10, 5},
        {"104.9 high", extent(0, 0, 50, 104.9), 10, 10, 5},
        {"105 high: a half rounds up", extent(0, 0, 50, 105), 10, 11, 5},
        {"105 wide away from the origin", extent(500, 300, 605, 350), 10, 5, 11},
        {"5 by 5 at 10: one cell", extent(0, 0, 5, 5), 10, 1, 1},
        {"250 by 250 at 25", extent(0, 0, 250, 250), 25, 10, 10},
        {"negative coordinates", extent(-600, -350, -500, -300), 10, 5, 10},
        {"fractional pixel size", extent(0, 0, 1, 2), 0.25, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridGeometry g = size_grid(c.header, c.pix_size, "m.cvl");
        EXPECT_EQ(g.nb_lig, c.nb_lig);
        EXPECT_EQ(g.nb_col, c.nb_col);
        // The corner is passed on unchanged, even where rounding makes the raster wider or
        // narrower than the extent.
        EXPECT_EQ(g.min_x, c.header.min_x);
        EXPECT_EQ(g.min_y, c.header.min_y);
        EXPECT_EQ(g.pix_size, c.pix_size);
    }
}

TEST(SizeGrid, RefusesAnEmptyOrReversedExtent)
{
    struct Case {
        std::string name;
        Header header;
        std::string counts;
    };
    // The counts show how rounding works: a half is added and the fraction cut off toward zero.
    // 4.9 / 10 + 0.5 = 0.99 gives 0. A reversed width gives -10 + 0.5 = -9.5, hence -9 and not
    // -10; a reversed height gives -4.5, hence -4.
    const std::vector<Case> cases = {
        {"4.9 wide gives no column", extent(0, 0, 4.9, 100), "gives 0 columns and 10 lines"},
        {"4.9 high gives no line", extent(0, 0, 100, 4.9), "gives 10 columns and 0 lines"},
        {"empty in X", extent(500, 300, 500, 350), "gives 0 columns and 5 lines"},
        {"empty in both", extent(500, 300, 500, 300), "gives 0 columns and 0 lines"},
        {"reversed in X", extent(600, 300, 500, 350), "gives -9 columns and 5 lines"},
        {"reversed in Y", extent(500, 350, 600, 300), "gives 10 columns and -4 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = size_error(c.header, 10);
        EXPECT_THAT(message, StartsWith("m.cvl: the extent "));
        EXPECT_THAT(message, HasSubstr(c.counts + "; at least one of each is needed"));
    }
    // One message is compared in full, to fix the wording around the counts.
    EXPECT_EQ(size_error(extent(0, 0, 4.9, 100), 10),
              "m.cvl: the extent 0 to 4.9 by 0 to 100 at pixel size 10 gives 0 columns and 10 "
              "lines; at least one of each is needed");
}

TEST(SizeGrid, RefusesARasterBeyondWhatCanBeHeld)
{
    struct Case {
        std::string name;
        Header header;
        std::string reason;
    };
    // 2147483640 is itself below 2^31 - 1 = 2147483647, but the margin around the grid takes it
    // over. A count below fifteen digits' limit is written whole, while larger ones are cut to
    // three significant digits.
    const std::vector<Case> cases = {
        {"columns beyond 32 bits", extent(0, 0, 1e12, 10), "more than a raster can hold"},
        {"lines beyond 32 bits", extent(0, 0, 10, 1e12), "more than a raster can hold"},
        {"count plus margin beyond 32 bits", extent(0, 0, 2147483640, 10),
         "more than a raster can hold"},
        {"fifteen digits and more in three", extent(0, 0, 1e300, 123456789012345678.0),
         "gives 1e+300 columns and 1.23e+17 lines, more than a raster can hold"},
        {"whole below fifteen digits", extent(0, 0, 999999999999999.0, 10),
         "gives 999999999999999 columns and 10 lines, more than a raster can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = size_error(c.header, 1);
        EXPECT_THAT(message, StartsWith("m.cvl: the extent "));
        EXPECT_THAT(message, HasSubstr(c.reason));
        // Written out in full, 1e300 alone would take 301 digits.
        EXPECT_LT(message.size(), 160U);
    }
}

TEST(SizeGrid, ARasterBeyondMemoryIsSizedAllTheSame)
{
    // It is drawn in bands; its byte count must not wrap around 2^64 on the way (these counts
    // would make it about 63 MiB in 64-bit arithmetic, for some 4e18 bytes).
    const GridGeometry g = size_grid(extent(0, 0, 2147474626, 1908882355), 1, "m.cvl");
    EXPECT_EQ(g.nb_col, 2147474626);
    EXPECT_EQ(g.nb_lig, 1908882355);
    // The cells alone number 2147474626 x 1908882355, about 4.1e18, so the bound holds from one
    // byte a cell upwards, while a count that had wrapped would fall far below it.
    EXPECT_GT(static_cast<double>(grid_bytes(g.nb_lig, g.nb_col)), 4.0e18);
}

TEST(CellOf, MapsPointsToRowsFromTheNorthAndColumnsFromTheWest)
{
    const GridGeometry g = size_grid(example, 10, "m.cvl");
    ASSERT_EQ(g.nb_lig, 5);
    ASSERT_EQ(g.nb_col, 10);
    struct Case {
        std::string name;
        double x, y;
        std::int32_t i, j;
    };
    // The row is (350 - y) / 10 and the column (x - 500) / 10, both cut toward zero: (535, 312)
    // gives 3.8 and 3.5, so 3 and 3. Cutting toward zero puts points less than a pixel outside the
    // north or west edge into row or column 0, since -0.5 becomes 0, while -1.5 becomes -1.
    // Results past the 32-bit range are held at its ends, and points outside the raster keep their
    // outside index.
    const std::vector<Case> cases = {
        {"inside", 535, 312, 3, 3},
        {"north-west corner", 500, 350, 0, 0},
        {"south-east corner: one past the last row and column", 600, 300, 5, 10},
        {"on the boundary between cells", 510, 340, 1, 1},
        {"half a pixel west", 495, 320, 3, 0},
        {"half a pixel north of the northern edge", 520, 355, 0, 2},
        {"just inside the north-west corner", 500.001, 349.999, 0, 0},
        {"a pixel and a half west: truncated toward zero", 485, 320, 3, -1},
        {"a pixel and a half north", 520, 365, -1, 2},
        {"south of the raster", 520, 280, 7, 2},
        {"east of the raster", 655, 320, 3, 15},
        {"far east: held at the bound", 1e12, 320, 3, INT32_MAX},
        {"far west", -1e12, 320, 3, INT32_MIN},
        {"far south", 520, -1e12, INT32_MAX, 2},
        {"far north", 520, 1e12, INT32_MIN, 2},
        {"farthest", 1.7976931348623157e308, -1.7976931348623157e308, INT32_MAX, INT32_MAX},
        {"column exactly 2^31", 500 + 21474836480.0, 320, 3, INT32_MAX},
        {"column 2^31 - 1", 500 + 21474836470.0, 320, 3, INT32_MAX},
        {"column 2^31 - 2", 500 + 21474836460.0, 320, 3, INT32_MAX - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -7, so an output that cell_of left unset would show.
        std::int32_t i = -7;
        std::int32_t j = -7;
        cell_of(g, c.x, c.y, i, j);
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(j, c.j);
    }
}

TEST(CellOf, RowIsMeasuredFromTheRoundedRowCount)
{
    // 104.9 high at 10 gives 10 lines, so the northern edge is 300 + 100 = 400, not 404.9:
    // a point at 404.9 lies half a pixel north of it and still lands in row 0.
    const GridGeometry g = size_grid(extent(500, 300, 600, 404.9), 10, "m.cvl");
    ASSERT_EQ(g.nb_lig, 10);
    struct Case {
        double y;
        std::int32_t i;
    };
    // With the edge at 400, Y 404.9 gives -0.49, cut to 0; 390 gives exactly 1, and 300 gives 10,
    // one past the last row.
    for (const Case& c : std::vector<Case>{{404.9, 0}, {400, 0}, {399, 0}, {390, 1}, {300, 10}}) {
        SCOPED_TRACE(c.y);
        std::int32_t i = 0;
        std::int32_t j = 0;
        cell_of(g, 550, c.y, i, j);
        EXPECT_EQ(i, c.i);
        // (550 - 500) / 10 = 5 for each point: the row's reference does not touch the column.
        EXPECT_EQ(j, 5);
    }
}

} // namespace
} // namespace isoline
