// The conversion that every caller runs: the values it returns, its hooks, its errors where the
// dialogue would ask again, and the dialogue's treatment over it, whose files hold what the
// returned values describe.
#include "convert.h"

#include "app/run_state.h"
#include "app/treatment.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "common/text_file.h"
#include "grid/grids.h"
#include "levels/levels.h"
#include "output.h"
#include "read/contour_reader.h"
#include "read/parallel_draw.h"
#include "refused_threads.h"
#include "scratch_folder.h"
#include "store/raster_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace isoline {
namespace {

namespace fs = std::filesystem;

// Settings of `threads` threads, the rest as the machine allows.
Settings on_threads(int threads)
{
    Settings settings;
    settings.threads = threads;
    return settings;
}

// What a conversion gives: the raster bytes, the descriptor and the slice table as text.
struct Products {
    std::string raster;
    std::string descriptor;
    std::string slice_table;
    std::string errors; // what the dialogue wrote on its error stream
};

// A dialogue treatment of the bytes, answering `answers` to the interval question;
// the outputs are read back from a scratch folder, line ends as the files hold them.
Products dialogue_run(const std::string& contours, double pix_size, const std::string& answers,
                      int threads = 0)
{
    const scratch::ScratchFolder folder;
    RunState state;
    // The default argument 0 leaves the number of threads to the program.
    state.settings.threads = threads;
    // The descriptor names this path, so the requests compared with a dialogue run must carry the
    // same one.
    state.nomim1 = "images/alps/peak.cvl";
    state.set_pixel_size(pix_size);
    // The raster is opened as binary so that a pixel byte equal to a line end stays as it is; the
    // two tables are text.
    state.f2 = OutputFile((folder.path() / "r.raw").string(), OutputFile::Mode::binary);
    state.f2d = OutputFile((folder.path() / "r.txt").string(), OutputFile::Mode::text);
    state.f3d = OutputFile((folder.path() / "r_tab.txt").string(), OutputFile::Mode::text);
    // An empty answer puts the console at the end of its input at once, which the case of the
    // default interval relies on.
    std::istringstream in(answers);
    std::ostringstream out;
    std::ostringstream err;
    Console console(in, out, err);
    MemorySource source(contours, 4096);
    run_treatment(state, source, console);
    // The files are read while `state` still holds them, so run_treatment() must have written them
    // out completely before it returns.
    return {scratch::file_bytes(folder.path() / "r.raw"),
            scratch::file_bytes(folder.path() / "r.txt"),
            scratch::file_bytes(folder.path() / "r_tab.txt"), err.str()};
}

// Checks the order of calls that a row sink may rely on while it gathers the raster: start() once
// and before the first row, then the rows from 0 upwards without gap or repeat, each as wide as
// the result said.
class CollectRows final : public RowSink {
public:
    void start(const ConvertResult& result) override
    {
        EXPECT_FALSE(started_);
        started_ = true;
        width_ = result.nb_col;
    }
    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        EXPECT_TRUE(started_);
        // The counter is both the row expected next and, at the end, the number of rows received.
        EXPECT_EQ(i, next_row_++);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(width_));
        // The bytes are copied, so the span need not stay valid after the call.
        raster_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    [[nodiscard]] const std::string& raster() const { return raster_; }
    [[nodiscard]] std::int32_t rows() const { return next_row_; }

private:
    bool started_ = false;
    std::int32_t width_ = 0;
    std::int32_t next_row_ = 0;
    std::string raster_;
};

// The products that convert()'s rows and values describe, written as the program writes them.
Products facade_run(const std::string& contours, const ConvertRequest& request)
{
    MemorySource source(contours, 4096);
    CollectRows rows;
    const ConvertResult r = convert(source, request, rows);
    // CollectRows checks the order of the rows but cannot know that the last one came; this does.
    EXPECT_EQ(rows.rows(), r.nb_lig);
    // The text functions end lines with LF alone, while the files read back in dialogue_run() have
    // CR LF.
    const auto as_file = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return out;
    };
    LevelTable table;
    // Entry 0 of the table is no level. The levels returned by convert() leave it out, so it is
    // put back before the table is written as text.
    table.tabord.push_back(0);
    table.tabord.insert(table.tabord.end(), r.levels.begin(), r.levels.end());
    return {rows.raster(),
            as_file(descriptor_text({r.nb_lig, r.nb_col, r.val_minimo, r.val_maximo, r.pix_size,
                                     request.path, r.extent.min_x, r.extent.min_y, r.extent.max_x,
                                     r.extent.max_y})),
            as_file(slice_table_text(table)), ""};
}

