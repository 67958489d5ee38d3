// Properties on random data that the rest of the program relies on: the rasterizer's chain of
// cells, and a reader that gives the same records whatever the chunk size and the layout.
#include "draw_outcome.h"
#include "grid/grids.h"
#include "grid/trace_droite.h"
#include "grid_picture.h"
#include "read/contour_reader.h"
#include "reader_outcome.h"
#include "refused_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace isoline {
namespace {

using Cells = std::set<std::pair<int, int>>;

Cells drawn_cells(int nb_lig, int nb_col, int ideb, int jdeb, int ifin, int jfin)
{
    CodeGrid dtab(nb_lig, nb_col);
    trace_droite(dtab, ideb, jdeb, ifin, jfin, 1);
    const auto cells = test_support::drawn_cells(dtab);
    EXPECT_TRUE(test_support::changed_margin_cells(dtab).empty());
    return {cells.begin(), cells.end()};
}

int clamp(int v, int n) { return std::clamp(v, 0, n - 1); }

// Rasters of these sizes at most, with endpoints up to `beyond` cells outside them.
struct ChainSetting {
    int max_lig;
    int max_col;
    int beyond;
    int trials;
};

class TraceDroiteProperty : public ::testing::TestWithParam<ChainSetting> {};

TEST_P(TraceDroiteProperty, ChainOfOneCellPerIndexOfTheLongerAxis)
{
    const ChainSetting setting = GetParam();
    std::mt19937 random(20261218);
    for (int trial = 0; trial < setting.trials; ++trial) {
        const int nb_lig = 1 + static_cast<int>(random() % static_cast<unsigned>(setting.max_lig));
        const int nb_col = 1 + static_cast<int>(random() % static_cast<unsigned>(setting.max_col));
        std::uniform_int_distribution<int> row(-setting.beyond, nb_lig + setting.beyond);
        std::uniform_int_distribution<int> col(-setting.beyond, nb_col + setting.beyond);
        const int ideb = row(random), jdeb = col(random), ifin = row(random), jfin = col(random);
        SCOPED_TRACE(testing::Message() << nb_lig << "x" << nb_col << " (" << ideb << "," << jdeb
                                        << ") to (" << ifin << "," << jfin << ")");
        const Cells cells = drawn_cells(nb_lig, nb_col, ideb, jdeb, ifin, jfin);

        const int i0 = clamp(ideb, nb_lig), j0 = clamp(jdeb, nb_col);
        const int i1 = clamp(ifin, nb_lig), j1 = clamp(jfin, nb_col);
        const int rmax = std::max(std::abs(i1 - i0), std::abs(j1 - j0));
        ASSERT_EQ(cells.size(), static_cast<std::size_t>(rmax) + 1);
        EXPECT_TRUE(cells.count({i0, j0}));
        EXPECT_TRUE(cells.count({i1, j1}));

        // Ordered along the longer axis, consecutive cells touch (8-connected) and each index of
        // that axis appears once.
        const bool rows_longer = std::abs(i1 - i0) >= std::abs(j1 - j0);
        ASSERT_EQ(test_support::chain_fault({cells.begin(), cells.end()}, rows_longer), "");
        for (const auto& [i, j] : cells) {
            ASSERT_TRUE(i >= 0 && i < nb_lig && j >= 0 && j < nb_col);
        }
        // The reversed segment draws the same cells, except where the exact position on the
        // shorter axis is a half: there the running sums of the two directions carry different
        // rounding errors, and either neighbour may be taken.
        const Cells reversed = drawn_cells(nb_lig, nb_col, ifin, jfin, ideb, jdeb);
        ASSERT_EQ(reversed.size(), cells.size());
        const int longer0 = rows_longer ? i0 : j0;
        const int shorter_span = rows_longer ? (j1 - j0) : (i1 - i0);
        for (const auto& cell : reversed) {
            if (cells.count(cell)) {
                continue;
            }
            const int along = rows_longer ? cell.first : cell.second;
            const long long s2 = 2LL * std::abs(along - longer0) * std::abs(shorter_span);
            EXPECT_EQ(s2 % (2LL * rmax), rmax)
                << "cell (" << cell.first << "," << cell.second << ") differs where no half lies";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SmallAndLargeRasters, TraceDroiteProperty,
                         ::testing::Values(ChainSetting{40, 40, 15, 3000},
                                           ChainSetting{300, 700, 40, 200}));

// Random records written with random white space, line ends (LF or CR LF), CR bytes inside
// numbers, and several number forms of the same value.
struct Layout {
    std::string text;
    std::vector<Record> records;
};

Layout random_layout(std::mt19937& random)
{
    static const char* const spaces[] = {" ", "  ", "\t", "\n", "\r\n", " \r\n\t", "\n\n", "\v"};
    const auto gap = [&] { return std::string(spaces[random() % 8]); };
    const auto sprinkle_cr = [&](std::string number) {
        if (random() % 5 == 0) {
            number.insert(random() % (number.size() + 1), "\r");
        }
        return number;
    };
    Layout layout;
    const int count = 3 + static_cast<int>(random() % 40);
    for (int r = 0; r < count; ++r) {
        Record record;
        record.val = static_cast<int>(random() % 9) - 1;
        std::string code = std::to_string(record.val);
        if (random() % 6 == 0 && record.val >= 0) {
            code = "+" + code;
        }
        layout.text += gap() + sprinkle_cr(code);
        double* const reals[2] = {&record.dval1, &record.dval2};
        for (double* value : reals) {
            const long long hundredths = static_cast<long long>(random() % 2000000) - 1000000;
            *value = static_cast<double>(hundredths) / 100.0;
            std::ostringstream form;
            switch (random() % 4) {
            case 0:
                form << hundredths / 100 << '.' << std::abs(hundredths % 100) / 10
                     << std::abs(hundredths % 10);
                break;
            case 1:
                form << hundredths << "e-2";
                break;
            case 2:
                form << hundredths << "0E-3";
                break;
            default:
                form << (hundredths < 0 ? "-" : "+") << std::abs(hundredths) << ".0e-2";
                break;
            }
            std::string text = form.str();
            if (hundredths < 0 && hundredths > -100 && text.rfind("-", 0) != 0) {
                text = "-" + text; // -0.xx where the integer part printed as 0
            }
            layout.text += gap() + sprinkle_cr(text);
        }
        layout.records.push_back(record);
    }
    if (random() % 2 == 0) {
        layout.text += "\n";
    }
    return layout;
}

TEST(ContourReaderProperty, SameRecordsWhateverTheChunksAndTheLayout)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 400; ++trial) {
        const Layout layout = random_layout(random);
        const std::size_t chunk = 1 + random() % 50;
        const std::size_t step = 1 + random() % 70;
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " step " << step << "\n"
                                        << layout.text);
        MemorySource source(layout.text, step);
        ContourReader reader(source, "random.cvl", chunk);
        Record record;
        for (const Record& expected : layout.records) {
            ASSERT_TRUE(reader.next(record));
            ASSERT_EQ(record.val, expected.val);
            ASSERT_EQ(record.dval1, expected.dval1);
            ASSERT_EQ(record.dval2, expected.dval2);
        }
        EXPECT_FALSE(reader.next(record));
    }
}

