// A grid's rows given back before the grid is freed: every other row keeps its cells, wherever
// the edges of the pages given back fall.
#include "grid/grids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoline {
namespace {

TEST(Grid, RowsGivenBackLeaveEveryOtherRowAsItWas)
{
    // Rows of 1,000 bytes (990 columns and a margin of 10), 9 MB in all, so that pieces of pages
    // lie within the runs given back and their edges fall inside rows; the last run reaches into
    // the margin, the one before is a single row.
    struct Run {
        int first, last;
    };
    const std::vector<Run> runs{{0, 2100}, {2500, 7777}, {7777, 7778}, {8990, 9010}};
    BytePlane plane(9000, 990, 10, "the test grid", nullptr, 7);
    for (const Run& run : runs) {
        plane.discard_rows(run.first, run.last);
    }
    for (int i = 0; i < 9010; ++i) {
        bool given_back = false;
        for (const Run& run : runs) {
            given_back = given_back || (run.first <= i && i < run.last);
        }
        for (int j = 0; j < 1000; ++j) {
            const int cell = plane[i][j];
            if (given_back ? cell != 7 && cell != 0 : cell != 7) {
                FAIL() << "row " << i << ", column " << j << ": " << cell;
            }
        }
    }
}

} // namespace
} // namespace isoline
