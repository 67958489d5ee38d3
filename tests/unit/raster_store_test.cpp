// The two raster stores through their common interface: a store in bands, in runs of several
// strips, gives the values and the rows of the store in memory, with one byte plane or two, with
// corners on the strips' borders; it leaves no spill file behind; a store in memory whose codes
// outgrow its budget says so. Both go through the schedule of the last phases.
#include "common/worker_pool.h"
#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "levels/classification.h"
#include "levels/levels.h"
#include "levels/thinning.h"
#include "read/contour_reader.h"
#include "schedule.h"
#include "scratch_folder.h"
#include "store/memory_store.h"
#include "store/raster_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline {
namespace {

// Polylines over 0..200 x 0..150 at `altitudes` distinct altitudes (two byte planes beyond 255),
// with right-angled bends on every row, so that thinning meets the strips' borders.
std::string contours(unsigned seed, int altitudes)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(-10.0, 210.0);
    std::uniform_real_distribution<double> y(-10.0, 160.0);
    std::string text = "0 0 0\n0 200 150\n0 80 " + std::to_string(80 + altitudes) + "\n";
    for (int line = 0; line < 60 + altitudes; ++line) {
        const int altitude = 80 + line % altitudes;
        const double x0 = x(random);
        const double y0 = y(random);
        text += "7 0 " + std::to_string(altitude) + "\n1 " + std::to_string(x0) + " " +
                std::to_string(y0) + "\n0 " + std::to_string(x0 + 7.0) + " " + std::to_string(y0) +
                "\n0 " + std::to_string(x0 + 7.0) + " " + std::to_string(y0 + 5.0) + "\n0 " +
                std::to_string(x(random)) + " " + std::to_string(y(random)) + "\n";
    }
    return text;
}

struct StoreRun {
    bool in_strips = false;
    double min_dyn = 0.0;
    DistinctValues distinct;
    std::vector<int> progress;
    std::string raster;
};

// Every phase of a store on the contour text, at pixel size 0.25 (600 rows: progress reports).
StoreRun run_store(const std::string& text, const StoreOptions& options, int threads)
{
    MemorySource source(text, 4096);
    ContourReader reader(source, "s.cvl");
    const Header header = read_header(reader);
    const GridGeometry geometry = size_grid(header, 0.25, "s.cvl");
    WorkerPool pool(threads);
    const std::unique_ptr<RasterStore> store = make_raster_store(geometry, options, pool);
    StoreRun run;
    run.in_strips = store->in_strips();
    AltitudeCodes codes;
    run.min_dyn = store->read_and_draw(reader, source, codes).or_throw();
    run.distinct = store->scan_distinct(codes);
    const std::int32_t val_minimo = integer_part(run.min_dyn);
    const std::int32_t val_maximo = integer_part(header.max_alt);
    const LevelTable levels = level_table(val_minimo, 3, count_segments(val_minimo, val_maximo, 3));
    ScheduleCalls calls;
    calls.progress = [&run](int row) { run.progress.push_back(row); };
    std::int32_t next = 0;
    classify_thin_write(*store, class_table(codes, levels), pool, calls,
                        [&](std::int32_t i, std::span<const unsigned char> row) {
                            EXPECT_EQ(i, next++);
                            EXPECT_EQ(row.size(), static_cast<std::size_t>(geometry.nb_col));
                            run.raster.append(reinterpret_cast<const char*>(row.data()),
                                              row.size());
                        });
    EXPECT_EQ(next, geometry.nb_lig);
    return run;
}

// A run in bands gives what the run in memory gives: min_dyn, the distinct values, the progress
// reports and every byte of the raster.
void expect_as_in_memory(const StoreRun& banded, const StoreRun& memory)
{
    EXPECT_TRUE(banded.in_strips);
    EXPECT_EQ(banded.min_dyn, memory.min_dyn);
    EXPECT_EQ(banded.distinct.tabval9, memory.distinct.tabval9);
    EXPECT_EQ(banded.distinct.tabval10, memory.distinct.tabval10);
    EXPECT_EQ(banded.progress, memory.progress);
    EXPECT_EQ(banded.raster, memory.raster);
}