// Random polylines over 0..200 x 0..150, at altitudes from 80 to 320 in steps of 5 with some
// off-step ones, so that levels, empty cells, corners and the raster's borders all occur.
std::string random_contours(unsigned seed, const std::string& header)
{
    std::mt19937 random(seed);
    // The range goes 20 beyond the extent of `header` on either side, so lines cross the border
    // and some vertices lie outside.
    std::uniform_real_distribution<double> x(-20.0, 220.0);
    std::uniform_real_distribution<double> y(-20.0, 170.0);
    std::string text = header;
    for (int line = 0; line < 40; ++line) {
        const int altitude = 80 + 5 * static_cast<int>(random() % 49) + (line % 7 == 0 ? 2 : 0);
        // A record of code 7 sets the altitude and one of code 1 starts the line; the vertices of
        // code 0 come after.
        text += "7 0 " + std::to_string(altitude) + "\n1 " + std::to_string(x(random)) + " " +
                std::to_string(y(random)) + "\n";
        // The limit is drawn anew at each test of the condition. At v = 0 it always holds and at v
        // = 6 it never does, so a line has one to six vertices after its start.
        for (int v = 0; v < 1 + static_cast<int>(random() % 6); ++v) {
            text += "0 " + std::to_string(x(random)) + " " + std::to_string(y(random)) + "\n";
        }
    }
    return text;
}

// Extent 0 to 200 by 0 to 150, then altitudes 80 to 320: at pixel size 1 this is a grid of 150
// lines and 200 columns.
const std::string header = "0 0 0\n0 200 150\n0 80 320\n";

// The dialogue's hooks (the interval asked, the slice table and the descriptor written) give the
// products that the values convert() returns describe, and a run on three threads gives those
// of a run on one.
TEST(Convert, TheDialoguesFilesHoldWhatTheResultDescribes)
{
    struct Case {
        const char* name;
        std::string contours;
        double pix_size;
        // The interval of the request and the `answer` typed in the dialogue must say the same
        // thing; no value and an empty answer both mean the default.
        std::optional<std::int64_t> interval;
        std::string answer; // the dialogue's interval answer
    };
    const std::vector<Case> cases{
        {"interval 5, pixel 1", random_contours(1, header), 1.0, 5, "5"},
        {"interval 10, pixel 2.5", random_contours(2, header), 2.5, 10, "10"},
        {"interval 15, pixel 0.7", random_contours(3, header), 0.7, 15, "15"},
        {"the default interval", random_contours(4, header), 1.5, std::nullopt, ""},
        {"a negative interval: no level", random_contours(5, header), 3.0, -5, "-5"},
        {"a header extent off the data", random_contours(6, "0 50 40\n0 130 90\n0 100 250\n"), 0.5,
         5, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Products dialogue = dialogue_run(c.contours, c.pix_size, c.answer);
        // Stops the test before two empty rasters could be found equal.
        ASSERT_FALSE(dialogue.raster.empty());
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Products facade = facade_run(
                c.contours,
                {"images/alps/peak.cvl", c.pix_size, c.interval, {}, on_threads(threads)});
            EXPECT_EQ(facade.raster, dialogue.raster);
            EXPECT_EQ(facade.descriptor, dialogue.descriptor);
            EXPECT_EQ(facade.slice_table, dialogue.slice_table);
        }
        // Some pixels carry a level, but for the negative interval, which gives none.
        EXPECT_EQ(dialogue.raster.find_first_not_of('\xff') != std::string::npos,
                  c.interval.value_or(1) > 0);
    }
}

