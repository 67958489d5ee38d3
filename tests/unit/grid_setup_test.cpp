// Grid set-up: the raster's size from the header's extent, the cell of a map point, and the
// record loop that draws the polylines of a contour file into the altitude grid.
#include "grid_setup.h"

#include "draw_contours.h"

#include "errors.h"
#include "grid_picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::altitude_picture;
using test_support::changed_margin_cells;
using test_support::Legend;
using test_support::Picture;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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
    const std::vector<Case> cases = {
        {"columns beyond 32 bits", extent(0, 0, 1e12, 10), "more than a raster can hold"},
        {"lines beyond 32 bits", extent(0, 0, 10, 1e12), "more than a raster can hold"},
        {"count plus margin beyond 32 bits", extent(0, 0, 2147483640, 10),
         "more than a raster can hold"},
        {"grids beyond any memory", extent(0, 0, 1e9, 1e9), "memory"},
        // These counts make the byte count of the two grids wrap around 2^64 to about 63 MiB;
        // the grids really need some 3.7e19 bytes.
        {"byte count beyond 64 bits", extent(0, 0, 2147474626, 1908882355), "memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = size_error(c.header, 1);
        EXPECT_THAT(message, StartsWith("m.cvl: the extent "));
        EXPECT_THAT(message, HasSubstr(c.reason));
    }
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
    for (const Case& c : std::vector<Case>{{404.9, 0}, {400, 0}, {399, 0}, {390, 1}, {300, 10}}) {
        SCOPED_TRACE(c.y);
        std::int32_t i = 0;
        std::int32_t j = 0;
        cell_of(g, 550, c.y, i, j);
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(j, 5);
    }
}

// A contour file with the example header (5 lines, 10 columns at pixel size 10), drawn.
struct Drawn {
    Picture picture;
    double min_dyn = 0.0;
    std::vector<test_support::Cell> margin; // margin cells that changed
};

const std::string header_text = "0 500 300\n0 600 350\n0 0 400\n";

Drawn draw(const std::string& data, const std::vector<Legend>& legend,
           std::size_t chunk = ContourReader::default_chunk, std::size_t step = SIZE_MAX)
{
    MemorySource source(data, step);
    ContourReader reader(source, "m.cvl", chunk);
    const Header header = read_header(reader);
    const GridGeometry g = size_grid(header, 10, "m.cvl");
    AltitudeGrid dtab(g.nb_lig, g.nb_col);
    Drawn drawn;
    drawn.min_dyn = draw_contours(reader, g, dtab);
    drawn.picture = altitude_picture(dtab, legend);
    drawn.margin = changed_margin_cells(dtab);
    return drawn;
}

std::string draw_error(const std::string& data)
{
    try {
        draw(data, {});
    } catch (const InputError& error) {
        return error.what();
    }
    return "";
}

// An altitude record with altitude 350, a line-start record at (500, 350) and a vertex record
// at (540, 340).
const Picture first_segment = {
    "aa........", "..aaa.....", "..........", "..........", "..........",
};

TEST(DrawContours, EveryLayoutOfTheRecordsDrawsTheSameCells)
{
    struct Case {
        std::string name;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"three lines", header_text + "7 -500 350\n1 500 350\n0 540 340\n"},
        {"no final line end", header_text + "7 -500 350\n1 500 350\n0 540 340"},
        {"one line", "0 500 300 0 600 350 0 0 400 7 -500 350 1 500 350 0 540 340"},
        {"one line, final line end", header_text + "7 -500 350 1 500 350 0 540 340\n"},
        {"one field a line", header_text + "7\n-500\n350\n1\n500\n350\n0\n540\n340\n"},
        {"broken between fields", header_text + "7 -500\n350 1\n\n500 350 0\n540\n   340  \n\n"},
        {"CR LF", "0 500 300\r\n0 600 350\r\n0 0 400\r\n7 -500 350\r\n1 500 350\r\n0 540 340\r\n"},
        {"CR inside numbers", header_text + "7 -500 3\r50\n1 5\r00 350\n0 540 3\r4\r0"},
        {"Ctrl-Z, then records that would draw", header_text +
                                                     "7 -500 350\n1 500 350\n0 540 340\n\x1A"
                                                     "0 600 300\n1 2 3\n"},
        {"Ctrl-Z after the last digit, then junk", header_text +
                                                       "7 -500 350\n1 500 350\n0 540 340\x1A"
                                                       "garbage ,,, 0 0"},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
            SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
            const Drawn drawn = draw(c.data, {{'a', 350.0}}, chunk, chunk % 3 + 1);
            EXPECT_EQ(drawn.picture, first_segment);
            EXPECT_EQ(drawn.min_dyn, 350.0);
            EXPECT_TRUE(drawn.margin.empty());
        }
        SCOPED_TRACE(c.name + ", whole file at once");
        const Drawn drawn = draw(c.data, {{'a', 350.0}});
        EXPECT_EQ(drawn.picture, first_segment);
        EXPECT_EQ(drawn.min_dyn, 350.0);
    }
}

