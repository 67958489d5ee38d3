// The surface from the lines: known surfaces from their exact contours, the crossed cells, the
// tops and pits, the thread counts, the refusals.
#include "surface.h"

#include "common/errors.h"
#include "surface/interpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace isoline {
namespace {

// The rows a surface hands out, kept.
class KeptSurface final : public SurfaceSink {
public:
    SurfaceResult result;
    std::vector<float> values;
    void start(const SurfaceResult& r) override { result = r; }
    void row(std::int32_t /*i*/, std::span<const float> v) override
    {
        values.insert(values.end(), v.begin(), v.end());
    }
    [[nodiscard]] float at(std::int32_t i, std::int32_t j) const
    {
        return values[static_cast<std::size_t>(i) * static_cast<std::size_t>(result.nb_col) +
                      static_cast<std::size_t>(j)];
    }
};

using Field = std::function<double(double x, double y)>;

// Contour text over (0, 0)-(size, size): for each altitude, its lines as polylines through the
// points `trace` gives.
std::string
contour_text(double size, double low, double high,
             const std::vector<std::pair<double, std::vector<std::vector<double>>>>& lines)
{
    std::ostringstream out;
    out.precision(17);
    out << "0 0 0\n0 " << size << ' ' << size << "\n0 " << low << ' ' << high << '\n';
    for (const auto& [altitude, polylines] : lines) {
        out << "7 0 " << altitude << '\n';
        for (const std::vector<double>& xy : polylines) {
            for (std::size_t k = 0; k + 1 < xy.size(); k += 2) {
                out << (k == 0 ? "1 " : "0 ") << xy[k] << ' ' << xy[k + 1] << '\n';
            }
        }
    }
    return out.str();
}

// A circle of radius r about (c, c), in 720 steps.
std::vector<double> circle(double c, double r)
{
    std::vector<double> xy;
    for (int k = 0; k <= 720; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 720.0;
        xy.push_back(c + r * std::cos(a));
        xy.push_back(c + r * std::sin(a));
    }
    return xy;
}

KeptSurface surface_of(const std::string& text, double pixel, int threads = 2,
                       std::optional<Extent> extent = std::nullopt)
{
    MemorySource source(text);
    SurfaceRequest request;
    request.path = "lines.cvl";
    request.pix_size = pixel;
    request.extent = extent;
    request.settings.threads = threads;
    KeptSurface kept;
    (void)surface(source, request, kept);
    return kept;
}

// The cone z = 100 - r about (60, 60) over 120 x 120, or the pit 100 + r, from its circles
// every 10 m, out to 55 m off the centre.
std::string cone_text(double sign)
{
    std::vector<std::pair<double, std::vector<std::vector<double>>>> lines;
    for (double r = 5.0; r <= 55.0; r += 10.0) {
        lines.push_back({100.0 - sign * r, {circle(60.0, r)}});
    }
    return contour_text(120.0, 0.0, 200.0, lines);
}

TEST(Surface, KnownSurfacesFromTheirContoursAreWithinATenthOfTheInterval)
{
    // The plane z = x + y / 2 over 100 x 100, its contours every 10 m, from 5 to 145.
    std::vector<std::pair<double, std::vector<std::vector<double>>>> plane;
    for (double c = 5.0; c <= 145.0; c += 10.0) {
        const double y0 = std::max(0.0, 2.0 * (c - 100.0));
        const double y1 = std::min(100.0, 2.0 * c);
        plane.push_back({c, {{c - 0.5 * y0, y0, c - 0.5 * y1, y1}}});
    }
    struct Case {
        const char* name;
        std::string text;
        double size;
        Field truth;
        // Where the truth is compared: between the lowest and the highest line, 5 m or more
        // from the border, and from `inner` to `reach` off the centre (the cone's innermost
        // ring, where its circles bend most, is 1.5 m off at most; its tip is not a cone's).
        double lowest;
        double highest;
        double inner;
        double reach;
    };
    const std::vector<Case> cases = {
        {"plane", contour_text(100.0, 0.0, 150.0, plane), 100.0,
         [](double x, double y) { return x + 0.5 * y; }, 5.0, 145.0, 0.0, 1e9},
        {"cone", cone_text(1.0), 120.0,
         [](double x, double y) { return 100.0 - std::hypot(x - 60, y - 60); }, 0.0, 200.0, 15.0,
         45.0},
        {"pit", cone_text(-1.0), 120.0,
         [](double x, double y) { return 100.0 + std::hypot(x - 60, y - 60); }, 0.0, 200.0, 15.0,
         45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeptSurface s = surface_of(c.text, 0.5);
        const auto cells = static_cast<std::int32_t>(2.0 * c.size);
        ASSERT_EQ(s.result.nb_lig, cells);
        ASSERT_EQ(s.result.nb_col, cells);
        double worst = 0.0;
        for (std::int32_t i = 0; i < cells; ++i) {
            for (std::int32_t j = 0; j < cells; ++j) {
                const double x = 0.5 * (j + 0.5);
                const double y = c.size - 0.5 * (i + 0.5);
                const double r = std::hypot(x - 0.5 * c.size, y - 0.5 * c.size);
                const bool inside = std::min({x, y, c.size - x, c.size - y}) >= 5.0;
                if (!inside || r < c.inner || r > c.reach || c.truth(x, y) < c.lowest ||
                    c.truth(x, y) > c.highest) {
                    continue;
                }
                const double e = std::abs(static_cast<double>(s.at(i, j)) - c.truth(x, y));
                worst = std::max(worst, e);
            }
        }
        EXPECT_LE(worst, 1.0);
    }
}

TEST(Surface, HillTopsRiseAndPitsSinkWithinOneIntervalNeverFlat)
{
    for (const double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        const KeptSurface s = surface_of(cone_text(sign), 1.0);
        const double ring = 100.0 - 5.0 * sign;
        const double centre = static_cast<double>(s.at(60, 60));
        EXPECT_GT((centre - ring) * sign, 2.0);
        EXPECT_LE((centre - ring) * sign, 10.0);
        // Not flat: the top is higher than the cells two pixels off it.
        EXPECT_GT((centre - static_cast<double>(s.at(60, 62))) * sign, 0.05);
    }
}

// Cells crossed by one line keep its altitude; a cell crossed by several gets a value within
// their range; a cell between two lines a value between them.
TEST(Surface, CrossedCellsKeepTheirAltitudesOrTheirRange)
{
    // A grid too small for coarser grids, one that has them, and one of more altitudes than its
    // coarse grids' codes hold (column 1's line a different altitude on each row).
    struct Case {
        std::int32_t rows;
        float rise; // column 1's altitude per row
    };
    for (const Case& t : {Case{9, 0.0F}, Case{40, 0.0F}, Case{300, 0.01F}}) {
        SCOPED_TRACE(t.rows);
        Crossings c(t.rows, 9);
        const auto first_line = [&](std::int32_t i) {
            return 10.0F + t.rise * static_cast<float>(i);
        };
        for (std::int32_t i = 0; i < t.rows; ++i) {
            c.cross(i, 1, first_line(i));
            c.cross(i, 4, 20.0F);
            c.cross(i, 4, 30.0F);
            c.cross(i, 7, 40.0F);
        }
        WorkerPool pool(3);
        const CellGrid<float> z = interpolate_surface(c, pool);
        for (std::int32_t i = 0; i < t.rows; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(z.cells[z.at(i, 1)], first_line(i));
            EXPECT_EQ(z.cells[z.at(i, 7)], 40.0F);
            EXPECT_GE(z.cells[z.at(i, 4)], 20.0F);
            EXPECT_LE(z.cells[z.at(i, 4)], 30.0F);
            EXPECT_GT(z.cells[z.at(i, 2)], first_line(i));
            EXPECT_LT(z.cells[z.at(i, 3)], 30.0F);
            EXPECT_LT(z.cells[z.at(i, 2)], z.cells[z.at(i, 3)]);
        }
    }
}

TEST(Surface, TheSameValuesOnOneAndEightThreads)
{
    const std::string text = cone_text(1.0);
    // A grid swept on one thread (under 65536 cells), and one swept on the pool.
    for (const double pixel : {0.7, 0.3}) {
        SCOPED_TRACE(pixel);
        const KeptSurface one = surface_of(text, pixel, 1);
        const KeptSurface eight = surface_of(text, pixel, 8);
        ASSERT_EQ(one.values.size(), eight.values.size());
        EXPECT_EQ(std::memcmp(one.values.data(), eight.values.data(), one.values.size() * 4), 0);
    }
}

TEST(Surface, RefusesAGridThatNoLineCrossesOrThatDoesNotFit)
{
    try {
        (void)surface_of(contour_text(120.0, 0.0, 200.0, {{100.0, {}}}), 1.0);
        FAIL() << "no error";
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "lines.cvl: no line crosses the grid over 0 0 120 120");
    }
    const std::string text = cone_text(1.0);
    MemorySource source(text);
    SurfaceRequest request;
    request.path = "lines.cvl";
    request.pix_size = 0.01;
    request.settings.threads = 2;
    request.settings.memory = MemoryLimit{std::uint64_t{64} << 20, "a budget"};
    KeptSurface kept;
    try {
        (void)surface(source, request, kept);
        FAIL() << "no error";
    } catch (const RunError& e) {
        EXPECT_NE(std::string(e.what()).find("lines.cvl: the surface of 12000 lines and 12000 "
                                             "columns needs "),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace isoline
