// The rewritten contour text: lines clipped to a window draw, before the thinning, exactly the
// cells that the same lines draw on the frame around it, in every way of drawing (one thread,
// several, in bands); altitudes rescaled; and the source's lines kept for the messages.
#include "rewritten_contours.h"

#include "common/errors.h"
#include "levels/classification.h"
#include "levels/levels.h"
#include "schedule.h"
#include "settings.h"
#include "store/raster_store.h"
#include "test_layers.h"

#include <gtest/gtest.h>

#include <random>

namespace isoline {
namespace {

using test::error_of;

// The classes of a grid, every altitude from 1 to 6 its own class, before the thinning, taken
// from its store a run at a time.
std::string drawn(const std::string& text, const GridGeometry& geometry, int threads,
                  std::optional<std::int32_t> band_rows, std::optional<ClipFrame> clip)
{
    MemorySource bytes(text);
    std::optional<RewrittenContours> rewritten;
    if (clip) {
        rewritten.emplace(bytes, "lines", 1.0, clip);
    }
    ByteSource& source = rewritten ? static_cast<ByteSource&>(*rewritten) : bytes;
    ContourReader reader(source, "lines");
    static_cast<void>(read_header(reader));
    WorkerPool pool(threads);
    const StoreOptions options{MemoryLimit{UINT64_MAX, "no limit"}, band_rows,
                               resolved(Settings{}).spill_parent};
    const std::unique_ptr<RasterStore> store = make_raster_store(geometry, options, pool);
    AltitudeCodes codes;
    static_cast<void>(store->read_and_draw(reader, source, codes).or_throw());
    static_cast<void>(store->scan_distinct(codes));
    LevelTable levels = level_table(1, 1, 5);
    ++levels.num_segment; // the top level too
    // The classes of each run of rows as the store hands them out, not thinned.
    const std::vector<unsigned char> table = class_table(codes, levels);
    const RasterStore::RunRoom room = store->prepare_runs();
    std::string raster;
    for (const RowRun& run : lay_runs(geometry.nb_lig, room.most_rows, false)) {
        const RunPlace place = store->place(0, run);
        store->load(0, run, run.first, run.last);
        classify_rows(*place.grid, table, place.at, place.at + run.last - run.first);
        for (std::int32_t i = 0; i < run.last - run.first; ++i) {
            raster.append(reinterpret_cast<const char*>(place.grid->plane(0)[place.at + i]),
                          static_cast<std::size_t>(geometry.nb_col));
        }
    }
    store->release();
    return raster;
}

// Random polylines over 0..400 x 0..300, some crossing, some inside, some outside the window.
std::string random_lines(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0.0, 400.0);
    std::uniform_real_distribution<double> y(0.0, 300.0);
    std::uniform_real_distribution<double> step(-30.0, 30.0);
    std::uniform_int_distribution<int> altitude(1, 6);
    std::uniform_int_distribution<int> length(1, 12);
    std::string text = "0 0 0\n0 400 300\n0 1 6\n";
    for (int line = 0; line < 150; ++line) {
        text += "7 0 " + std::to_string(altitude(random)) + "\n";
        double px = x(random);
        double py = y(random);
        text += "1 " + shortest(px) + " " + shortest(py) + "\n";
        for (int k = length(random); k > 0; --k) {
            // Now and then a long one, across the whole frame.
            const bool far = k % 7 == 0;
            px = far ? x(random) : std::clamp(px + step(random), 0.0, 400.0);
            py = far ? y(random) : std::clamp(py + step(random), 0.0, 300.0);
            text += "0 " + shortest(px) + " " + shortest(py) + "\n";
        }
    }
    return text;
}

std::string cropped(const std::string& frame, const ClipFrame& c)
{
    std::string out;
    for (std::int32_t i = 0; i < c.rows; ++i) {
        out += frame.substr(static_cast<std::size_t>(i + c.top) *
                                    static_cast<std::size_t>(c.frame.nb_col) +
                                static_cast<std::size_t>(c.left),
                            static_cast<std::size_t>(c.cols));
    }
    return out;
}

TEST(RewrittenContours, ClippedLinesDrawTheFramesCellsInEveryWayOfDrawing)
{
    struct Window {
        const char* name;
        double west, north, pixel;
        std::int32_t rows, cols;
    };
    const std::vector<Window> windows{
        {"in the middle", 120.5, 210.25, 1.0, 90, 140},
        {"at a corner of the frame", 0.0, 300.0, 1.0, 70, 60},
        {"thinner than a pixel of the lines", 200.0, 250.0, 0.5, 3, 400},
        {"beyond the lines on one side", 300.0, 320.0, 2.0, 60, 80},
    };
    struct Way {
        const char* name;
        int threads;
        std::optional<std::int32_t> band_rows;
    };
    const std::vector<Way> ways{
        {"one thread", 1, std::nullopt},
        {"four threads", 4, std::nullopt},
        {"bands of 7 rows", 1, 7},
        {"bands of 5 rows on three threads", 3, 5},
    };
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string lines = random_lines(seed);
        for (const Window& w : windows) {
            SCOPED_TRACE(w.name);
            const auto clip =
                clip_frame(w.west, w.north, w.pixel, w.rows, w.cols, {0, 0, 400, 300}, "lines");
            ASSERT_TRUE(clip);
            const std::string expected =
                cropped(drawn(lines, clip->frame, 1, std::nullopt, std::nullopt), *clip);
            ASSERT_NE(expected.find_first_not_of('\xff'), std::string::npos) << "nothing drawn";
            const GridGeometry window{w.west, w.north - w.rows * w.pixel, w.pixel, w.rows, w.cols};
            for (const Way& way : ways) {
                SCOPED_TRACE(way.name);
                EXPECT_TRUE(drawn(lines, window, way.threads, way.band_rows, clip) == expected)
                    << "seed " << seed;
            }
        }
    }
}

