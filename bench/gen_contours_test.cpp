// Tests of the contour file generator: the files it writes must read as contour files, hold
// every crossing of the sampled terrain exactly once, and be the same from run to run.
#include "contour_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace isoline {
namespace {

// Checks the generator by running it into memory and reading the text back with a strict parser.
// generate_text fills a StringSink, parse checks the form of the lines and gathers header and
// polylines, and the tests compare these with the returned statistics, the tile borders and
// crossings computed afresh from Terrain. Every test starts from small_options, so a change there
// reaches them all. The tests of size and of refused options need no text and use a CountingSink.
struct Vertex {
    double x, y;
    // Closed lines and repeated vertices are found by comparing this text, which needs no
    // tolerance.
    std::string text; // the coordinates as written
};

// The first vertex comes from the line-start record (code 1) and the others from code 0 records,
// so n vertices stand for n - 1 code 0 records.
struct Polyline {
    int altitude = 0;
    std::vector<Vertex> vertices;
};

struct ParsedFile {
    // In file order: west, south, east, north, then the lower and upper altitude bounds.
    std::vector<double> header; // the six header reals
    std::vector<Polyline> polylines;
    std::uint64_t records = 0;
};

// A failed EXPECT does not stop the test, so unreadable text is reported and still returns a
// value, 0 if no digits were read.
double number(std::string_view s)
{
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_TRUE(ec == std::errc{} && end == s.data() + s.size()) << s;
    return v;
}

// A whole number: an optional minus sign and digits.
bool is_integer(std::string_view s)
{
    // The size test refuses an empty text and a lone "-", for which all_of would see an empty
    // range and answer true.
    const std::size_t first = !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > first && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(first), s.end(),
                                           [](char c) { return c >= '0' && c <= '9'; });
}

// A coordinate as written: a whole number, a point and exactly two decimals.
bool is_coordinate(std::string_view s)
{
    // The size test comes first because size() - 3 would wrap round on a shorter text. The last
    // condition refuses "1.-5", whose tail "-5" would pass as an integer.
    return s.size() >= 4 && s[s.size() - 3] == '.' && is_integer(s.substr(0, s.size() - 3)) &&
           is_integer(s.substr(s.size() - 2)) && s[s.size() - 2] != '-';
}

// The three fields of a record line, separated by single blanks.
std::vector<std::string_view> fields(std::string_view line)
{
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t blank; (blank = line.find(' ', start)) != std::string_view::npos;
         start = blank + 1) {
        out.push_back(line.substr(start, blank - start));
    }
    // Added even for an empty line, so there is at least one field and parse can read f[0] without
    // a test.
    out.push_back(line.substr(start));
    return out;
}

// Reads a generated file, checking each line against the form it must have.
ParsedFile parse(const std::string& text)
{
    ParsedFile file;
    EXPECT_TRUE(!text.empty() && text.back() == '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++file.records;
        const auto f = fields(line);
        const bool point = f.size() == 3 && (f[0] == "0" || f[0] == "1") && is_coordinate(f[1]) &&
                           is_coordinate(f[2]);
        const bool whole = f.size() == 3 && is_integer(f[1]) && is_integer(f[2]);
        // The header must be tried first: its two lines of limits have code 0 and two coordinates,
        // so they would otherwise be taken for vertex records.
        if (file.records <= 3) {
            EXPECT_TRUE(f[0] == "0" && (file.records < 3 ? point : whole)) << line;
            if (f.size() == 3) {
                file.header.push_back(number(f[1]));
                file.header.push_back(number(f[2]));
            }
        } else if (whole && f[0] == "7" && f[1] == "0") {
            file.polylines.push_back({static_cast<int>(number(f[2])), {}});
        } else if (point) {
            const bool first = f[0] == "1";
            EXPECT_FALSE(file.polylines.empty());
            // The EXPECT above only records the failure, so the loop must be left here before
            // back() is called on an empty vector.
            if (file.polylines.empty()) {
                break;
            }
            auto& vertices = file.polylines.back().vertices;
            // Works both ways: the first point after an altitude record must have code 1, and no
            // later point of that polyline may have it.
            EXPECT_EQ(first, vertices.empty()) << "line-start record out of place: " << line;
            // Dropping two characters removes the code and its blank, so a line-start and a vertex
            // at the same place have equal text.
            vertices.push_back({number(f[1]), number(f[2]), std::string(line.substr(2))});
        } else {
            ADD_FAILURE() << "not a record of the contour file: \"" << line << '"';
        }
    }
    return file;
}

// The spacing equals the pixel size, so the lattice has 300 x 400 cells and the crossing test can
// use rows and cols as lattice indices. With 64 cells a side, 300 = 4 * 64 + 44 and 400 = 6 * 64 +
// 16, which gives 5 x 7 tiles.
GeneratorOptions small_options()
{
    GeneratorOptions o;
    o.rows = 300;
    o.cols = 400;
    o.pixel_size = 10.0;
    o.spacing = 10.0;
    o.tile = 64; // many tiles, and tiles cut short at the eastern and southern limits
    o.seed = 7;
    return o;
}