// Records in every form the reader knows, with runs of white space of any length before, between
// and after them: short ones mostly, and now and then hundreds to tens of thousands of bytes, so
// that the buffer's window is shifted and refilled in the middle of runs and at the end of the
// data. Some files end in a cut record, hold a damaged field or a Ctrl-Z.
std::string spaced_records(std::mt19937& random)
{
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto run = [&] {
        static const char* const pieces[] = {" ", "\t", "\n", "\r\n", "  \n"};
        std::size_t length = 1 + pick(3);
        if (pick(6) == 0) {
            length = 100 + pick(pick(2) == 0 ? 900 : 30000);
        }
        std::string text;
        while (text.size() < length) {
            text += pieces[pick(5)];
        }
        return text;
    };
    static const char* const reals[] = {"500", "-12.25", "3.5e2",        "+7.",    ".5",     "1E-3",
                                        "0",   "-0.0",   "12345678.125", "2.5e+1", "600.75", "350"};
    static const char* const codes[] = {"0", "1", "7", "2", "-3", "+1", "007"};
    std::string text = pick(2) == 0 ? run() : "";
    const std::size_t count = 1 + pick(30);
    for (std::size_t r = 0; r < count; ++r) {
        text += codes[pick(7)];
        text += run();
        text += reals[pick(12)];
        text += run();
        text += reals[pick(12)];
        if (r + 1 < count || pick(2) == 0) {
            text += run();
        }
    }
    switch (pick(10)) {
    case 0:
        text += "0" + run() + "540" + run(); // cut short by the end of the data
        break;
    case 3:
        text.insert(pick(text.size() + 1), " 1" + std::string(4200, '5') + " "); // too long
        break;
    case 4:
        text.insert(pick(text.size() + 1), "\r"); // a CR inside a field, or between two
        break;
    case 1:
        text.insert(pick(text.size() + 1), " x1.5 "); // a damaged field somewhere
        break;
    case 2:
        text.insert(pick(text.size() + 1), "\x1a"); // the data end here
        break;
    default:
        break;
    }
    return text;
}