TEST(RewrittenContours, TheFrameGrowsTheWindowByWholePixelsToTheLines)
{
    // A window of 10 x 20 pixels of 2 from (100, 200); lines from (95, 150) to (160, 207).
    const auto clip = clip_frame(100, 200, 2, 10, 20, {95, 150, 160, 207}, "lines");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->left, 3);                   // 95 is 2.5 pixels west
    EXPECT_EQ(clip->top, 4);                    // 207 is 3.5 pixels north
    EXPECT_EQ(clip->frame.nb_col, 3 + 20 + 10); // 160 is 10 pixels east of 140
    EXPECT_EQ(clip->frame.nb_lig, 4 + 10 + 15); // 150 is 15 pixels south of 180
    EXPECT_EQ(clip->frame.min_x, 94.0);
    EXPECT_EQ(clip->frame.min_y, 150.0);
    EXPECT_FALSE(clip_frame(100, 200, 2, 10, 20, {100, 180, 140, 200}, "lines"));
    EXPECT_EQ(error_of([] {
                  static_cast<void>(clip_frame(0, 0, 1e-9, 10, 10, {-5, -5, 5, 5}, "lines"));
              }).substr(0, 20),
              "lines: the lines rea");
}

TEST(RewrittenContours, AltitudesRescaledAndMessagesOnTheSourcesLines)
{
    const std::string text = "0 0 0\n0 10 10\n0 1.5 2.25\n7 0 1.5\n\n1 1 1 0 2 2\n9 4 4\n";
    MemorySource bytes(text);
    RewrittenContours doubled(bytes, "lines", 2.0, std::nullopt);
    std::string out(256, '\0');
    std::string all;
    for (std::size_t n = 0; (n = doubled.read(out.data(), out.size())) != 0;) {
        all.append(out.data(), n);
    }
    EXPECT_EQ(all, "0 0 0 \n0 10 10 \n0 3 4.5 \n7 0 3 \n\n1 1 1 0 2 2 \n9 4 4 ");
    // A vertex before any line start is the conversion's to report, at the source's line.
    for (const bool clipped : {false, true}) {
        MemorySource bad("0 0 0\n0 10 10\n0 1 2\n7 0 1\n\n\n0 5 5\n");
        std::optional<ClipFrame> clip;
        if (clipped) {
            clip = clip_frame(2, 8, 1, 4, 4, {0, 0, 10, 10}, "bad");
        }
        RewrittenContours source(bad, "bad", 1.0, clip);
        EXPECT_EQ(
            error_of([&] {
                class Nothing final : public RowSink {
                    void start(const ConvertResult&) override {}
                    void row(std::int32_t, std::span<const unsigned char>) override {}
                } nothing;
                static_cast<void>(convert(source, {"bad", 1.0, 1, Extent{2, 4, 6, 8}}, nothing));
            }),
            "bad:7: a vertex record (code 0) before any line-start record (code 1)");
    }
}

} // namespace
} // namespace isoline