TEST(DrawContours, RecordsDrawInFileOrder)
{
    struct Case {
        std::string name;
        std::string records;
        Picture expected;
    };
    const std::vector<Case> cases = {
        {"the later of two crossing segments wins",
         "7 0 100\n1 500 345\n0 595 345\n7 0 200\n1 545 350\n0 545 300\n",
         {"aaaabaaaaa", "....b.....", "....b.....", "....b.....", "....b....."}},
        {"the same segments in the other order",
         "7 0 200\n1 545 350\n0 545 300\n7 0 100\n1 500 345\n0 595 345\n",
         {"aaaaaaaaaa", "....b.....", "....b.....", "....b.....", "....b....."}},
        {"an altitude record between two vertices recolours the shared vertex",
         "7 0 100\n1 500 345\n0 545 345\n7 0 200\n0 545 305\n",
         {"aaaab.....", "....b.....", "....b.....", "....b.....", "....b....."}},
        {"an altitude record keeps the current point",
         "7 0 100\n1 500 345\n0 520 345\n7 0 200\n0 540 345\n",
         {"aabbb.....", "..........", "..........", "..........", ".........."}},
        {"a line-start record keeps the current altitude",
         "7 0 100\n1 500 345\n0 520 345\n1 500 305\n0 520 305\n",
         {"aaa.......", "..........", "..........", "..........", "aaa......."}},
        {"a line-start record alone draws nothing",
         "7 0 100\n1 500 345\n1 560 325\n",
         {"..........", "..........", "..........", "..........", ".........."}},
        {"other codes are skipped with their reals",
         "2 0 5\n7 0 100\n-7 0 1\n1 500 345\n70 0 2\n17 590 305\n0 520 345\n2147483647 0 0\n"
         "-2147483648 1 1\n8 590 305\n",
         {"aaa.......", "..........", "..........", "..........", ".........."}},
        {"the south-east corner is drawn at the last row and column",
         "7 0 100\n1 600 300\n0 600 300\n",
         {"..........", "..........", "..........", "..........", ".........a"}},
        {"a zero-length segment draws its cell",
         "7 0 100\n1 535 312\n0 535 312\n",
         {"..........", "..........", "..........", "...a......", ".........."}},
        {"far-away vertices are drawn to the border, not clipped",
         "7 0 100\n1 500 345\n0 1e12 345\n0 1e12 -1e12\n0 -1e12 -1e12\n0 -1e12 1e12\n"
         "0 500 345\n",
         {"aaaaaaaaaa", "a........a", "a........a", "a........a", "aaaaaaaaaa"}},
        {"the whole altitude is stored",
         "7 0 350.25\n1 500 350\n0 540 340\n",
         {"cc........", "..ccc.....", "..........", "..........", ".........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn drawn =
            draw(header_text + c.records, {{'a', 100.0}, {'b', 200.0}, {'c', 350.25}});
        EXPECT_EQ(drawn.picture, c.expected);
        EXPECT_TRUE(drawn.margin.empty());
    }
}

TEST(DrawContours, MinDynIsTheLowestAltitudeRecord)
{
    struct Case {
        std::string name;
        std::string records;
        double min_dyn;
    };
    const std::vector<Case> cases = {
        {"one altitude", "7 -500 350\n1 500 350\n0 540 340\n", 350.0},
        {"an altitude that no vertex follows still counts",
         "7 0 350\n1 500 350\n0 540 340\n7 0 200\n", 200.0},
        {"the lowest of several", "7 0 300\n7 0 -50.5\n7 0 120\n", -50.5},
        {"every altitude at or above 10000", "7 0 10000\n1 500 350\n0 540 340\n7 0 12000\n",
         10000.0},
        {"just below 10000", "7 0 12000\n7 0 9999.5\n", 9999.5},
        {"no altitude record", "2 0 5\n1 500 350\n3 0 -1\n", 10000.0},
        {"no coded record", "", 10000.0},
        {"only the second real counts", "7 -900 400\n7 9000 500\n", 400.0},
        {"a repeated last record, no final line end", "7 0 300\n7 0 250", 250.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(draw(header_text + c.records, {}).min_dyn, c.min_dyn);
    }
}

TEST(DrawContours, DrawsEveryAltitudeUpTo10000AndBeyond)
{
    const Drawn drawn = draw(header_text + "7 0 10000\n1 500 350\n0 540 340\n7 0 12000\n"
                                           "1 500 300\n0 600 300\n",
                             {{'a', 10000.0}, {'b', 12000.0}});
    EXPECT_EQ(drawn.picture,
              (Picture{"aa........", "..aaa.....", "..........", "..........", "bbbbbbbbbb"}));
    EXPECT_EQ(drawn.min_dyn, 10000.0);
}

TEST(DrawContours, ReportsRecordsThatCannotBeDrawn)
{
    struct Case {
        std::string name;
        std::string records;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"vertex before any line start", "7 0 350\n0 540 340\n",
         "m.cvl:5: a vertex record (code 0) before any line-start record (code 1)"},
        {"vertex before any altitude", "\n1 500 350\n0 540 340\n",
         "m.cvl:6: a vertex record (code 0) before any altitude record (code 7)"},
        {"vertex first of all", "0 540 340\n",
         "m.cvl:4: a vertex record (code 0) before any line-start record (code 1)"},
        {"altitude without a 32-bit integer part", "7 0 350\n7 0 2147483648\n",
         "m.cvl:5: the altitude 2147483648 has no 32-bit integer part"},
        {"damaged field", "7 0 350\n1 500 350\n0 540 3a0\n",
         "m.cvl:6: expected a real number as the Y of a vertex record, found \"3a0\""},
        {"record cut short", "7 0 350\n1 500 350\n0 540\n",
         "m.cvl:6: the data end inside a record: the Y of a vertex record is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(draw_error(header_text + c.records), c.message);
    }
}

} // namespace
} // namespace isoline
