// The schedule of the last phases, driven with a fake store: its rows are those of the whole
// classification then the whole thinning, in order, whatever the runs, the places and the
// threads; a place is loaded again only once the rows of the run it held are written; a run is
// given back once written, and no row of it is loaded after; the
// progress reports come in order, each before its row is loaded; the phases are told once, in
// order; a write that fails ends the schedule with its error once the tasks have run, and the
// reports left still come.
#include "common/worker_pool.h"
#include "grid/grids.h"
#include "levels/classification.h"
#include "levels/thinning.h"
#include "schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline {
namespace {

// A grid of random codes below `codes`, most of them 0, on one byte plane or two, and the classes
// of its codes: background for code 0 and a few classes for the others, so that bends of one
// class meet on every row.
struct CodeFixture {
    CodeGrid dtab;
    std::vector<unsigned char> table;
};
CodeFixture random_codes(int nb_lig, int nb_col, int planes, unsigned seed)
{
    std::mt19937 random(seed);
    const int codes = planes == 1 ? 200 : 700;
    CodeFixture f{CodeGrid(nb_lig, nb_col),
                  std::vector<unsigned char>(static_cast<std::size_t>(codes))};
    while (f.dtab.planes() < planes) {
        f.dtab.add_plane();
    }
    std::uniform_int_distribution<int> code(1, codes - 1);
    std::bernoulli_distribution drawn(0.3);
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) {
            const int c = drawn(random) ? code(random) : 0;
            for (int p = 0; p < planes; ++p) {
                f.dtab.plane(p)[i][j] = static_cast<unsigned char>(c >> (8 * p));
            }
        }
    }
    f.table[0] = background_class;
    for (int c = 1; c < codes; ++c) {
        f.table[static_cast<std::size_t>(c)] = static_cast<unsigned char>(1 + c % 3);
    }
    return f;
}

// The rows of the classification of the whole grid, then the thinning of the whole raster.
std::vector<std::string> classified_then_thinned(int nb_lig, int nb_col, int planes, unsigned seed)
{
    CodeFixture f = random_codes(nb_lig, nb_col, planes, seed);
    classify_rows(f.dtab, f.table, 0, nb_lig);
    ClassRaster tab(f.dtab.release_to_first_plane());
    thin_corners(tab);
    std::vector<std::string> rows;
    for (int i = 0; i < nb_lig; ++i) {
        rows.emplace_back(reinterpret_cast<const char*>(tab[i]), static_cast<std::size_t>(nb_col));
    }
    return rows;
}

// A store of the fixture's codes: in place (the runs where they are in the one grid, as in
// memory), or in `held` places of `most` rows each, its codes copied in when loaded (as in
// strips). It checks that a place is loaded only once the rows of the run it held before are
// written, that loads stay within their run, and it counts what it is asked.
class FakeStore final : public RasterStore {
public:
    FakeStore(CodeFixture& fixture, bool in_place, std::int32_t most, int held)
        : codes_(fixture.dtab), in_place_(in_place), most_(most), held_(held)
    {
        geometry_.nb_lig = codes_.nb_lig();
        geometry_.nb_col = codes_.nb_col();
        for (int p = 0; p < (in_place ? 0 : held); ++p) {
            CodeGrid grid(most, codes_.nb_col());
            while (grid.planes() < codes_.planes()) {
                grid.add_plane();
            }
            places_.push_back(std::move(grid));
        }
        holding_.resize(static_cast<std::size_t>(held));
    }

