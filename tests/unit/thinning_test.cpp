// Corner thinning: which pixels of a class raster lose their corner, shown as pictures.
#include "levels/thinning.h"

#include "common/formats.h"
#include "grid_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::Picture;
using test_support::picture_of;
using test_support::raster_of;

// Checks corner thinning in two ways. Hand-drawn pictures state what a pass must clear and what it
// must leave, and small grids pin down the neighbour masks behind that choice. Random rasters are
// then thinned with and without a worker pool and compared with a plain second implementation,
// which reads its masks from an unchanged copy. In the thinning tests a picture becomes a raster,
// the raster is thinned in place and turned back into a picture, and a second pass must change
// nothing.
struct ThinCase {
    const char* name;
    Picture before;
    Picture after;
};

// One string is one row, '.' is background and a digit is a class. A case whose two pictures are
// equal states that the shape must survive; where they differ, the missing digits are the corners.
std::vector<ThinCase> thin_cases()
{
    // In the first case the pixel at row 4, column 4 has its own class to the north (2) and east
    // (8), so its mask is 10 and it goes. In the second case the north-east pixel adds 4, the mask
    // becomes 14 and the pixel stays.
    return {
        {"L of class 5: the corner goes, the arms stay",
         {".......", ".......", ".......", "....5..", "....55.", ".......", "......."},
         {".......", ".......", ".......", "....5..", ".....5.", ".......", "......."}},
        {"L with the bend filled on its diagonal",
         {".......", ".......", ".......", "....55.", "....55.", ".......", "......."},
         {".......", ".......", ".......", "....55.", "....55.", ".......", "......."}},
        {"the corner masks 40, 160, 10 and 130",
         {".........", ".77...22.", ".7.....2.", ".........", ".........", ".3.....4.", ".33...44.",
          "........."},
         {".........", "..7...2..", ".7.....2.", ".........", ".........", ".3.....4.", "..3...4..",
          "........."}},
        {"straight runs",
         {"......", ".5555.", "......", ".6....", ".6....", ".6....", "......"},
         {"......", ".5555.", "......", ".6....", ".6....", ".6....", "......"}},
        {"diagonal runs",
         {"......", ".5..6.", "..56..", "..65..", ".6..5.", "......"},
         {"......", ".5..6.", "..56..", "..65..", ".6..5.", "......"}},
        {"isolated pixel", {"...", ".5.", "..."}, {"...", ".5.", "..."}},
        {"T",
         {".....", ".555.", "..5..", "..5..", "....."},
         {".....", ".555.", "..5..", "..5..", "....."}},
        {"cross",
         {".....", "..5..", ".555.", "..5..", "....."},
         {".....", "..5..", ".555.", "..5..", "....."}},
        {"2 x 2 block", {"....", ".55.", ".55.", "...."}, {"....", ".55.", ".55.", "...."}},
        {"staircase of two-pixel steps",
         {"......", ".55...", "..55..", "...55.", "......"},
         {"......", ".55...", "..55..", "...55.", "......"}},
        {"arm of another class: mask 2, stays",
         {".....", "..3..", "..34.", "....."},
         {".....", "..3..", "..34.", "....."}},
        {"class-3 corner among class-4 and background pixels is cleared",
         {".....", ".43..", ".433.", ".444.", "4...."},
         {".....", ".43..", ".4.3.", ".444.", "4...."}},
        {"a pixel of another class inside the bend does not fill it",
         {".....", "..34.", "..33.", "....."},
         {".....", "..34.", "...3.", "....."}},
        {"corners in row 0 and in the last row are never cleared",
         {"..55.", "..5..", ".....", "..5..", "..55."},
         {"..55.", "..5..", ".....", "..5..", "..55."}},
        {"corners in column 0 and in the last column are never cleared",
         {".....", "5...5", "55.55", ".....", "....."},
         {".....", "5...5", "55.55", ".....", "....."}},
        {"a corner in row 1 is cleared, its north neighbour in row 0",
         {"..5..", "..55.", ".....", ".....", "....."},
         {"..5..", "...5.", ".....", ".....", "....."}},
        {"a corner in column 1 is cleared, its west neighbour in column 0",
         {".....", ".....", "55...", ".5...", "....."},
         {".....", ".....", "5....", ".5...", "....."}},
        {"a corner next to the last row and column is cleared",
         {".....", ".....", ".....", "...55", "...5."},
         {".....", ".....", ".....", "....5", "...5."}},
        {"3 x 3: the centre is the only inner cell", {".5.", ".55", "..."}, {".5.", "..5", "..."}},
        {"2 rows: unchanged", {"55.5", ".5.5"}, {"55.5", ".5.5"}},
        {"1 row: unchanged", {"55.55"}, {"55.55"}},
        {"2 columns: unchanged", {"5.", "55", ".5", "55"}, {"5.", "55", ".5", "55"}},
        {"1 column: unchanged", {"5", "5", "."}, {"5", "5", "."}},
        {"2 x 2: unchanged", {"5.", "55"}, {"5.", "55"}},
        {"two corners in one row",
         {"......", "......", ".5..5.", ".55.55", "......"},
         {"......", "......", ".5..5.", "..5..5", "......"}},
    };
}

