// Windows of a lattice: a run on a window gives, byte for byte and after the thinning, the crop
// of the run on the frame of the lines, in every way of drawing (one thread, several, in bands);
// the frame is the same for every window of one lattice; the messages of a window name the
// source's lines.
#include "lattice_window.h"

#include "common/errors.h"
#include "convert.h"
#include "test_layers.h"

#include <gtest/gtest.h>

#include <random>

namespace isoline {
namespace {

using test::error_of;

class Rows final : public RowSink {
public:
    void start(const ConvertResult& r) override { columns = r.nb_col; }
    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        EXPECT_EQ(i, rows++);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(columns));
        raster.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string raster;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
};

// The raster of `text`, every altitude from 1 to 6 its own class, over `extent` or on `window`.
Rows converted(const std::string& text, double pixel, const std::optional<Extent>& extent,
               const std::optional<RasterWindow>& window, int threads,
               std::optional<std::int32_t> band_rows, std::optional<std::uint64_t> memory = {})
{
    MemorySource bytes(text);
    ConvertRequest request{"lines", pixel, 1, extent};
    request.classify_top = true;
    request.window = window;
    request.settings.threads = threads;
    request.settings.band_rows = band_rows;
    if (memory) {
        request.settings.memory = MemoryLimit{*memory, "a small budget"};
    }
    Rows rows;
    static_cast<void>(convert(bytes, request, rows));
    return rows;
}

// Random polylines over 0..400 x 0..300, some crossing, some inside, some outside a window.
std::string random_lines(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0.0, 400.0);
    std::uniform_real_distribution<double> y(0.0, 300.0);
    std::uniform_real_distribution<double> step(-30.0, 30.0);
    std::uniform_int_distribution<int> altitude(1, 6);
    std::uniform_int_distribution<int> length(1, 12);
    std::string text = "0 0 0\n0 400 300\n0 1 6\n";
    for (int line = 0; line < 600; ++line) {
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

// The window's cells of a raster of the frame, background beyond it.
std::string cropped(const std::string& frame, const RasterWindow& w)
{
    std::string out;
    for (std::int32_t i = 0; i < w.nb_lig; ++i) {
        for (std::int32_t j = 0; j < w.nb_col; ++j) {
            const std::int32_t fi = i + w.top;
            const std::int32_t fj = j + w.left;
            const bool in = fi >= 0 && fi < w.frame.nb_lig && fj >= 0 && fj < w.frame.nb_col;
            out +=
                in ? frame[static_cast<std::size_t>(fi) * static_cast<std::size_t>(w.frame.nb_col) +
                           static_cast<std::size_t>(fj)]
                   : '\xff';
        }
    }
    return out;
}

TEST(LatticeWindow, AWindowIsTheCropOfTheFrameInEveryWayOfDrawing)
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
        {"larger than the lines", -20.0, 310.0, 1.0, 340, 450},
        {"wholly beyond the lines", 500.0, 100.0, 1.0, 20, 30},
        {"one cell", 150.25, 150.75, 0.5, 1, 1},
    };
    struct Way {
        const char* name;
        int threads;
        std::optional<std::int32_t> band_rows;
        std::optional<std::uint64_t> memory;
    };
    // A small budget reads the text in small blocks, joined across the threads.
    const std::vector<Way> ways{
        {"one thread", 1, std::nullopt, std::nullopt},
        {"four threads", 4, std::nullopt, std::nullopt},
        {"four threads, small blocks", 4, std::nullopt, std::uint64_t{3} << 20},
        {"bands of 7 rows", 1, 7, std::nullopt},
        {"bands of 5 rows on three threads, small blocks", 3, 5, std::uint64_t{3} << 20},
    };
    const Header lines{0, 0, 400, 300, 1, 6};
    for (unsigned seed = 1; seed <= 2; ++seed) {
        const std::string text = random_lines(seed);
        for (const Window& w : windows) {
            SCOPED_TRACE(w.name);
            const RasterWindow window =
                window_on_lattice(w.west, w.north, w.pixel, w.rows, w.cols, lines, "lines");
            const GridGeometry& f = window.frame;
            const Extent frame{f.min_x, f.min_y, f.min_x + f.nb_col * f.pix_size,
                               f.min_y + f.nb_lig * f.pix_size};
            const Rows whole = converted(text, w.pixel, frame, std::nullopt, 1, std::nullopt);
            ASSERT_EQ(whole.rows, f.nb_lig);
            ASSERT_EQ(whole.columns, f.nb_col);
            const std::string expected = cropped(whole.raster, window);
            for (const Way& way : ways) {
                SCOPED_TRACE(way.name);
                const Rows mine = converted(text, w.pixel, std::nullopt, window, way.threads,
                                            way.band_rows, way.memory);
                EXPECT_EQ(mine.rows, w.rows);
                EXPECT_TRUE(mine.raster == expected) << "seed " << seed;
            }
        }
    }
}

TEST(LatticeWindow, TheFrameIsTheLatticeAroundTheLinesWhateverTheWindow)
{
    // Lines from (95, 150) to (160, 207) on the lattice of 2 through (100, 200).
    const Header lines{95, 150, 160, 207, 0, 0};
    const RasterWindow a = window_on_lattice(100, 200, 2, 10, 20, lines, "lines");
    EXPECT_EQ(a.left, 3);          // 95 is 2.5 pixels west
    EXPECT_EQ(a.top, 4);           // 207 is 3.5 pixels north
    EXPECT_EQ(a.frame.nb_col, 34); // to 160, 10 pixels east, and the column beyond it
    EXPECT_EQ(a.frame.nb_lig, 30); // to 150, 15 pixels south, and the row below it
    EXPECT_EQ(a.frame.min_x, 94.0);
    EXPECT_EQ(a.frame.min_y, 148.0);
    // Another window of the lattice, larger than the lines: the same frame.
    const RasterWindow b = window_on_lattice(80, 220, 2, 50, 60, lines, "lines");
    EXPECT_EQ(b.left, -7);
    EXPECT_EQ(b.top, -6);
    EXPECT_EQ(b.frame.nb_col, a.frame.nb_col);
    EXPECT_EQ(b.frame.nb_lig, a.frame.nb_lig);
    EXPECT_EQ(b.frame.min_x, a.frame.min_x);
    EXPECT_EQ(b.frame.min_y, a.frame.min_y);
    EXPECT_EQ(error_of([&] {
                  static_cast<void>(window_on_lattice(0, 0, 1e-9, 10, 10, lines, "lines"));
              }).substr(0, 20),
              "lines: the lines rea");
}

// A vertex before any line start, in altitudes counted in half metres, is the conversion's to
// report at the source's line, on a window too.
TEST(LatticeWindow, ScaledAltitudesKeepTheSourcesLinesInTheMessages)
{
    for (const bool windowed : {false, true}) {
        MemorySource bad("0 0 0\n0 10 10\n0 1 2\n7 0 1\n\n\n0 5 5\n");
        ConvertRequest request{"bad", 1.0, 1, Extent{2, 4, 6, 8}};
        request.altitude_scale = 2.0;
        if (windowed) {
            request.window = window_on_lattice(2, 8, 1, 4, 4, {0, 0, 10, 10, 1, 2}, "bad");
        }
        EXPECT_EQ(error_of([&] {
                      Rows nothing;
                      static_cast<void>(convert(bad, request, nothing));
                  }),
                  "bad:7: a vertex record (code 0) before any line-start record (code 1)");
    }
}

} // namespace
} // namespace isoline