#if defined(ISOLINE_HAVE_REFUSED_THREADS)
TEST(Convert, ThreadsTheSystemRefusesAreNamedAndChangeNoByte)
{
    const std::string contours = random_contours(7, header);
    // The reference run comes before `refused` is created, and asks for one thread only.
    const Products normal = dialogue_run(contours, 1.0, "5", 1);
    EXPECT_EQ(normal.errors, "");
    const testing_support::RefusedThreads refused;
    const std::string notice =
        "only 1 of the 4 threads asked for could be started; the run goes on with 1";
    const Products refused_run = dialogue_run(contours, 1.0, "5", 4);
    // The dialogue writes the notice on its error stream behind the program's name, while
    // convert() returns the bare text in threads_notice and leaves the showing to its caller.
    EXPECT_EQ(refused_run.errors, "isoline_gridmaker: " + notice + "\n");
    EXPECT_EQ(refused_run.raster, normal.raster);
    MemorySource source(contours, 4096);
    CollectRows rows;
    const ConvertResult r =
        convert(source, {"images/alps/peak.cvl", 1.0, 5, {}, on_threads(4)}, rows);
    EXPECT_EQ(r.threads_notice, notice);
    EXPECT_EQ(rows.raster(), normal.raster);
}
#endif

TEST(Convert, AnExtentReplacesTheHeadersOwn)
{
    // The body has no header, so each run can be given its own. Only the extents differ; the
    // altitudes 80 and 320 are the same in both, as the levels depend on them.
    const std::string body = random_contours(7, "");
    const Products dialogue = dialogue_run("0 10 20\n0 190 120\n0 80 320\n" + body, 1.0, "5");
    // The facade reads the wide extent of `header` and must put the request's in its place, in the
    // descriptor as well as in the raster.
    const Products facade =
        facade_run(header + body, {"images/alps/peak.cvl", 1.0, 5, Extent{10, 20, 190, 120}, {}});
    EXPECT_EQ(facade.raster, dialogue.raster);
    EXPECT_EQ(facade.descriptor, dialogue.descriptor);
    EXPECT_EQ(facade.slice_table, dialogue.slice_table);
}

TEST(Convert, ReturnsTheValuesOfTheDescriptorAndTheGeoreferencing)
{
    MemorySource source("0 100 200\n0 350 410\n0 95 170\n7 0 95\n1 100 200\n0 350 410\n"
                        "7 0 120\n1 100 410\n0 350 200\n");
    CollectRows rows;
    const ConvertResult r = convert(source, {"a.cvl", 25.0, 25, {}, {}}, rows);
    EXPECT_EQ(r.nb_lig, 8); // 210 / 25 + 0.5, truncated
    // 250 / 25 + 0.5 is 10.5, truncated to 10.
    EXPECT_EQ(r.nb_col, 10);
    EXPECT_EQ(r.val_minimo, 95);
    // The highest altitude drawn is 120, so this 170 comes from the header.
    EXPECT_EQ(r.val_maximo, 170);
    EXPECT_EQ(r.intervalo, 25);
    // The levels go up from 95 in steps of 25, and the upper end is itself a level when a step
    // lands on it.
    EXPECT_EQ(r.levels, (std::vector<std::int64_t>{95, 120, 145, 170}));
    EXPECT_EQ(r.extent, (Extent{100, 200, 350, 410}));
    EXPECT_EQ(r.pix_size, 25.0);
    EXPECT_EQ(r.min_alt, 95.0);
    EXPECT_EQ(r.max_alt, 170.0);
    // One byte a pixel, 8 lines of 10.
    EXPECT_EQ(rows.raster().size(), 80U);
}

