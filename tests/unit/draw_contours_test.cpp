// The record loop: the polylines of a contour file drawn into the altitude grid in file order,
// whatever the layout of the records, the lowest altitude, the records that cannot be drawn, and
// the widening of the grid as the distinct altitudes grow.
#include "read/draw_contours.h"

#include "common/errors.h"
#include "grid/trace_droite.h"
#include "grid_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::altitude_picture;
using test_support::changed_margin_cells;
using test_support::Legend;
using test_support::Picture;

// A contour file with the example header (5 lines, 10 columns at pixel size 10), drawn.
struct Drawn {
    Picture picture;
    double min_dyn = 0.0;
    std::vector<test_support::Cell> margin; // margin cells that changed
};

const std::string header_text = "0 500 300\n0 600 350\n0 0 400\n";

// Runs the whole chain from text to picture. The chunk and step arguments only change the portions
// in which the data reach the reader, so they must not change the result.
Drawn draw(const std::string& data, const std::vector<Legend>& legend,
           std::size_t chunk = ContourReader::default_chunk, std::size_t step = SIZE_MAX)
{
    MemorySource source(data, step);
    ContourReader reader(source, "m.cvl", chunk);
    // The header has to be read first: it sizes the grid, and draw_contours goes on from where the
    // same reader stopped.
    const Header header = read_header(reader);
    const GridGeometry g = size_grid(header, 10, "m.cvl");
    CodeGrid dtab(g.nb_lig, g.nb_col);
    AltitudeCodes codes;
    Drawn drawn;
    // The result of draw_contours converts to a double, the lowest altitude.
    drawn.min_dyn = draw_contours(reader, g, dtab, codes);
    drawn.picture = altitude_picture(dtab, codes, legend);
    drawn.margin = changed_margin_cells(dtab);
    return drawn;
}

// Gives the message of the InputError, or an empty string when nothing is thrown, which then fails
// against the expected message. Other exceptions are not caught and fail the test.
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