TEST(ContourReaderProperty, LongRunsOfWhiteSpaceReadAsTheGeneralPathByteByByte)
{
    using testing_support::describe;
    using testing_support::read_outcome;
    using testing_support::ReadingWay;
    std::mt19937 random(11);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string data = spaced_records(random);
        const auto reference = read_outcome(data, ReadingWay::general_byte_by_byte);
        // The default reading, and smaller chunks whose window shifts within the runs.
        for (const std::size_t chunk :
             {ContourReader::default_chunk, std::size_t{300}, std::size_t{4096 + 77}}) {
            const auto outcome =
                read_outcome(data, ReadingWay::batches, chunk, 1 + random() % 5000);
            ASSERT_TRUE(outcome.same_as(reference))
                << "trial " << trial << ", chunk " << chunk << ": " << describe(outcome)
                << "\nbut byte by byte: " << describe(reference);
        }
    }
}

// The parallel record loop against the one-thread one: any number of threads, blocks of a few
// bytes to a few thousand, so that records, fields and runs of white space span blocks
// everywhere; the header read in small chunks, so that the hand-over falls anywhere too. On
// error, the grid is not compared: what was drawn before an error is never written out.
TEST(ParallelDrawingProperty, SameGridCodesAndErrorsAsOneThread)
{
    using testing_support::describe;
    using testing_support::draw_outcome;
    std::mt19937 random(29);
    for (int trial = 0; trial < 300; ++trial) {
        // Now and then a longer file, of many layouts in a row, read past the header's chunks.
        std::string data = trial % 2 == 0 ? spaced_records(random) : random_layout(random).text;
        for (int more = trial % 5 == 0 ? 30 : 0; more > 0; --more) {
            data += "\n" + random_layout(random).text;
        }
        const std::size_t chunk = 1 + random() % 400;
        const std::size_t step = 1 + random() % 3000;
        const double pix = 0.5 + static_cast<double>(random() % 4);
        auto reference = draw_outcome(data, 1, 0, chunk, step, pix);
        const int threads = 2 + static_cast<int>(random() % 4);
        const std::size_t block = std::size_t{1} << (2 + random() % 11);
        // Blocks read at their place by the threads, or read in turn by one.
        const bool positional = trial % 3 != 2;
        auto outcome = draw_outcome(data, threads, block, chunk, step, pix, positional);
        if (reference.error) {
            reference.cells.clear();
            outcome.cells.clear();
            outcome.planes = reference.planes;
        }
        ASSERT_TRUE(outcome.same_as(reference))
            << "trial " << trial << ", " << threads << " threads, blocks of " << block
            << (positional ? " read in place" : " read in turn") << ", header chunk " << chunk
            << ": " << describe(outcome) << "\nbut on one thread: " << describe(reference);
    }
}

// A field may hold any number of CR bytes, which are dropped: more than the longest field's
// worth of them must not make it a field too long, on a source read in turn (a pipe) or in
// place, whichever way the text falls into blocks.
TEST(ParallelDrawingProperty, AFieldWithThousandsOfCrBytesReadsAsOnOneThread)
{
    using testing_support::describe;
    using testing_support::draw_outcome;
    // First more records than the header's reader looks ahead, so that the CR bytes come to
    // the threads' blocks.
    std::string data = "0 0 0\n0 23 17\n0 0 100\n7 0 40\n1 1 1\n";
    for (int n = 0; n < 1000; ++n) {
        data += "0 2 2\n";
    }
    const std::string crs(5000, '\r');
    data += "7 0 5" + crs + "0\n1 1 1\n0 2" + crs + "0 1" + crs + "5\n7 0 60\n1 3 3\n0 12 9\n";
    const auto reference = draw_outcome(data, 1, 0, 16, 64);
    ASSERT_FALSE(reference.error) << *reference.error;
    ASSERT_EQ(reference.codes, (std::vector<std::int32_t>{empty_altitude, 40, 50, 60}));
    for (const bool positional : {false, true}) {
        for (const std::size_t block : {std::size_t{64}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(positional ? "read in place" : "read in turn") +
                         ", blocks of " + std::to_string(block));
            const auto outcome = draw_outcome(data, 2, block, 16, 64, 1.0, positional);
            EXPECT_TRUE(outcome.same_as(reference))
                << describe(outcome) << "\nbut on one thread: " << describe(reference);
        }
    }
}