// Whole pictures are compared, so a pixel cleared by mistake fails the test just as a corner left
// standing does.
TEST(Thinning, ClearsTheCornerOfEveryRightAngledBendAndNothingElse)
{
    for (const ThinCase& c : thin_cases()) {
        SCOPED_TRACE(c.name);
        ClassRaster tab = raster_of(c.before);
        thin_corners(tab);
        EXPECT_EQ(picture_of(tab), c.after);

        // A second pass over the thinned raster clears nothing.
        thin_corners(tab);
        EXPECT_EQ(picture_of(tab), c.after) << "second pass";
    }
}

// The weights are 1, 2, 4, 8, 16, 32, 64 and 128, starting at the north-west and ending at the
// west, so a mask is the sum over the neighbours of the same class.
TEST(Thinning, NeighbourMasksUseTheBitsClockwiseFromNorthWest)
{
    struct Case {
        const char* name;
        Picture picture;
        int expected; // mask of the centre cell (1, 1) for its own class
    };
    // South and west, for example, is 32 + 128 = 160, and west and east is 128 + 8 = 136. The
    // single-neighbour cases isolate the diagonal bits, which the four corner masks do not
    // contain.
    const std::vector<Case> cases = {
        {"north and east", {".5.", ".55", "..."}, 10},
        {"north, north-east and east", {".55", ".55", "..."}, 14},
        {"east and south", {"...", ".55", ".5."}, 40},
        {"south and west", {"...", "55.", ".5."}, 160},
        {"west and north", {".5.", "55.", "..."}, 130},
        {"west and east", {"...", "555", "..."}, 136},
        {"north and south", {".5.", ".5.", ".5."}, 34},
        {"north-west and south-east", {"5..", ".5.", "..5"}, 17},
        {"all eight", {"555", "555", "555"}, 255},
        {"one at a time: north-west", {"5..", ".5.", "..."}, 1},
        {"north-east", {"..5", ".5.", "..."}, 4},
        {"south-east", {"...", ".5.", "..5"}, 16},
        {"south-west", {"...", ".5.", "5.."}, 64},
        {"other classes do not count", {"343", "454", "343"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClassRaster tab = raster_of(c.picture);
        // The centre's own class is the one counted. In the last case the centre is 5 and its
        // neighbours are 3 and 4, so the mask is 0 although no neighbour is background.
        EXPECT_EQ(neighbour_mask(tab, 1, 1, tab[1][1]), c.expected);
        // The corner test is run on the same table: true for the four right-angled bends, false
        // for the others, such as the filled bend 14 and the straight run 136.
        EXPECT_EQ(is_corner(c.expected),
                  c.expected == 10 || c.expected == 40 || c.expected == 160 || c.expected == 130);
    }
}

// One pass with every mask built from an unchanged copy of the raster.
Picture thinned_from_copy(const Picture& before)
{
    // Results go to this copy while every mask is read from the input, so the order in which
    // pixels are visited cannot affect the outcome.
    Picture after = before;
    const auto rows = before.size();
    // An empty picture has no first row to measure, hence the separate zero.
    const auto cols = before.empty() ? 0 : before.front().size();
    // Only inner cells are visited, so all eight neighbours exist. Writing the bound as i + 1 <
    // rows avoids subtracting from an unsigned zero, and a picture with fewer than three rows or
    // columns comes back unchanged.
    for (std::size_t i = 1; i + 1 < rows; ++i) {
        for (std::size_t j = 1; j + 1 < cols; ++j) {
            const char val = before[i][j];
            if (val == '.') {
                continue;
            }
            const auto same = [&](std::size_t r, std::size_t c) { return before[r][c] == val; };
            // All eight neighbours enter the mask, the diagonals too, because a same-class pixel
            // on a diagonal must keep the exact comparison below from matching.
            const int jval = (same(i - 1, j - 1) ? 1 : 0) + (same(i - 1, j) ? 2 : 0) +
                             (same(i - 1, j + 1) ? 4 : 0) + (same(i, j + 1) ? 8 : 0) +
                             (same(i + 1, j + 1) ? 16 : 0) + (same(i + 1, j) ? 32 : 0) +
                             (same(i + 1, j - 1) ? 64 : 0) + (same(i, j - 1) ? 128 : 0);
            // The whole mask must be equal: a third neighbour of the same class, as in a T or a
            // cross, means the pixel joins more than two arms.
            if (jval == 10 || jval == 40 || jval == 160 || jval == 130) {
                after[i][j] = '.';
            }
        }
    }
    return after;
}

TEST(Thinning, InPlacePassEqualsAPassOverAnUnchangedCopy)
{
    // The fixed seed makes a failing raster come up again on the next run with the same standard
    // library.
    std::mt19937 random(7);
    const auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // Ten of the thirteen characters are background, which keeps the shapes sparse enough for
    // bends with exactly two neighbours to occur.
    const std::string classes = "..........123"; // mostly background, three classes
    int cleared = 0;
    // On one thread, and in bands of a few rows on two and on five, whose rows next to another
    // band's are read from copies. Every other raster is wider than a few of the pass's blocks
    // of cells, its classes in a stretch of each row, background on either side.
    WorkerPool two(2);
    WorkerPool five(5);
    WorkerPool* const pools[] = {nullptr, &two, &five};
    for (int trial = 0; trial < 2000; ++trial) {
        // The pool changes with period 3 and the width class with period 2, so within six trials
        // each pool setting meets both narrow and wide rasters.
        WorkerPool* const pool = pools[trial % 3];
        // Sizes start at 1, so rasters without an inner cell are drawn as well.
        const int nb_lig = uniform(1, 24);
        const int nb_col = trial % 2 == 0 ? uniform(1, 20) : uniform(21, 140);
        Picture before(static_cast<std::size_t>(nb_lig));
        for (std::string& row : before) {
            // A wide row gets one stretch of at most 40 cells, cut at the right edge: from 100 in
            // a row of 110, a draw of 30 ends at 110. The draw may be 0, which leaves the row all
            // background.
            const int from = nb_col > 20 ? uniform(0, nb_col - 1) : 0;
            const int to = nb_col > 20 ? std::min(nb_col, from + uniform(0, 40)) : nb_col;
            for (int j = 0; j < nb_col; ++j) {
                // The upper bound of the draw is inclusive, hence size - 1. Cells outside the
                // stretch take no draw.
                row.push_back(j < from || j >= to ? '.'
                                                  : classes[static_cast<std::size_t>(uniform(
                                                        0, static_cast<int>(classes.size()) - 1))]);
            }
        }
        const Picture expected = thinned_from_copy(before);
        ClassRaster tab = raster_of(before);
        thin_corners(tab, pool);
        const Picture after = picture_of(tab);
        ASSERT_EQ(after, expected) << "from\n" << ::testing::PrintToString(before);
        thin_corners(tab, pool);
        ASSERT_EQ(picture_of(tab), expected) << "second pass";
        for (std::size_t i = 0; i < before.size(); ++i) {
            for (std::size_t j = 0; j < before[i].size(); ++j) {
                // Counted from the picture taken after the first pass, which has already been
                // found equal to the expected one.
                cleared += before[i][j] != after[i][j] ? 1 : 0;
            }
        }
    }
    EXPECT_GT(cleared, 100); // the rasters did hold corners
}

} // namespace
} // namespace isoline