std::string generate_text(const GeneratorOptions& o, GeneratorStats* stats = nullptr)
{
    StringSink sink;
    const GeneratorStats s = generate_contours(o, sink);
    if (stats != nullptr) {
        *stats = s;
    }
    return sink.text;
}

TEST(Generator, WritesWellFormedPolylinesThatCloseOrEndOnATileBorder)
{
    const GeneratorOptions o = small_options();
    GeneratorStats stats;
    const std::string text = generate_text(o, &stats);
    const ParsedFile file = parse(text);

    // An ASSERT, because the indexing below would read past the end of a shorter header.
    ASSERT_EQ(file.header.size(), 6U);
    EXPECT_EQ(file.header[0], o.x0);
    EXPECT_EQ(file.header[1], o.y0);
    EXPECT_EQ(file.header[2], o.x0 + o.cols * o.pixel_size);
    EXPECT_EQ(file.header[3], o.y0 + o.rows * o.pixel_size);
    EXPECT_EQ(stats.bytes, text.size());
    EXPECT_EQ(stats.records, file.records);
    EXPECT_EQ(stats.polylines, file.polylines.size());
    ASSERT_GT(file.polylines.size(), 50U);

    const TileBorders borders = tile_borders(o);
    const auto on_border = [&](const Vertex& v) {
        // Rounding to two decimals moves a coordinate by up to 0.005; the tolerance is slightly
        // wider to leave room for floating-point error.
        const auto near = [](double a, double b) { return std::abs(a - b) < 0.006; };
        return std::any_of(borders.xs.begin(), borders.xs.end(),
                           [&](double x) { return near(v.x, x); }) ||
               std::any_of(borders.ys.begin(), borders.ys.end(),
                           [&](double y) { return near(v.y, y); });
    };
    std::uint64_t vertices = 0;
    std::uint64_t repeats = 0;
    std::uint64_t closed = 0;
    for (const Polyline& p : file.polylines) {
        SCOPED_TRACE("polyline at " + std::to_string(p.altitude) + " from " +
                     p.vertices.front().text);
        ASSERT_GE(p.vertices.size(), 2U);
        EXPECT_EQ(p.altitude % o.step, 0);
        EXPECT_GE(p.altitude, file.header[4]);
        EXPECT_LE(p.altitude, file.header[5]);
        // The line-start record is not part of stats.vertices, hence the minus one.
        vertices += p.vertices.size() - 1;
        for (std::size_t i = 1; i < p.vertices.size(); ++i) {
            // Two different crossings can also round to the same text, so this count may exceed
            // the repeats that the generator reports.
            repeats += p.vertices[i].text == p.vertices[i - 1].text ? 1U : 0U;
        }
        for (const Vertex& v : p.vertices) {
            EXPECT_TRUE(v.x >= file.header[0] && v.x <= file.header[2] && v.y >= file.header[1] &&
                        v.y <= file.header[3])
                << v.text;
        }
        if (p.vertices.front().text == p.vertices.back().text) {
            ++closed;
        } else {
            EXPECT_TRUE(on_border(p.vertices.front()) && on_border(p.vertices.back()))
                << "open line ends inside a tile at " << p.vertices.back().text;
        }
    }
    EXPECT_EQ(stats.vertices, vertices);
    EXPECT_EQ(stats.closed, closed);
    EXPECT_GT(closed, 0U);
    // A few percent of the vertices repeat the one before.
    EXPECT_GE(repeats, stats.duplicates);
    // Half of the default share of 0.03; the upper bound below is twice that share, so chance has
    // room on both sides.
    EXPECT_GT(static_cast<double>(stats.duplicates), 0.015 * static_cast<double>(vertices));
    EXPECT_LT(static_cast<double>(repeats), 0.06 * static_cast<double>(vertices));
}