// Polylines that wander over the raster and across its work shares, back and forth, their
// altitude changing between two vertices now and then, drawn over each other: a block keeps
// its segments in runs that end where the bands or the altitude change, and every band must
// still draw each segment that touches it, with its altitude, and the last one over a cell last.
TEST(ParallelDrawingProperty, PolylinesThatWanderAcrossTheBandsDrawAsOnOneThread)
{
    using testing_support::describe;
    using testing_support::draw_outcome;
    std::mt19937 random(41);
    const auto coordinate = [&](double at, double low, double high) {
        at += static_cast<double>(static_cast<int>(random() % 9) - 4) * 0.75;
        return std::clamp(at, low, high);
    };
    const auto number = [](double value) {
        std::ostringstream text;
        text.setf(std::ios::fixed);
        text.precision(2);
        text << value;
        return text.str();
    };
    for (int trial = 0; trial < 40; ++trial) {
        std::string data = "0 0 0\n0 23 17\n0 0 900\n";
        const int lines = 1 + static_cast<int>(random() % 6);
        for (int line = 0; line < lines; ++line) {
            data += "7 0 " + std::to_string(100 + random() % 800) + "\n";
            // Some vertices beyond the raster, whose cells are clamped onto its edges.
            double x = static_cast<double>(random() % 2600) / 100.0 - 1.5;
            double y = static_cast<double>(random() % 2000) / 100.0 - 1.5;
            data += "1 " + number(x) + " " + number(y) + "\n";
            const int vertices = 5 + static_cast<int>(random() % 60);
            for (int v = 0; v < vertices; ++v) {
                if (random() % 12 == 0) {
                    data += "7 0 " + std::to_string(100 + random() % 800) + "\n";
                }
                x = coordinate(x, -1.5, 24.5);
                y = coordinate(y, -1.5, 18.5);
                data += "0 " + number(x) + " " + number(y) + "\n";
            }
        }
        const auto reference = draw_outcome(data, 1, 0, 64, 4096);
        ASSERT_FALSE(reference.error) << *reference.error;
        for (const int threads : {2, 3, 8}) {
            for (const std::size_t block : {std::size_t{32}, std::size_t{256}, std::size_t{8192}}) {
                SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(threads) +
                             " threads, blocks of " + std::to_string(block));
                const auto outcome = draw_outcome(data, threads, block, 64, 4096);
                ASSERT_TRUE(outcome.same_as(reference))
                    << describe(outcome) << "\nbut on one thread: " << describe(reference);
            }
        }
    }
}

#if defined(ISOLINE_HAVE_REFUSED_THREADS)
// The reading's coordinator is a thread of its own; where the system refuses it, it runs as a
// task of the pool, with the same outcome.
TEST(ParallelDrawingProperty, ACoordinatorTheSystemRefusesRunsOnThePool)
{
    using testing_support::describe;
    using testing_support::draw_outcome;
    std::mt19937 random(31);
    std::string data = spaced_records(random);
    for (int more = 0; more < 30; ++more) {
        data += "\n" + random_layout(random).text;
    }
    const auto reference = draw_outcome(data, 1, 0, 16, 64);
    for (const int threads : {2, 3}) {
        for (const bool positional : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " +
                         (positional ? "read in place" : "read in turn"));
            WorkerPool pool(threads);
            const testing_support::RefusedThreads refused;
            const auto outcome = draw_outcome(data, threads, 64, 16, 64, 1.0, positional, &pool);
            EXPECT_TRUE(outcome.same_as(reference))
                << describe(outcome) << "\nbut on one thread: " << describe(reference);
        }
    }
}
#endif

} // namespace
} // namespace isoline