// Point (500, 350) is row 0, column 0, and (540, 340) is row (350 - 340) / 10 = 1, column (540 -
// 500) / 10 = 4. The segment between them takes columns 0 and 1 in row 0, then 2 to 4 in row 1.
TEST(DrawContours, EveryLayoutOfTheRecordsDrawsTheSameCells)
{
    struct Case {
        std::string name;
        std::string data;
    };
    // Line ends are plain separators here. A CR is dropped even inside a number, so "3\r50" reads
    // as 350, and Ctrl-Z (0x1A) ends the data even right after a digit. The literals are split
    // after \x1A because a hex escape swallows every hex digit that follows: "\x1A0" would be one
    // escape.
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
        // Small portions put the boundaries inside numbers, between CR and LF and next to the
        // Ctrl-Z. The step runs through 2, 3, 1 as the chunk grows, so the two sizes do not keep
        // in line with each other.
        for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
            SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
            const Drawn drawn = draw(c.data, {{'a', 350}}, chunk, chunk % 3 + 1);
            EXPECT_EQ(drawn.picture, first_segment);
            EXPECT_EQ(drawn.min_dyn, 350.0);
            EXPECT_TRUE(drawn.margin.empty());
        }
        SCOPED_TRACE(c.name + ", whole file at once");
        // The same data with the default sizes, the way an ordinary run reads them.
        const Drawn drawn = draw(c.data, {{'a', 350}});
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
    // Rows count down from Y 350. In the first case Y 345 is row 0 and X 545 column 4; Y 300 gives
    // row 5, one past the last, and is drawn in row 4. A segment includes both its ends, which is
    // why a new altitude recolours the shared vertex, and why the crossing cell belongs to
    // whichever segment comes later.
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
        {"a cell keeps the truncated altitude",
         "7 0 350.25\n1 500 350\n0 540 340\n",
         {"cc........", "..ccc.....", "..........", "..........", ".........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One legend serves all cases. Its 'c' stands for 350 and matches the record with 350.25,
        // since the grid keeps the whole part only.
        const Drawn drawn = draw(header_text + c.records, {{'a', 100}, {'b', 200}, {'c', 350}});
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
    // The search starts from 10000, so that is the result without any altitude record, and a
    // higher altitude such as 12000 does not raise it. The value is kept with its fraction, as
    // -50.5 and 9999.5 show, unlike the altitude of a cell. The first real of the record plays no
    // part: 400 wins over 500 although -900 and 9000 stand before them.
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
    // The 10000 that limits the lowest altitude does not limit drawing: the 12000 line appears
    // too. Its Y of 300 falls in row 5 and is drawn in row 4, and X 600 falls in column 10 and is
    // drawn in column 9.
    const Drawn drawn = draw(header_text + "7 0 10000\n1 500 350\n0 540 340\n7 0 12000\n"
                                           "1 500 300\n0 600 300\n",
                             {{'a', 10000}, {'b', 12000}});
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

// The same polylines at 255, 300 and 70000 distinct truncated altitudes: the grid keeps one
// plane, or widens to two and to three as the codes outgrow them, and every cell holds what a
// grid of whole altitudes drawn by the same chains would hold.
TEST(DrawContours, WidensTheGridAsTheDistinctAltitudesGrow)
{
    struct Case {
        int distinct;
        // Bytes a cell. Code 0 marks an undrawn cell, so one byte serves 255 altitudes and the
        // 256th needs a second plane; two bytes end at 65535, so 70000 altitudes need three.
        int planes;
    };
    for (const Case& c : {Case{255, 1}, Case{256, 2}, Case{300, 2}, Case{70000, 3}}) {
        SCOPED_TRACE(std::to_string(c.distinct) + " distinct altitudes");
        const int nb_lig = 37;
        const int nb_col = 53;
        // An extent of 53 by 37 at pixel size 1, which gives the 37 lines and 53 columns above.
        std::string text = "0 0 0\n0 53 37\n0 0 100000\n";
        // The reference grid holds whole altitudes in full integers, so it needs no codes and
        // never widens.
        std::vector<std::int32_t> expected(static_cast<std::size_t>(nb_lig * nb_col), 0);
        std::uint32_t seed = 12345;
        // A small generator with a fixed seed, so every run draws the same lines. The unsigned
        // product wraps around 2^32 by definition, and the lowest 8 bits are shifted out because
        // they repeat after short periods.
        const auto next = [&seed](int n) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
        };
        // Each polyline: an altitude record, a start and two vertices inside the extent.
        const auto polyline = [&](int altitude) {
            // The .75 has to disappear in the grid: 12.75 must come back as 12.
            text += "7 0 " + std::to_string(altitude) + ".75\n";
            int i0 = next(nb_lig), j0 = next(nb_col);
            // Rows count from the north and Y from the south, so row 0 becomes Y 36.5. The .5 puts
            // each point in the middle of its cell, away from any boundary.
            text += "1 " + std::to_string(j0) + ".5 " + std::to_string(nb_lig - i0 - 1) + ".5\n";
            for (int v = 0; v < 2; ++v) {
                const int i1 = next(nb_lig), j1 = next(nb_col);
                text +=
                    "0 " + std::to_string(j1) + ".5 " + std::to_string(nb_lig - i1 - 1) + ".5\n";
                // A later chain overwrites an earlier one, just as in the grid under test.
                trace_chain(nb_lig, nb_col, i0, j0, i1, j1, [&](std::int32_t i, std::int32_t j) {
                    expected[static_cast<std::size_t>(i * nb_col + j)] = altitude;
                });
                i0 = i1;
                j0 = j1;
            }
        };
        // Every altitude in turn, and now and then one met before, drawn again over the cells of
        // later ones.
        for (int k = 0; k < std::max(c.distinct, 600); ++k) {
            polyline(k < c.distinct ? k : next(c.distinct));
            if (k % 3 == 0) {
                // Picks from 0 to k, or to the last altitude once all have appeared, so it never
                // brings in a new one. Old codes are thereby written into the grid after it has
                // widened.
                polyline(next(std::min(k, c.distinct - 1) + 1));
            }
        }
        MemorySource source(text);
        ContourReader reader(source, "w.cvl");
        const GridGeometry g = size_grid(read_header(reader), 1, "w.cvl");
        // The reference was drawn and is indexed with these sizes, so a different grid would make
        // the comparison meaningless.
        ASSERT_EQ(g.nb_lig, nb_lig);
        ASSERT_EQ(g.nb_col, nb_col);
        CodeGrid dtab(nb_lig, nb_col);
        AltitudeCodes codes;
        (void)draw_contours(reader, g, dtab, codes);
        EXPECT_EQ(dtab.planes(), c.planes);
        // The one extra entry is code 0.
        EXPECT_EQ(codes.size(), static_cast<std::size_t>(c.distinct) + 1);
        EXPECT_TRUE(changed_margin_cells(dtab).empty());
        for (int i = 0; i < nb_lig; ++i) {
            for (int j = 0; j < nb_col; ++j) {
                const std::int32_t want = expected[static_cast<std::size_t>(i * nb_col + j)];
                const std::uint32_t code = dtab.code(i, j);
                // An undrawn cell counts as 0, the value the reference starts with.
                ASSERT_EQ(code == 0 ? 0 : codes.value(code), want) << "cell " << i << "," << j;
            }
        }
    }
}

// The drawing stops at the altitude record whose code needs a plane that does not fit, and says
// so in its result: a run that can read the file again goes on in bands.
TEST(DrawContours, AWiderGridThatDoesNotFitIsReported)
{
    std::string text = header_text;
    for (int k = 0; k < 300; ++k) {
        text += "7 0 " + std::to_string(k) + "\n";
    }
    MemorySource source(text);
    ContourReader reader(source, "m.cvl");
    const GridGeometry g = size_grid(read_header(reader), 10, "m.cvl");
    CodeGrid dtab(g.nb_lig, g.nb_col);
    AltitudeCodes codes;
    // Room for one plane of 420 bytes and 10 more, 430 in all; a second plane would bring the
    // total to 840.
    const MemoryLimit small{grid_bytes(g.nb_lig, g.nb_col, 1) + 10, "a test's limit"};
    // Qualified, because the plain name means the test's own struct.
    const isoline::Drawn drawn = draw_contours(reader, g, dtab, codes, small);
    // Fatal if empty, since the next check reads through it.
    ASSERT_TRUE(drawn.outgrown);
    EXPECT_EQ(std::string(drawn.outgrown->what()),
              "m.cvl:259: with 256 distinct truncated altitudes the altitude grid needs 2 "
              "bytes a cell, 840 bytes, more than the 430 bytes of a test's limit");
    // The grid stays as it was at one plane. The failure is only reported in the result; or_throw
    // turns it into an exception for a caller that cannot go on.
    EXPECT_EQ(dtab.planes(), 1);
    EXPECT_THROW((void)drawn.or_throw(), InputError);
}

} // namespace
} // namespace isoline