// The hooks come in the order of the phases, with the values of the run; the chooser's interval
// is the one used; in bands as in memory.
TEST(Convert, CallsItsHooksInTheOrderOfThePhases)
{
    for (const std::optional<std::int32_t> band_rows : {std::optional<std::int32_t>{}, {2}}) {
        SCOPED_TRACE(band_rows ? "in bands" : "in memory");
        const std::string text = random_contours(8, header);
        MemorySource source(text);
        ConvertRequest request{"a.cvl", 1.0, 99, {}, on_threads(2)};
        request.settings.band_rows = band_rows;
        std::vector<std::string> calls;
        ConvertHooks hooks;
        hooks.phase = [&](const char* name) { calls.emplace_back(name); };
        hooks.grid_sized = [&](const GridGeometry& g) {
            calls.push_back("grid " + std::to_string(g.nb_lig) + "x" + std::to_string(g.nb_col));
        };
        hooks.in_strips = [&](const GridGeometry&) { calls.emplace_back("in bands"); };
        hooks.choose_interval = [&](const IntervalQuestion& q) {
            calls.push_back("interval " + std::to_string(q.val_minimo) + ".." +
                            std::to_string(q.val_maximo));
            EXPECT_EQ(q.max_alt, 320.0);
            EXPECT_EQ(q.val_minimo, static_cast<std::int32_t>(q.min_dyn));
            return std::int64_t{20}; // not the request's 99: the chooser decides
        };
        hooks.levels_made = [&](const LevelTable& levels) {
            calls.push_back("levels " + std::to_string(levels.tabord.size() - 1));
        };
        hooks.progress = [&](int row) { calls.push_back("row " + std::to_string(row)); };
        CollectRows rows;
        const ConvertResult r = convert(source, request, rows, hooks);
        EXPECT_EQ(r.intervalo, 20);
        std::vector<std::string> expected{
            "setup",    "grid 150x200",
            "in bands", "read",
            "scan",     "interval " + std::to_string(r.val_minimo) + "..320",
            "classify", "levels " + std::to_string(r.levels.size()),
            "thin",     "output",
            "end"};
        if (!band_rows) {
            expected.erase(expected.begin() + 2);
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(rows.rows(), 150);
    }
}

TEST(Convert, WhatTheDialogueWouldAskAgainIsAnError)
{
    struct Case {
        const char* name;
        std::string contours;
        ConvertRequest request;
        const char* message;
    };
    // Eight distinct altitudes only: the default interval is 0.
    std::string lines;
    // Upright lines at x = 10, 30 and so on to 150, with the altitudes 100 to 170. The default
    // interval needs a 9th and a 10th distinct altitude, which these do not supply.
    for (int k = 0; k < 8; ++k) {
        lines += "7 0 " + std::to_string(100 + 10 * k) + "\n1 " + std::to_string(10 + 20 * k) +
                 " 10\n0 " + std::to_string(10 + 20 * k) + " 140\n";
    }
    const std::string eight = header + lines;
    const std::vector<Case> cases{
        {"interval 0",
         eight,
         {"a.cvl", 1.0, 0, {}, {}},
         "a.cvl: the altimetric interval must not be 0"},
        {"default interval 0",
         eight,
         {"a.cvl", 1.0, std::nullopt, {}, {}},
         "a.cvl: the default altimetric interval, from the 9th and 10th distinct altitudes drawn, "
         "is 0; give an interval"},
        {"too many levels",
         "0 0 0\n0 200 150\n0 80 1000\n" + lines,
         {"a.cvl", 1.0, 3, {}, {}},
         "a.cvl: the altimetric interval 3 gives 301 levels from 100 to 1000, more than 254"},
        {"just enough levels",
         "0 0 0\n0 200 150\n0 80 1000\n" + lines,
         {"a.cvl", 1.0, 4, {}, {}},
         "no error"},
        {"pixel size 0",
         eight,
         {"a.cvl", 0.0, 5, {}, {}},
         "a.cvl: the pixel size must be a positive number, not 0"},
        {"a bad record",
         header + "7 0 1x\n",
         {"a.cvl", 1.0, 5, {}, {}},
         "a.cvl:4: expected a real number as the altitude of an altitude record, found \"1x\""},
        {"a reversed extent",
         eight,
         {"a.cvl", 1.0, 5, Extent{10, 10, 0, 0}, {}},
         "a.cvl: the extent 10 to 0 by 10 to 0 at pixel size 1 gives -9 columns and -9 lines; at "
         "least one of each is needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.contours);
        CollectRows rows;
        try {
            static_cast<void>(convert(source, c.request, rows));
            // Reached only without an error, so a case that expected one fails here with its
            // message shown. The `continue` skips the last check, since a conversion that succeeds
            // has handed out its rows.
            EXPECT_STREQ("no error", c.message);
            continue;
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(rows.rows(), 0); // nothing handed out before the error
    }
}

// Codes that need a second byte plane in a budget that holds one beside the reading's buffers:
// a source that can be read again is, in bands; a pipe keeps the error.
TEST(Convert, CodesThatOutgrowTheBudgetReadTheSourceAgainUnlessItIsAPipe)
{
    std::string contours = "0 0 0\n0 300 200\n0 100 400\n";
    for (int k = 0; k < 300; ++k) {
        contours += "7 0 " + std::to_string(100 + k) + "\n1 " + std::to_string(k) + " 0\n0 " +
                    std::to_string(300 - k) + " 200\n";
    }
    const ConvertRequest unbounded{"m.cvl", 0.06, 50, {}, on_threads(1)};
    const Products expected = facade_run(contours, unbounded);
    MemorySource for_size(contours);
    ContourReader reader(for_size, "m.cvl");
    const GridGeometry geometry = size_grid(read_header(reader), 0.06, "m.cvl");
    ConvertRequest bounded = unbounded;
    bounded.settings.memory = MemoryLimit{grid_bytes(geometry.nb_lig, geometry.nb_col, 1) +
                                              reading_bytes(1, default_read_block),
                                          "one plane"};
    const scratch::ScratchFolder spill;
    bounded.settings.spill_parent = spill.path().string();
    EXPECT_EQ(facade_run(contours, bounded).raster, expected.raster);
    for (const std::size_t step : {std::size_t{4096}, SIZE_MAX}) {
        MemorySource pipe(contours, step, false);
        CollectRows rows;
        try {
            static_cast<void>(convert(pipe, bounded, rows));
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_NE(
                std::string(e.what()).find("m.cvl:769: with 256 distinct truncated "
                                           "altitudes the altitude grid needs 2 bytes a cell"),
                std::string::npos)
                << e.what();
        }
        EXPECT_EQ(rows.rows(), 0);
    }
}

// In bands on two threads, where the strips below the lines hold no segment: no chunk is read
// for them, so nothing writes the codes of the run before while they are drawn; each run's codes
// still go out before the next run takes its grid.
TEST(Convert, StripsWithoutSegmentsStillWriteTheRunBefore)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(0.0, 4000.0);
    std::uniform_real_distribution<double> y(1900.0, 2000.0);
    std::string contours = "0 0 0\n0 4000 2000\n0 100 300\n";
    for (int line = 0; line < 300; ++line) {
        contours += "7 0 " + std::to_string(100 + 10 * (line % 20)) + "\n1 " +
                    std::to_string(x(random)) + " " + std::to_string(y(random)) + "\n0 " +
                    std::to_string(x(random)) + " " + std::to_string(y(random)) + "\n";
    }
    const Products unbounded = facade_run(contours, {"n.cvl", 1.0, 10, {}, on_threads(2)});
    const scratch::ScratchFolder spill;
    ConvertRequest request{"n.cvl", 1.0, 10, {}, on_threads(2)};
    request.settings.memory = MemoryLimit{12 << 20, "a budget"};
    request.settings.spill_parent = spill.path().string();
    bool banded = false;
    ConvertHooks hooks;
    hooks.in_strips = [&banded](const GridGeometry&) { banded = true; };
    MemorySource source(contours, 4096);
    CollectRows rows;
    convert(source, request, rows, hooks);
    EXPECT_TRUE(banded);
    EXPECT_EQ(rows.raster(), unbounded.raster);
}

// A small budget on many threads: fewer threads, down to one, before a refusal that names what
// does not fit, the reading's buffers or a row beside them.
TEST(Convert, ASmallBudgetRunsOnFewerThreadsBeforeItIsRefused)
{
    const std::string contours = random_contours(7, header);
    const Products unbounded = facade_run(contours, {"a.cvl", 0.5, 10, {}, on_threads(1)});
    const std::uint64_t one_thread = reading_bytes(1, block_for(400 << 10, 1));
    ASSERT_EQ(one_thread, std::uint64_t{320} << 10);
    const scratch::ScratchFolder spill;
    struct Case {
        std::uint64_t budget;
        const char* message; // nullptr: the run succeeds
    };
    const std::vector<Case> cases{
        {400 << 10, nullptr},
        {one_thread + 2000, nullptr},
        {1000, "a budget (1000 bytes) is too small for the reading's buffers, 320 KiB on 1 thread"},
        {one_thread + 100,
         "a budget (320 KiB) is too small for a band of one row of 400 columns beside the "
         "reading's buffers (320 KiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        ConvertRequest request{"a.cvl", 0.5, 10, {}, on_threads(16)};
        request.settings.memory = MemoryLimit{c.budget, "a budget"};
        request.settings.spill_parent = spill.path().string();
        try {
            EXPECT_EQ(facade_run(contours, request).raster, unbounded.raster);
            EXPECT_EQ(c.message, nullptr);
        } catch (const RunError& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A contour file that is cut short, or grows, after it was opened: on every reading path (one
// thread, several, in memory, in bands) an error naming the file, and no row handed out.
TEST(Convert, AContourFileThatChangesWhileItIsReadIsAnError)
{
    std::string contours = header;
    for (unsigned seed = 0; contours.size() < (std::size_t{3} << 20); ++seed) {
        contours += random_contours(seed, "");
    }
    const scratch::ScratchFolder folder;
    const std::string path = (folder.path() / "c.cvl").string();
    const std::vector<std::uint64_t> new_sizes{contours.size() / 2, header.size() + 10,
                                               contours.size() - 1, contours.size() + 100};
    for (const std::uint64_t new_size : new_sizes) {
        for (const int threads : {1, 2, 4}) {
            for (const bool in_strips : {false, true}) {
                SCOPED_TRACE(std::to_string(new_size) + " bytes, " + std::to_string(threads) +
                             " threads" + (in_strips ? ", in bands" : ""));
                scratch::write_bytes(folder.path() / "c.cvl", contours);
                InputFile f1 = InputFile::open(path);
                ASSERT_TRUE(f1.is_open());
                ASSERT_EQ(f1.size(), contours.size());
                if (new_size > contours.size()) {
                    std::ofstream(path, std::ios::binary | std::ios::app)
                        << std::string(new_size - contours.size(), '\n');
                } else {
                    fs::resize_file(path, new_size);
                }
                ConvertRequest request{path, 0.5, 10, {}, on_threads(threads)};
                request.settings.memory = MemoryLimit{std::uint64_t{256} << 20, "a budget"};
                if (in_strips) {
                    request.settings.band_rows = 7;
                }
                request.settings.spill_parent = folder.path().string();
                CollectRows rows;
                try {
                    static_cast<void>(convert(f1, request, rows));
                    ADD_FAILURE() << "no error";
                } catch (const RunError& e) {
                    EXPECT_EQ(std::string(e.what()),
                              "cannot read " + path + ": it changed while it was read (" +
                                  std::to_string(contours.size()) + " bytes when opened, " +
                                  std::to_string(new_size) + " now)");
                }
                EXPECT_EQ(rows.rows(), 0);
            }
        }
    }
}

// The altitudes counted in units of 1/altitude_scale, as they are read: every altitude record's
// and the header's third record's times the scale, the very doubles that the contour text with
// those products written out (shortest form) would be read as. Random altitudes, some on the
// edge of a whole number once scaled, and every scale of the levels' units.
TEST(Convert, ScaledAltitudesAreTheDoublesOfTheTextWrittenScaled)
{
    std::mt19937_64 random(29);
    const std::array<double, 8> scales{2.0, 4.0, 5.0, 8.0, 20.0, 64.0, 15625.0, 1000000.0};
    std::uniform_real_distribution<double> wide(-3000.0, 9000.0);
    for (int n = 0; n < 20000; ++n) {
        const double scale = scales[static_cast<std::size_t>(n) % scales.size()];
        double altitude = wide(random);
        if (n % 3 == 1) { // on a step of the units, give or take one ulp
            altitude =
                std::nextafter(std::round(altitude * scale) / scale, n % 2 == 0 ? 1e9 : -1e9);
        } else if (n % 3 == 2) { // six decimals at most, as the levels' units hold
            altitude = std::round(altitude * 1e6) / 1e6;
        }
        const std::string text = "7 0 " + shortest(altitude * scale) + "\n";
        MemorySource bytes(text);
        ContourReader reader(bytes, "scaled");
        Record record;
        ASSERT_TRUE(reader.next(record));
        EXPECT_EQ(record.dval2, altitude * scale) << shortest(altitude) << " x " << scale;
    }
    // A whole run: the text read at a scale against the text written scaled, read as it is, on
    // one thread, on three, and in strips; the header's altitudes scaled too.
    for (const unsigned seed : {1U, 2U, 3U}) {
        std::mt19937 lines(seed);
        std::uniform_real_distribution<double> x(-20.0, 220.0);
        std::uniform_real_distribution<double> y(-20.0, 170.0);
        std::uniform_real_distribution<double> z(80.0, 320.0);
        const double scale = scales[seed % scales.size()] == 1000000.0 ? 4.0 : scales[seed];
        const auto header_with = [](double low, double high) {
            return "0 0 0\n0 200 150\n0 " + shortest(low) + " " + shortest(high) + "\n";
        };
        std::string given = header_with(79.75, 320.5);
        std::string written = header_with(79.75 * scale, 320.5 * scale);
        for (int line = 0; line < 40; ++line) {
            const double altitude = line % 2 == 0
                                        ? std::nextafter(std::round(z(lines) * scale) / scale, 0.0)
                                        : z(lines);
            std::string points = "\n1 " + shortest(x(lines)) + " " + shortest(y(lines)) + "\n";
            for (int v = 0; v < 1 + static_cast<int>(lines() % 6); ++v) {
                points += "0 " + shortest(x(lines)) + " " + shortest(y(lines)) + "\n";
            }
            given += "7 0 " + shortest(altitude) + points;
            written += "7 0 " + shortest(altitude * scale) + points;
        }
        const scratch::ScratchFolder spill;
        for (const int threads : {1, 3}) {
            for (const bool strips : {false, true}) {
                ConvertRequest plain{"s.cvl", 1.5, 40, {}, on_threads(threads)};
                plain.level_offset = 3;
                plain.classify_top = true;
                if (strips) {
                    plain.settings.band_rows = 7;
                    plain.settings.spill_parent = spill.path().string();
                }
                ConvertRequest scaled = plain;
                scaled.altitude_scale = scale;
                MemorySource given_bytes(given, 4096);
                MemorySource written_bytes(written, 4096);
                CollectRows given_rows;
                CollectRows written_rows;
                const ConvertResult a = convert(given_bytes, scaled, given_rows);
                const ConvertResult b = convert(written_bytes, plain, written_rows);
                EXPECT_EQ(given_rows.raster(), written_rows.raster());
                EXPECT_EQ(a.levels, b.levels);
                EXPECT_EQ(a.val_minimo, b.val_minimo);
                EXPECT_EQ(a.val_maximo, b.val_maximo);
                EXPECT_EQ(a.min_alt, b.min_alt);
                EXPECT_EQ(a.max_alt, b.max_alt);
            }
        }
    }
}

// The messages of a scaled reading name the source's own lines, and its scaled altitudes.
TEST(Convert, ScaledAltitudesKeepTheSourcesLinesInTheMessages)
{
    const auto error = [](const std::string& text, double scale) {
        MemorySource bytes(text);
        ConvertRequest request{"bad", 1.0, 1, Extent{2, 4, 6, 8}};
        request.altitude_scale = scale;
        CollectRows nothing;
        try {
            static_cast<void>(convert(bytes, request, nothing));
        } catch (const InputError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(error("0 0 0\n0 10 10\n0 1 2\n7 0 1\n\n\n0 5 5\n", 2.0),
              "bad:7: a vertex record (code 0) before any line-start record (code 1)");
    EXPECT_EQ(error("0 0 0\n0 10 10\n0 1 2\n\n7 0 1.5e9\n1 3 5\n0 5 5\n", 2.0),
              "bad:5: the altitude 3e+09 has no 32-bit integer part");
    EXPECT_EQ(error("0 0 0\n0 10 10\n\n0 1 1.5e9\n", 2.0),
              "bad:4: the highest altitude 3e+09 of header record 3 has no 32-bit integer part");
}

} // namespace
} // namespace isoline