// Every crossing of a lattice edge by a level is a vertex of that level, placed by linear
// interpolation between the two samples, and every vertex is such a crossing.
TEST(Generator, TracesEveryLatticeCrossingAtItsAltitude)
{
    const GeneratorOptions o = small_options();
    const Terrain terrain(o);
    const ParsedFile file = parse(generate_text(o));

    using Point = std::tuple<int, long long, long long>; // altitude, x and y in hundredths
    // Turns a coordinate into a whole number of hundredths that compares exactly. Without the
    // added 0.5, a double just under 500012.34 would give 50001233 instead of 50001234.
    const auto hundredths = [](double v) {
        return static_cast<long long>(std::floor(v * 100 + 0.5));
    };
    // A set, so that repeated vertices and the closing point of a ring count once.
    std::set<Point> written;
    double worst = 0.0;
    for (const Polyline& p : file.polylines) {
        for (const Vertex& v : p.vertices) {
            written.emplace(p.altitude, hundredths(v.x), hundredths(v.y));
            worst = std::max(worst, std::abs(terrain.height(v.x, v.y) - p.altitude));
        }
    }
    // The vertex lies on a straight edge between two samples 10 map units apart.
    EXPECT_LT(worst, 0.5);

    // Lattice samples as the generator takes them: x0 + c * spacing, from the north down.
    const auto x_of = [&](int c) {
        // The last column is pinned to the eastern limit, whatever the spacings add up to.
        return c == o.cols ? o.x0 + o.cols * o.pixel_size : o.x0 + c * o.spacing;
    };
    const auto y_of = [&](int r) {
        return r == o.rows ? o.y0 : o.y0 + o.rows * o.pixel_size - r * o.spacing;
    };
    std::set<Point> expected;
    std::size_t crossings = 0;
    for (int r = 0; r <= o.rows; ++r) {
        for (int c = 0; c <= o.cols; ++c) {
            // Looking only east and south visits each lattice edge once; neighbours beyond the
            // last row or column are skipped.
            for (const auto& [r2, c2] : {std::pair{r, c + 1}, std::pair{r + 1, c}}) {
                if (r2 > o.rows || c2 > o.cols) {
                    continue;
                }
                const double a = terrain.height(x_of(c), y_of(r));
                const double b = terrain.height(x_of(c2), y_of(r2));
                // The generator's side of a level: floor(altitude * (1 / step)).
                const int band_a = static_cast<int>(std::floor(a * (1.0 / o.step)));
                const int band_b = static_cast<int>(std::floor(b * (1.0 / o.step)));
                // Heights 18 and 41 with step 10 lie in bands 1 and 4, so k runs over 2, 3 and 4
                // for levels 20, 30 and 40. Samples in the same band give no turn, so b - a is not
                // zero in the division below.
                for (int k = std::min(band_a, band_b) + 1; k <= std::max(band_a, band_b); ++k) {
                    const int level = k * o.step;
                    // For level 20 between 18 and 41, t is 2 / 23, about 0.87 units along a 10
                    // unit edge. Multiplying by a rounded 1 / step can put a sample on the other
                    // side of a level, and the clamp then keeps the point on the edge.
                    const double t = std::clamp((level - a) / (b - a), 0.0, 1.0);
                    const double x = c2 != c ? x_of(c) + t * (x_of(c2) - x_of(c)) : x_of(c);
                    const double y = r2 != r ? y_of(r) + t * (y_of(r2) - y_of(r)) : y_of(r);
                    expected.emplace(level, hundredths(x), hundredths(y));
                    ++crossings;
                }
            }
        }
    }
    // Keeps a nearly flat terrain from passing with two almost empty sets.
    ASSERT_GT(crossings, 1000U);
    std::vector<Point> missing;
    // Needs both ranges sorted, which iterating over a std::set provides.
    std::set_difference(expected.begin(), expected.end(), written.begin(), written.end(),
                        std::back_inserter(missing));
    std::vector<Point> invented;
    std::set_difference(written.begin(), written.end(), expected.begin(), expected.end(),
                        std::back_inserter(invented));
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(missing.empty()) << missing.size() << " crossings not traced, the first at "
                                 << std::get<0>(missing.front());
    EXPECT_TRUE(invented.empty()) << invented.size() << " vertices on no crossing";
}

TEST(Generator, SameOptionsGiveTheSameFileWhateverTheThreads)
{
    GeneratorOptions o = small_options();
    o.threads = 1;
    const std::string one = generate_text(o);
    o.threads = 3;
    EXPECT_EQ(generate_text(o), one);
    // Only the seed differs from the run just compared, so a generator that ignored it would fail
    // here.
    o.seed = 8;
    EXPECT_NE(generate_text(o), one);
}

TEST(Generator, SpacingForSizeComesCloseToTheTarget)
{
    GeneratorOptions o = small_options();
    for (const double mb : {2.0, 8.0}) {
        SCOPED_TRACE(mb);
        // The second round passes in the spacing found by the first, so the sizing is also tried
        // from a start other than 10.
        o.spacing = spacing_for_size(o, mb);
        CountingSink nowhere;
        const double bytes = static_cast<double>(generate_contours(o, nowhere).bytes);
        // Allows a tenth either way: 7.2 to 8.8 MB for a target of 8.
        EXPECT_NEAR(bytes / (mb * 1e6), 1.0, 0.1);
    }
}

TEST(Generator, RefusesOptionsThatGiveNoFile)
{
    // Each entry spoils one field of options that are otherwise those of the other tests. The
    // index in the trace tells which one was not refused.
    const std::vector<void (*)(GeneratorOptions&)> breakers = {
        [](GeneratorOptions& o) { o.rows = 0; },
        [](GeneratorOptions& o) { o.pixel_size = 0.0; },
        [](GeneratorOptions& o) { o.step = 0; },
        [](GeneratorOptions& o) { o.tile = 0; },
        [](GeneratorOptions& o) { o.duplicate_rate = 1.5; },
    };
    for (std::size_t i = 0; i < breakers.size(); ++i) {
        SCOPED_TRACE(i);
        GeneratorOptions o = small_options();
        breakers[i](o);
        CountingSink nowhere;
        EXPECT_THROW(generate_contours(o, nowhere), std::invalid_argument);
    }
}

} // namespace
} // namespace isoline