bool empty_folder(const std::filesystem::path& folder)
{
    return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

TEST(RasterStore, InBandsGivesWhatTheStoreInMemoryGives)
{
    const MemoryLimit no_limit{UINT64_MAX, "no limit"};
    for (const int altitudes : {40, 300}) {
        SCOPED_TRACE(std::to_string(altitudes) + " altitudes");
        const std::string text = contours(static_cast<unsigned>(altitudes), altitudes);
        const scratch::ScratchFolder spill;
        const StoreRun memory = run_store(text, {no_limit, std::nullopt, spill.path().string()}, 1);
        ASSERT_FALSE(memory.in_strips);
        EXPECT_EQ(memory.progress, (std::vector<int>{200, 400, 600}));
        EXPECT_NE(memory.raster.find_first_not_of('\xff'), std::string::npos);
        // Strips of one row (every row a border), of a few rows, and one strip.
        for (const std::int32_t band_rows : {1, 7, 250, 600}) {
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(std::to_string(band_rows) + " rows a band, " +
                             std::to_string(threads) + " threads");
                const StoreRun banded =
                    run_store(text, {no_limit, band_rows, spill.path().string()}, threads);
                expect_as_in_memory(banded, memory);
                EXPECT_TRUE(empty_folder(spill.path())); // the spill folder went with the store
            }
        }
    }
}

// A store in bands by its budget, not by the tests' hook: strips as high as one byte plane
// allows, drawn, scanned and classified in runs of half a strip once the codes take two planes,
// so that a strip's segments are read once a run and its codes' planes go back where they were.
TEST(RasterStore, InBandsByTheBudgetStripsAreDrawnInSeveralRunsOfRows)
{
    const MemoryLimit no_limit{UINT64_MAX, "no limit"};
    const std::string text = contours(11, 300);
    const scratch::ScratchFolder spill;
    const StoreRun memory = run_store(text, {no_limit, std::nullopt, spill.path().string()}, 1);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // 100 rows of 800 columns a strip beside the reading's buffers; 50 at two planes.
        const std::uint64_t reading = reading_bytes(threads, std::size_t{32} << 10);
        const MemoryLimit budget{reading + 100 * (800 + grid_margin + sizeof(unsigned char*)),
                                 "a budget"};
        ASSERT_EQ(rows_in_budget(800, 1, budget.bytes, threads), 100);
        ASSERT_EQ(rows_in_budget(800, 2, budget.bytes, threads), 50);
        const StoreRun banded =
            run_store(text, {budget, std::nullopt, spill.path().string()}, threads);
        expect_as_in_memory(banded, memory);
        EXPECT_TRUE(empty_folder(spill.path()));
    }
}

// Strips by the budget on one thread and on several: two strips held at a time (each half the
// rows the budget holds, one drawn while the codes of the one before are packed and written, and
// the final pass making a run while the one before is written) where there are threads and the
// strips stay few; one at a time on one thread, at two byte planes where two strips no longer
// fit, and where halving would make more strips than files kept open.
TEST(RasterStore, InBandsByTheBudgetTwoStripsAreHeldWhereTheBudgetAndTheThreadsAllow)
{
    struct Case {
        const char* what;
        int threads;
        std::int32_t budget_rows; // of one byte a cell, beside the reading's buffers
        int altitudes;
        std::int32_t strip_rows;
    };
    const std::vector<Case> cases = {
        {"one thread: one strip at a time", 1, 100, 40, 100},
        {"two strips in flight", 3, 100, 40, 50},
        {"two strips in flight on 16 threads", 16, 100, 40, 50},
        {"two planes: a strip at a time in one grid", 3, 100, 300, 50},
        {"one thread, two planes: runs of half a strip", 1, 100, 300, 100},
        {"halving would make more than 64 strips", 2, 16, 40, 16},
        {"three rows, one at a time", 2, 3, 40, 3},
    };
    const MemoryLimit no_limit{UINT64_MAX, "no limit"};
    const scratch::ScratchFolder spill;
    for (const int altitudes : {40, 300}) {
        const std::string text = contours(17, altitudes);
        const StoreRun memory = run_store(text, {no_limit, std::nullopt, spill.path().string()}, 1);
        for (const Case& c : cases) {
            if (c.altitudes != altitudes) {
                continue;
            }
            SCOPED_TRACE(c.what);
            const std::uint64_t reading = reading_bytes(c.threads, std::size_t{32} << 10);
            const MemoryLimit budget{reading + static_cast<std::uint64_t>(c.budget_rows) *
                                                   (800 + grid_margin + sizeof(unsigned char*)),
                                     "a budget"};
            ASSERT_EQ(rows_in_budget(800, 1, budget.bytes, c.threads), c.budget_rows);
            GridGeometry geometry;
            geometry.nb_lig = 600;
            geometry.nb_col = 800;
            EXPECT_EQ(strip_rows(geometry, c.budget_rows, c.threads), c.strip_rows);
            const StoreRun banded =
                run_store(text, {budget, std::nullopt, spill.path().string()}, c.threads);
            expect_as_in_memory(banded, memory);
            EXPECT_TRUE(empty_folder(spill.path()));
        }
    }
}