    [[nodiscard]] bool in_strips() const override { return !in_place_; }
    [[nodiscard]] Drawn read_and_draw(ContourReader& /*reader*/, ByteSource& /*rest*/,
                                      AltitudeCodes& /*codes*/) override
    {
        return {};
    }
    [[nodiscard]] DistinctValues scan_distinct(const AltitudeCodes& /*codes*/) override
    {
        return {};
    }
    [[nodiscard]] RunRoom prepare_runs() override
    {
        ++prepared;
        return {most_, held_};
    }
    [[nodiscard]] const GridGeometry& geometry() const override { return geometry_; }
    [[nodiscard]] int planes() const override { return codes_.planes(); }
    [[nodiscard]] RunPlace place(int place, const RowRun& run) override
    {
        if (place < 0 || place >= held_) {
            const std::lock_guard lock(mutex_);
            faults.emplace_back("place " + std::to_string(place));
        }
        {
            const std::lock_guard lock(mutex_);
            if (runs.empty() || runs.back().last <= run.first) {
                runs.push_back(run);
            }
        }
        if (in_place_) {
            return {&codes_, run.first};
        }
        return {&places_[static_cast<std::size_t>(place)], 0};
    }
    void load(int place, const RowRun& run, std::int32_t first, std::int32_t last) override
    {
        {
            const std::lock_guard lock(mutex_);
            RowRun& holding = holding_[static_cast<std::size_t>(place)];
            if (!(holding == run)) {
                if (holding.last > written.load()) {
                    faults.push_back("place " + std::to_string(place) + " loaded with rows " +
                                     std::to_string(run.first) + ".. while row " +
                                     std::to_string(written.load()) + " of its run was unwritten");
                }
                holding = run;
            }
            if (first < run.first || last > run.last || first > last) {
                faults.emplace_back("a load beyond its run");
            }
            if (first < discarded_to) {
                faults.emplace_back("a load of rows given back");
            }
            loaded_to = std::max(loaded_to.load(), last);
        }
        if (!in_place_) {
            for (int k = 0; k < codes_.planes(); ++k) {
                for (std::int32_t i = first; i < last; ++i) {
                    std::memcpy(places_[static_cast<std::size_t>(place)].plane(k)[i - run.first],
                                codes_.plane(k)[i], static_cast<std::size_t>(codes_.nb_col()));
                }
            }
        }
    }
    void load_row(std::int32_t row, CodeGrid& into, std::int32_t at) override
    {
        {
            const std::lock_guard lock(mutex_);
            if (row < discarded_to) {
                faults.emplace_back("a load of a row given back");
            }
        }
        for (int k = 0; k < codes_.planes(); ++k) {
            std::memcpy(into.plane(k)[at], codes_.plane(k)[row],
                        static_cast<std::size_t>(codes_.nb_col()));
        }
    }
    void discard(const RowRun& run) override
    {
        const std::lock_guard lock(mutex_);
        if (run.last > written.load()) {
            faults.push_back("rows " + std::to_string(run.first) + ".. given back while row " +
                             std::to_string(written.load()) + " was unwritten");
        }
        discarded.push_back(run);
        discarded_to = std::max(discarded_to, run.last);
    }
    void release() override { ++released; }

    std::atomic<std::int32_t> written{0}; // rows the test's writer has taken
    std::atomic<std::int32_t> loaded_to{0};
    std::vector<std::string> faults;
    int prepared = 0;
    int released = 0;
    std::vector<RowRun> runs;      // in the order they were first placed
    std::vector<RowRun> discarded; // given back

private:
    CodeGrid& codes_;
    bool in_place_;
    std::int32_t most_;
    int held_;
    GridGeometry geometry_{};
    std::vector<CodeGrid> places_;
    std::mutex mutex_;
    std::vector<RowRun> holding_;
    std::int32_t discarded_to = 0;
};

TEST(Schedule, GivesTheRowsOfTheWholeClassificationThenTheWholeThinningInOrder)
{
    // Runs of one row (every row beside a run's edge), runs that do not divide the rows, one run
    // for the whole grid; one place or two, in place or copied; grids too small to thin.
    struct Case {
        int nb_lig, nb_col, planes;
        std::int32_t most;
        int held;
        bool in_place;
        int threads;
    };
    for (const Case& c : std::vector<Case>{{37, 41, 1, 1, 2, true, 2},
                                           {37, 41, 1, 2, 2, false, 3},
                                           {37, 41, 2, 3, 2, false, 8},
                                           {64, 30, 1, 7, 1, false, 4},
                                           {64, 30, 2, 16, 2, true, 3},
                                           {50, 50, 1, 100, 2, true, 2},
                                           {50, 50, 1, 50, 1, false, 1},
                                           {700, 20, 1, 700, 2, true, 4},
                                           {700, 20, 2, 90, 2, false, 5},
                                           {2, 9, 1, 1, 2, false, 3},
                                           {1, 9, 1, 1, 2, true, 2},
                                           {3, 9, 1, 1, 1, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.nb_lig) + " x " + std::to_string(c.nb_col) + ", " +
                     std::to_string(c.planes) + " planes, runs of " + std::to_string(c.most) +
                     " rows at most, " + std::to_string(c.held) + " places" +
                     (c.in_place ? " in place, " : ", ") + std::to_string(c.threads) + " threads");
        const std::vector<std::string> expected =
            classified_then_thinned(c.nb_lig, c.nb_col, c.planes, 7);
        CodeFixture f = random_codes(c.nb_lig, c.nb_col, c.planes, 7);
        FakeStore store(f, c.in_place, c.most, c.held);
        WorkerPool pool(c.threads);
        classify_thin_write(
            store, f.table, pool, {}, [&](std::int32_t i, std::span<const unsigned char> row) {
                ASSERT_EQ(i, store.written.load());
                ASSERT_EQ(row.size(), static_cast<std::size_t>(c.nb_col));
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data()), row.size()),
                          expected[static_cast<std::size_t>(i)])
                    << "row " << i;
                ++store.written;
            });
        EXPECT_EQ(store.written.load(), c.nb_lig);
        EXPECT_EQ(store.faults, std::vector<std::string>{});
        EXPECT_EQ(store.prepared, 1);
        EXPECT_EQ(store.released, 1);
        // Where the next run is made while one is written, every run but the last is given back
        // once written; the last goes with the release.
        std::vector<RowRun> given_back;
        if (c.held > 1 && c.threads > 1) {
            given_back.assign(store.runs.begin(), store.runs.end() - 1);
        }
        EXPECT_EQ(store.discarded, given_back);
    }
}

