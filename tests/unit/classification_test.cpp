// The classification: the class of every code, in place over the grid's first plane, whatever
// its number of planes; the empty cells; the progress lines; and agreement with a direct loop
// over the levels on random grids.
#include "levels/classification.h"

#include "common/formats.h"
#include "common/numbers.h"
#include "grid_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace isoline {
namespace {

using test_support::coded_grid;
using test_support::CodedGrid;
using test_support::Picture;
using test_support::picture_of;

constexpr int bg = background_class;

ClassRaster classified(const std::vector<std::vector<double>>& rows, const LevelTable& levels,
                       int planes = 1, WorkerPool* pool = nullptr)
{
    CodedGrid grid = coded_grid(rows, planes);
    return classify(std::move(grid.dtab), grid.codes, levels, {}, pool);
}

TEST(Classification, EmptyCellsTakeTheClassOfALevelOfExactlyMinus99999)
{
    // Every empty cell of a larger grid gets the class of the level -99999, in whole blocks of
    // empty cells as well as beside a drawn one.
    const LevelTable levels = level_table(-99999, 1, 3);
    std::vector<std::vector<double>> rows(3, std::vector<double>(19, empty_cell));
    rows[1][2] = -99997.0;
    EXPECT_EQ(picture_of(classified(rows, levels)),
              (Picture{"1111111111111111111", "1131111111111111111", "1111111111111111111"}));
}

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
        for (const int threads : {1, 4}) {
            WorkerPool pool(threads);
            CodeGrid dtab(c.nb_lig, 2);
            std::string shown;
            (void)classify(
                std::move(dtab), AltitudeCodes(), levels,
                [&shown](int row) { shown += progress_line(row); }, &pool);
            EXPECT_EQ(shown, c.expected) << threads << " threads";
        }
    }
}

// ---- against a direct loop over the levels ------------------------------------------------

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
    WorkerPool three(3);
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

        // Rows of up to 24 cells, or every other pair of grids up to 110, often mostly empty, so
        // that whole blocks of empty cells (of the classification's 32) occur beside blocks with
        // drawn cells.
        const int nb_lig = uniform(1, 12);
        const int nb_col = trial % 4 >= 2 ? uniform(25, 110) : uniform(1, 24);
        const int empty_odds = uniform(0, 1) == 0 ? 3 : 12;
        std::vector<std::vector<double>> rows(
            static_cast<std::size_t>(nb_lig),
            std::vector<double>(static_cast<std::size_t>(nb_col), empty_cell));
        for (int i = 0; i < nb_lig; ++i) {
            for (int j = 0; j < nb_col; ++j) {
                if (uniform(0, empty_odds) != 0) {
                    continue; // stays empty
                }
                const auto k =
                    uniform(-1, static_cast<int>(std::max<std::int64_t>(num_segment, 0)) + 2);
                const double base = static_cast<double>(val_minimo + k * intervalo);
                rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                    uniform(0, 4) == 0 ? base + uniform(-2, 2)
                                       : base + offsets[static_cast<std::size_t>(uniform(0, 4))];
            }
        }
        // On one plane as the codes allow, and on four, whose codes are read byte by byte; on
        // one thread, and in bands of rows on three.
        const ClassRaster tab =
            classified(rows, levels, 1 + 3 * (trial % 2), trial % 3 == 0 ? &three : nullptr);
        for (int i = 0; i < nb_lig; ++i) {
            for (int j = 0; j < nb_col; ++j) {
                const double altitude =
                    rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                const int expected = direct_class(altitude, val_minimo, intervalo, num_segment);
                ASSERT_EQ(int{tab[i][j]}, expected)
                    << "cell " << i << "," << j << " altitude " << altitude << " val_minimo "
                    << val_minimo << " intervalo " << intervalo << " num_segment " << num_segment;
                ASSERT_EQ(int{levels.class_of(integer_part(altitude))}, expected)
                    << "class_of, altitude " << altitude;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

} // namespace
} // namespace isoline