TEST(RasterStore, StripsKnowTheirRowsWithATableByStripsNotByRows)
{
    // Every row of small rasters, against the strips' own first rows.
    // Empty strips (more strips than rows) leave a row to the last strip that starts at it;
    // rows before the first and after the last belong to none and to the last.
    for (const auto& [nb_lig, count] : std::vector<std::pair<int, int>>{{1, 1},
                                                                        {5, 5},
                                                                        {7, 3},
                                                                        {3, 8},
                                                                        {600, 7},
                                                                        {601, 250},
                                                                        {1000, 1},
                                                                        {9999, 16},
                                                                        {10000, 30},
                                                                        {10007, 31}}) {
        SCOPED_TRACE(std::to_string(nb_lig) + " rows in " + std::to_string(count) + " strips");
        const Bands strips(nb_lig, count);
        ASSERT_EQ(strips.count(), count);
        for (std::int32_t i = -1; i <= nb_lig + 1; ++i) {
            int strip = -1;
            while (strip + 1 < count && strips.first_row(strip + 1) <= i) {
                ++strip;
            }
            ASSERT_EQ(strips.band_of(i), strip) << "row " << i;
        }
    }
    // The tallest raster in three strips: a table of four bytes a row would take 8 GiB.
    const Bands tall(INT32_MAX, 3);
    for (int strip = 0; strip < 3; ++strip) {
        EXPECT_EQ(tall.band_of(tall.first_row(strip)), strip);
        EXPECT_EQ(tall.band_of(tall.first_row(strip + 1) - 1), strip);
    }
}

TEST(RasterStore, ABudgetTooSmallForARowIsReportedBeforeAnySpillFolder)
{
    const scratch::ScratchFolder spill;
    const MemoryLimit tiny{1000, "a tiny budget"};
    try {
        (void)run_store(contours(1, 20), {tiny, std::nullopt, spill.path().string()}, 2);
        ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "a tiny budget (1000 bytes) is too small for the reading's buffers, 640 KiB on 2 "
                  "threads");
    }
    EXPECT_TRUE(empty_folder(spill.path()));
}

TEST(RasterStore, InMemoryCodesThatOutgrowTheBudgetAreAResult)
{
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string text = contours(5, 300);
        MemorySource source(text);
        ContourReader reader(source, "s.cvl");
        const GridGeometry geometry = size_grid(read_header(reader), 1.0, "s.cvl");
        WorkerPool pool(threads);
        const MemoryLimit one_plane{grid_bytes(geometry.nb_lig, geometry.nb_col, 1) + 10,
                                    "one plane"};
        MemoryStore store(geometry, one_plane, pool);
        AltitudeCodes codes;
        const Drawn drawn = store.read_and_draw(reader, source, codes);
        ASSERT_TRUE(drawn.outgrown);
        EXPECT_NE(std::string(drawn.outgrown->what()).find("s.cvl:"), std::string::npos);
        EXPECT_NE(std::string(drawn.outgrown->what()).find("more than the 34 KiB of one plane"),
                  std::string::npos);
    }
}

} // namespace
} // namespace isoline