TEST(Schedule, TellsThePhasesOnceAndEachReportBeforeItsRowIsLoaded)
{
    for (const int threads : {1, 4}) {
        for (const bool in_place : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (in_place ? ", in place" : ""));
            CodeFixture f = random_codes(650, 12, 1, 3);
            FakeStore store(f, in_place, 100, 2);
            WorkerPool pool(threads);
            std::vector<std::string> calls;
            ScheduleCalls told;
            told.phase = [&](const char* name) {
                calls.emplace_back(name);
                // The first run is classified before the thinning starts.
                EXPECT_GE(store.loaded_to.load(), 1);
            };
            told.progress = [&](int row) {
                calls.push_back("row " + std::to_string(row));
                EXPECT_LT(store.loaded_to.load(), row) << "row " << row << " loaded already";
            };
            bool first_row = true;
            classify_thin_write(store, f.table, pool, told,
                                [&](std::int32_t, std::span<const unsigned char>) {
                                    if (first_row) {
                                        calls.emplace_back("first row");
                                        first_row = false;
                                    }
                                    ++store.written;
                                });
            // Runs of 64, 81, 81, ... rows (81 on one thread: an eighth of the raster): row 200
            // is in the third, made once the first is written.
            const std::vector<std::string> expected{"thin",    "output",  "first row",
                                                    "row 200", "row 400", "row 600"};
            EXPECT_EQ(calls, expected);
        }
    }
}

TEST(Schedule, AWriteThatFailsEndsTheScheduleOnceTheTasksHaveRunWithEveryReport)
{
    for (const int fails_at : {0, 5, 36, 449}) {
        for (const int held : {1, 2}) {
            SCOPED_TRACE("fails at " + std::to_string(fails_at) + ", " + std::to_string(held) +
                         " places");
            CodeFixture f = random_codes(450, 41, 1, 3);
            FakeStore store(f, false, 20, held);
            WorkerPool pool(4);
            std::vector<int> reports;
            ScheduleCalls told;
            told.progress = [&](int row) { reports.push_back(row); };
            EXPECT_THROW(classify_thin_write(store, f.table, pool, told,
                                             [&](std::int32_t i, std::span<const unsigned char>) {
                                                 if (i == fails_at) {
                                                     throw std::runtime_error("disk full");
                                                 }
                                                 ++store.written;
                                             }),
                         std::runtime_error);
            EXPECT_EQ(store.written.load(), fails_at);
            EXPECT_EQ(reports, (std::vector<int>{200, 400}));
            EXPECT_EQ(store.released, 0);
        }
    }
}

TEST(Schedule, LaysRunsTwiceAsHighEachTimeWhereTheyOverlap)
{
    struct Case {
        std::int32_t nb_lig, most;
        bool overlap;
        std::vector<RowRun> runs;
    };
    for (const Case& c : std::vector<Case>{
             {10, 4, false, {{0, 4}, {4, 8}, {8, 10}}},
             {10, 40, false, {{0, 10}}},
             {300, 100, true, {{0, 64}, {64, 164}, {164, 264}, {264, 300}}},
             {300, 1000, true, {{0, 64}, {64, 192}, {192, 300}}},
             {5, 0, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
             {1, 1, true, {{0, 1}}},
         }) {
        SCOPED_TRACE(std::to_string(c.nb_lig) + " rows, " + std::to_string(c.most) +
                     (c.overlap ? " overlapping" : ""));
        EXPECT_EQ(lay_runs(c.nb_lig, c.most, c.overlap), c.runs);
    }
}

} // namespace
} // namespace isoline
