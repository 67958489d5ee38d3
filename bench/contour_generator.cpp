// Synthetic terrain and the contour tracer that writes it as a contour file.
//
// The terrain is a uniform cubic B-spline over a coarse control grid whose values are a sum of
// Gaussian hills and valleys, ridges along segments, low waves and a little noise. A B-spline
// stays inside the range of its control values, so the header's altitude range is known before
// the first polyline, and it is cheap enough to evaluate on a lattice of 10^9 points.
#include "contour_generator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <utility>

namespace isoline {

namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi)
    {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

struct Ridge {
    double ax, ay, bx, by, width, amplitude;
};

// Control cells across the terrain's size: features finer than about two cells are smoothed
// away, which sets the smallest hill the terrain has.
constexpr int control_cells = 1024;
constexpr double world_pixels = 4096.0;
constexpr double base_altitude = 400.0;
constexpr double noise_amplitude = 3.0;

double segment_distance2(const Ridge& r, double x, double y)
{
    const double dx = r.bx - r.ax;
    const double dy = r.by - r.ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((x - r.ax) * dx + (y - r.ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = x - (r.ax + t * dx);
    const double ey = y - (r.ay + t * dy);
    return ex * ex + ey * ey;
}

// Weights of the four control values around a point at fraction t of its control cell.
std::array<double, 4> bspline_weights(double t)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double s = 1.0 - t;
    return {s * s * s / 6.0, (3.0 * t3 - 6.0 * t2 + 4.0) / 6.0,
            (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0, t3 / 6.0};
}

struct Lattice {
    std::int64_t ncols = 1; // cells along X
    std::int64_t nrows = 1; // cells along Y
    double x0 = 0.0, y_top = 0.0, sx = 1.0, sy = 1.0, x_end = 0.0, y0 = 0.0;

    [[nodiscard]] double x(std::int64_t c) const
    {
        return c == ncols ? x_end : x0 + static_cast<double>(c) * sx;
    }
    [[nodiscard]] double y(std::int64_t r) const
    {
        return r == nrows ? y0 : y_top - static_cast<double>(r) * sy;
    }
};

Lattice make_lattice(const GeneratorOptions& o)
{
    const double width = o.cols * o.pixel_size;
    const double height = o.rows * o.pixel_size;
    const double spacing = o.spacing > 0.0 ? o.spacing : o.pixel_size;
    Lattice l;
    l.ncols = std::max<std::int64_t>(1, std::llround(width / spacing));
    l.nrows = std::max<std::int64_t>(1, std::llround(height / spacing));
    l.x0 = o.x0;
    l.x_end = o.x0 + width;
    l.y0 = o.y0;
    l.y_top = o.y0 + height;
    l.sx = width / static_cast<double>(l.ncols);
    l.sy = height / static_cast<double>(l.nrows);
    return l;
}

void check_options(const GeneratorOptions& o)
{
    if (o.rows < 1 || o.cols < 1 || !(o.pixel_size > 0.0) || o.step < 1 || o.tile < 1 ||
        o.spacing < 0.0 || o.duplicate_rate < 0.0 || o.duplicate_rate > 1.0) {
        throw std::invalid_argument("generator: rows, columns, pixel size, step and tile must be "
                                    "positive, the duplicate rate within 0..1");
    }
}

// Buffered record writer. Numbers go through std::to_chars; coordinates are rounded to
// hundredths once and written as integers, which gives exactly two decimals.
class RecordWriter {
public:
    RecordWriter(ByteSink& sink, GeneratorStats& stats, std::size_t buffer_size = 1U << 22)
        : sink_(sink), stats_(stats), buffer_size_(buffer_size)
    {
        buffer_.resize(buffer_size_ + slack);
    }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    ~RecordWriter() = default;

    void point(char code, double x, double y)
    {
        char* p = buffer_.data() + used_;
        *p++ = code;
        *p++ = ' ';
        p = hundredths(p, x);
        *p++ = ' ';
        p = hundredths(p, y);
        *p++ = '\n';
        advance(p);
    }
    void two_integers(char code, long long a, long long b)
    {
        char* p = buffer_.data() + used_;
        *p++ = code;
        *p++ = ' ';
        p = std::to_chars(p, p + 24, a).ptr;
        *p++ = ' ';
        p = std::to_chars(p, p + 24, b).ptr;
        *p++ = '\n';
        advance(p);
    }
    void flush()
    {
        sink_.write(buffer_.data(), used_);
        stats_.bytes += used_;
        used_ = 0;
    }

private:
    static constexpr std::size_t slack = 128; // room for one record past the flush mark

    static char* hundredths(char* p, double v)
    {
        long long h = static_cast<long long>(std::floor(v * 100.0 + 0.5));
        if (h < 0) {
            *p++ = '-';
            h = -h;
        }
        p = std::to_chars(p, p + 24, h / 100).ptr;
        const auto f = static_cast<int>(h % 100);
        *p++ = '.';
        *p++ = static_cast<char>('0' + f / 10);
        *p++ = static_cast<char>('0' + f % 10);
        return p;
    }
    void advance(char* p)
    {
        used_ = static_cast<std::size_t>(p - buffer_.data());
        ++stats_.records;
        if (used_ >= buffer_size_) {
            flush();
        }
    }

    ByteSink& sink_;
    GeneratorStats& stats_;
    const std::size_t buffer_size_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Sides of a lattice cell, clockwise from the north.
enum Side : int { north = 0, east = 1, south = 2, west = 3 };

// One tile of the lattice: altitudes, altitude bands and the crossings of every cell edge.
// Points are (r, c) with r counted southward. A horizontal edge joins (r, c) and (r, c + 1),
// a vertical edge (r, c) and (r + 1, c). An edge whose ends lie in bands a < b crosses the
// levels a + 1 .. b: a point is above level k when its band is k or more.
class TileTracer {
public:
    TileTracer(const Terrain& terrain, const Lattice& lattice, int step, double duplicate_rate)
        : terrain_(terrain), lattice_(lattice), step_(step), inverse_step_(1.0 / step)
    {
        duplicate_threshold_ = duplicate_rate >= 1.0
                                   ? ~std::uint64_t{0}
                                   : static_cast<std::uint64_t>(duplicate_rate * 0x1.0p64);
    }

    // Traces the tile of `rows` by `cols` cells whose north-west point is (r0, c0).
    void trace(std::int64_t r0, std::int64_t c0, int rows, int cols, RecordWriter& out,
               GeneratorStats& stats, Random& random)
    {
        out_ = &out;
        stats_ = &stats;
        random_ = &random;
        r0_ = r0;
        c0_ = c0;
        R_ = rows + 1;
        C_ = cols + 1;
        sample();
        index_crossings();
        // Lines that reach the tile border first, so that what remains are closed loops.
        for (int c = 0; c + 1 < C_; ++c) {
            start_all(false, 0, c);
            start_all(false, R_ - 1, c);
        }
        for (int r = 0; r + 1 < R_; ++r) {
            start_all(true, r, 0);
            start_all(true, r, C_ - 1);
        }
        for (int r = 1; r + 1 < R_; ++r) {
            for (int c = 0; c + 1 < C_; ++c) {
                start_all(false, r, c);
            }
        }
        for (int r = 0; r + 1 < R_; ++r) {
            for (int c = 1; c + 1 < C_; ++c) {
                start_all(true, r, c);
            }
        }
    }

private:
    [[nodiscard]] std::size_t at(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(C_) +
               static_cast<std::size_t>(c);
    }
    [[nodiscard]] std::size_t h_edge(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(C_ - 1) +
               static_cast<std::size_t>(c);
    }
    [[nodiscard]] std::size_t v_edge(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(C_) +
               static_cast<std::size_t>(c);
    }
    // floor(v / step), without the library call that std::floor is on a baseline x86-64.
    // Near a level the product may round to the other side; the band alone decides which side
    // a point is on, so the tracing stays consistent.
    [[nodiscard]] int band_of(double v) const
    {
        const double q = v * inverse_step_;
        const auto i = static_cast<int>(q);
        return q < static_cast<double>(i) ? i - 1 : i;
    }

    // Evaluates the B-spline at every point of the tile, one row of control values at a time.
    void sample()
    {
        const auto n = static_cast<std::size_t>(R_) * static_cast<std::size_t>(C_);
        value_.resize(n);
        band_.resize(n);
        col_index_.resize(static_cast<std::size_t>(C_));
        col_weight_.resize(static_cast<std::size_t>(C_));
        for (int c = 0; c < C_; ++c) {
            const double u = terrain_.control_x(lattice_.x(c0_ + c));
            const double iu = std::floor(u);
            col_index_[static_cast<std::size_t>(c)] = static_cast<int>(iu) - 1;
            col_weight_[static_cast<std::size_t>(c)] = bspline_weights(u - iu);
        }
        const int first = col_index_.front();
        const int span = col_index_.back() - first + 4;
        row_mix_.resize(static_cast<std::size_t>(span));
        const std::vector<double>& control = terrain_.control();
        const auto ccols = static_cast<std::size_t>(terrain_.control_cols());
        for (int r = 0; r < R_; ++r) {
            const double v = terrain_.control_y(lattice_.y(r0_ + r));
            const double iv = std::floor(v);
            const auto w = bspline_weights(v - iv);
            const int row_first = static_cast<int>(iv) - 1;
            const auto row0 = static_cast<std::size_t>(row_first);
            for (int k = 0; k < span; ++k) {
                const int column = first + k;
                const auto cx = static_cast<std::size_t>(column);
                double s = 0.0;
                for (std::size_t m = 0; m < 4; ++m) {
                    s += w[m] * control[(row0 + m) * ccols + cx];
                }
                row_mix_[static_cast<std::size_t>(k)] = s;
            }
            for (int c = 0; c < C_; ++c) {
                const auto& cw = col_weight_[static_cast<std::size_t>(c)];
                const double* m =
                    row_mix_.data() + (col_index_[static_cast<std::size_t>(c)] - first);
                const double h = cw[0] * m[0] + cw[1] * m[1] + cw[2] * m[2] + cw[3] * m[3];
                value_[at(r, c)] = h;
                band_[at(r, c)] = band_of(h);
            }
        }
    }

    // Offsets of each edge's crossings in the visited tables.
    void index_crossings()
    {
        h_offset_.assign(static_cast<std::size_t>(R_) * static_cast<std::size_t>(C_ - 1) + 1, 0);
        v_offset_.assign(static_cast<std::size_t>(R_ - 1) * static_cast<std::size_t>(C_) + 1, 0);
        std::uint32_t total = 0;
        for (int r = 0; r < R_; ++r) {
            for (int c = 0; c + 1 < C_; ++c) {
                h_offset_[h_edge(r, c)] = total;
                total +=
                    static_cast<std::uint32_t>(std::abs(band_[at(r, c)] - band_[at(r, c + 1)]));
            }
        }
        h_offset_.back() = total;
        h_visited_.assign(total, 0);
        total = 0;
        for (int r = 0; r + 1 < R_; ++r) {
            for (int c = 0; c < C_; ++c) {
                v_offset_[v_edge(r, c)] = total;
                total +=
                    static_cast<std::uint32_t>(std::abs(band_[at(r, c)] - band_[at(r + 1, c)]));
            }
        }
        v_offset_.back() = total;
        v_visited_.assign(total, 0);
    }

    [[nodiscard]] std::pair<int, int> ends(bool vertical, int r, int c) const
    {
        const int a = band_[at(r, c)];
        const int b = vertical ? band_[at(r + 1, c)] : band_[at(r, c + 1)];
        return {std::min(a, b), std::max(a, b)};
    }
    std::uint8_t& visited(bool vertical, int r, int c, int k)
    {
        const int low = ends(vertical, r, c).first;
        const auto slot = static_cast<std::size_t>(k - low - 1);
        return vertical ? v_visited_[v_offset_[v_edge(r, c)] + slot]
                        : h_visited_[h_offset_[h_edge(r, c)] + slot];
    }

    // Traces every level that crosses this edge and is not traced yet.
    void start_all(bool vertical, int r, int c)
    {
        const std::vector<std::uint32_t>& offset = vertical ? v_offset_ : h_offset_;
        const std::size_t e = vertical ? v_edge(r, c) : h_edge(r, c);
        if (offset[e + 1] == offset[e]) {
            return; // most edges cross no level
        }
        const auto [low, high] = ends(vertical, r, c);
        for (int k = low + 1; k <= high; ++k) {
            if (visited(vertical, r, c, k) == 0) {
                follow(vertical, r, c, k);
            }
        }
    }

    void emit(bool vertical, int r, int c, int k, bool first)
    {
        const double level = static_cast<double>(k) * step_;
        const double a = value_[at(r, c)];
        const double b = vertical ? value_[at(r + 1, c)] : value_[at(r, c + 1)];
        const double t = std::clamp((level - a) / (b - a), 0.0, 1.0);
        const double x0 = lattice_.x(c0_ + c);
        const double y0 = lattice_.y(r0_ + r);
        double x = x0;
        double y = y0;
        if (vertical) {
            y = y0 + t * (lattice_.y(r0_ + r + 1) - y0);
        } else {
            x = x0 + t * (lattice_.x(c0_ + c + 1) - x0);
        }
        if (first) {
            out_->two_integers('7', 0, static_cast<long long>(k) * step_);
            out_->point('1', x, y);
            return;
        }
        out_->point('0', x, y);
        ++stats_->vertices;
        if (random_->next() < duplicate_threshold_) {
            out_->point('0', x, y);
            ++stats_->vertices;
            ++stats_->duplicates;
        }
    }

    // The edge on a side of cell (cr, cc), as (vertical, r, c).
    struct Edge {
        bool vertical;
        int r, c;
    };
    static Edge edge_of(int cr, int cc, int side)
    {
        switch (side) {
        case north:
            return {false, cr, cc};
        case east:
            return {true, cr, cc + 1};
        case south:
            return {false, cr + 1, cc};
        default:
            return {true, cr, cc};
        }
    }

    // The side through which the level-k line leaves cell (cr, cc) after entering by `in`.
    [[nodiscard]] int exit_side(int cr, int cc, int in, int k) const
    {
        const bool nw = band_[at(cr, cc)] >= k;
        const bool ne = band_[at(cr, cc + 1)] >= k;
        const bool se = band_[at(cr + 1, cc + 1)] >= k;
        const bool sw = band_[at(cr + 1, cc)] >= k;
        const std::array<bool, 4> crossed = {nw != ne, ne != se, sw != se, nw != sw};
        const int count = crossed[0] + crossed[1] + crossed[2] + crossed[3];
        if (count == 4) {
            // A saddle: the mean of the corners decides which diagonal is joined.
            const double centre = 0.25 * (value_[at(cr, cc)] + value_[at(cr, cc + 1)] +
                                          value_[at(cr + 1, cc + 1)] + value_[at(cr + 1, cc)]);
            const bool centre_above = band_of(centre) >= k;
            static constexpr std::array<int, 4> cut_ne_sw = {east, north, west, south};
            static constexpr std::array<int, 4> cut_nw_se = {west, south, east, north};
            return centre_above == nw ? cut_ne_sw[static_cast<std::size_t>(in)]
                                      : cut_nw_se[static_cast<std::size_t>(in)];
        }
        for (int s = 0; s < 4; ++s) {
            if (s != in && crossed[static_cast<std::size_t>(s)]) {
                return s;
            }
        }
        return in; // not reached: a crossed side always has a partner
    }

    // Follows the level-k line from its crossing on the given edge, writing it as a polyline.
    void follow(bool vertical, int r, int c, int k)
    {
        int cr = r;
        int cc = c;
        int in = vertical ? west : north;
        if (!vertical && r == R_ - 1) {
            cr = r - 1;
            in = south;
        } else if (vertical && c == C_ - 1) {
            cc = c - 1;
            in = east;
        }
        const Edge start{vertical, r, c};
        visited(vertical, r, c, k) = 1;
        emit(vertical, r, c, k, true);
        ++stats_->polylines;
        for (;;) {
            const int out = exit_side(cr, cc, in, k);
            const Edge e = edge_of(cr, cc, out);
            std::uint8_t& seen = visited(e.vertical, e.r, e.c, k);
            emit(e.vertical, e.r, e.c, k, false);
            if (seen != 0) {
                // Only the first crossing can be met again: the loop is closed.
                if (e.vertical == start.vertical && e.r == start.r && e.c == start.c) {
                    ++stats_->closed;
                }
                return;
            }
            seen = 1;
            switch (out) {
            case north:
                --cr;
                break;
            case east:
                ++cc;
                break;
            case south:
                ++cr;
                break;
            default:
                --cc;
                break;
            }
            if (cr < 0 || cc < 0 || cr + 1 >= R_ || cc + 1 >= C_) {
                return; // left the tile
            }
            in = (out + 2) % 4;
        }
    }

    const Terrain& terrain_;
    const Lattice& lattice_;
    const int step_;
    const double inverse_step_;
    RecordWriter* out_ = nullptr;
    GeneratorStats* stats_ = nullptr;
    Random* random_ = nullptr;
    std::uint64_t duplicate_threshold_ = 0;

    std::int64_t r0_ = 0, c0_ = 0;
    int R_ = 0, C_ = 0;
    std::vector<double> value_;
    std::vector<int> band_;
    std::vector<int> col_index_;
    std::vector<std::array<double, 4>> col_weight_;
    std::vector<double> row_mix_;
    std::vector<std::uint32_t> h_offset_, v_offset_;
    std::vector<std::uint8_t> h_visited_, v_visited_;
};

} // namespace

Terrain::Terrain(const GeneratorOptions& o)
{
    check_options(o);
    const double width = o.cols * o.pixel_size;
    const double height = o.rows * o.pixel_size;
    // Features are sized on the longer side, but never on less than world_pixels pixels: a
    // small raster is a window on a larger terrain, so its slopes stay those of a big one.
    const double size = std::max({width, height, world_pixels * o.pixel_size});
    cell_ = size / control_cells;
    origin_x_ = o.x0 - 2.0 * cell_;
    origin_y_ = o.y0 - 2.0 * cell_;
    control_cols_ = static_cast<int>(std::ceil(width / cell_)) + 6;
    control_rows_ = static_cast<int>(std::ceil(height / cell_)) + 6;
    const auto ccols = static_cast<std::size_t>(control_cols_);
    control_.assign(ccols * static_cast<std::size_t>(control_rows_), base_altitude);

    // Map coordinates of control point i, j.
    const auto cx = [&](int i) { return origin_x_ + i * cell_; };
    const auto cy = [&](int j) { return origin_y_ + j * cell_; };
    // Adds f(x, y) to the control points within `reach` of the box [x0, x1] x [y0, y1]. The
    // features are drawn first and added afterwards, by bands of control rows in parallel;
    // every control value still sums its features in the order they were drawn.
    std::vector<std::function<void(int, int)>> features;
    const auto splat = [&](double x0, double y0, double x1, double y1, double reach, auto f) {
        const int i0 = std::max(0, static_cast<int>(std::floor((x0 - reach - origin_x_) / cell_)));
        const int i1 = std::min(control_cols_ - 1,
                                static_cast<int>(std::ceil((x1 + reach - origin_x_) / cell_)));
        const int j0 = std::max(0, static_cast<int>(std::floor((y0 - reach - origin_y_) / cell_)));
        const int j1 = std::min(control_rows_ - 1,
                                static_cast<int>(std::ceil((y1 + reach - origin_y_) / cell_)));
        features.emplace_back([=, this](int band_begin, int band_end) {
            for (int j = std::max(j0, band_begin); j <= std::min(j1, band_end - 1); ++j) {
                double* row = control_.data() + static_cast<std::size_t>(j) * ccols;
                for (int i = i0; i <= i1; ++i) {
                    row[i] += f(cx(i), cy(j));
                }
            }
        });
    };

    // Hills and valleys at three scales (radii as parts of the longer side), then ridges.
    Random random(o.seed * 0x2545F4914F6CDD1DULL + 17);
    struct Scale {
        int count;
        double min_radius, max_radius, min_amplitude, max_amplitude, valley_share;
    };
    static constexpr std::array<Scale, 3> scales = {{{18, 0.06, 0.20, 200.0, 800.0, 0.35},
                                                     {150, 0.010, 0.040, 40.0, 250.0, 0.3},
                                                     {1500, 0.002, 0.008, 10.0, 60.0, 0.4}}};
    for (const Scale& sc : scales) {
        for (int n = 0; n < sc.count; ++n) {
            const double bx = o.x0 + random.uniform(-0.1, 1.1) * width;
            const double by = o.y0 + random.uniform(-0.1, 1.1) * height;
            const double r = random.uniform(sc.min_radius, sc.max_radius) * size;
            const double sign = random.uniform(0.0, 1.0) < sc.valley_share ? -1.0 : 1.0;
            const double amplitude = sign * random.uniform(sc.min_amplitude, sc.max_amplitude);
            const double inv_r2 = 1.0 / (r * r);
            splat(bx, by, bx, by, 3.5 * r, [=](double x, double y) {
                const double dx = x - bx;
                const double dy = y - by;
                return amplitude * std::exp(-(dx * dx + dy * dy) * inv_r2);
            });
        }
    }
    for (int n = 0; n < 8; ++n) {
        Ridge ridge{};
        ridge.ax = o.x0 + random.uniform(0.0, 1.0) * width;
        ridge.ay = o.y0 + random.uniform(0.0, 1.0) * height;
        const double angle = random.uniform(0.0, 2.0 * std::numbers::pi);
        const double length = random.uniform(0.15, 0.5) * size;
        ridge.bx = ridge.ax + length * std::cos(angle);
        ridge.by = ridge.ay + length * std::sin(angle);
        ridge.width = random.uniform(0.005, 0.03) * size;
        ridge.amplitude = random.uniform(150.0, 600.0);
        const double inv_w2 = 1.0 / (ridge.width * ridge.width);
        splat(std::min(ridge.ax, ridge.bx), std::min(ridge.ay, ridge.by),
              std::max(ridge.ax, ridge.bx), std::max(ridge.ay, ridge.by), 3.5 * ridge.width,
              [=](double x, double y) {
                  return ridge.amplitude * std::exp(-segment_distance2(ridge, x, y) * inv_w2);
              });
    }
    // Low waves over the whole area, and the noise.
    for (int n = 0; n < 3; ++n) {
        const double angle = random.uniform(0.0, 2.0 * std::numbers::pi);
        const double k = 2.0 * std::numbers::pi / (random.uniform(0.15, 0.6) * size);
        const double kx = k * std::cos(angle);
        const double ky = k * std::sin(angle);
        const double phase = random.uniform(0.0, 2.0 * std::numbers::pi);
        const double amplitude = random.uniform(30.0, 120.0);
        splat(o.x0, o.y0, o.x0, o.y0, 2.0 * size, [=](double x, double y) {
            return amplitude * std::sin(kx * (x - o.x0) + ky * (y - o.y0) + phase);
        });
    }
    {
        const int bands = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 8U));
        const int band_rows = (control_rows_ + bands - 1) / bands;
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(bands));
        for (int b = 0; b < bands; ++b) {
            workers.emplace_back([&, b] {
                for (const auto& add_feature : features) {
                    add_feature(b * band_rows, std::min(control_rows_, (b + 1) * band_rows));
                }
            });
        }
    }
    for (double& h : control_) {
        h += random.uniform(-noise_amplitude, noise_amplitude);
    }
    const auto [low, high] = std::minmax_element(control_.begin(), control_.end());
    lowest_ = *low;
    highest_ = *high;
}

double Terrain::height(double x, double y) const
{
    const double u = control_x(x);
    const double v = control_y(y);
    const double iu = std::floor(u);
    const double iv = std::floor(v);
    const auto wu = bspline_weights(u - iu);
    const auto wv = bspline_weights(v - iv);
    const int col_first = static_cast<int>(iu) - 1;
    const int row_first = static_cast<int>(iv) - 1;
    const auto col0 = static_cast<std::size_t>(col_first);
    const auto row0 = static_cast<std::size_t>(row_first);
    const auto ccols = static_cast<std::size_t>(control_cols_);
    double h = 0.0;
    for (std::size_t a = 0; a < 4; ++a) {
        double s = 0.0;
        for (std::size_t b = 0; b < 4; ++b) {
            s += wv[b] * control_[(row0 + b) * ccols + col0 + a];
        }
        h += wu[a] * s;
    }
    return h;
}

FileSink::FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path)
{
    if (file_ == nullptr) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
}

FileSink::~FileSink()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void FileSink::write(const char* data, std::size_t size)
{
    if (file_ != nullptr && std::fwrite(data, 1, size, file_) != size) {
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    }
}

void FileSink::close()
{
    std::FILE* f = std::exchange(file_, nullptr);
    if (f != nullptr && std::fclose(f) != 0) {
        throw std::runtime_error("cannot close " + path_ + ": " + std::strerror(errno));
    }
}

namespace {

void add(GeneratorStats& total, const GeneratorStats& part)
{
    total.bytes += part.bytes;
    total.records += part.records;
    total.polylines += part.polylines;
    total.closed += part.closed;
    total.vertices += part.vertices;
    total.duplicates += part.duplicates;
}

} // namespace

// Tiles are traced by a few workers, each into its own text, and written strictly in tile
// order, so the file does not depend on the number of threads. A worker runs at most `window`
// tiles ahead of the writer, which bounds the memory.
GeneratorStats generate_contours(const GeneratorOptions& options, ByteSink& sink)
{
    const Terrain terrain(options);
    const Lattice lattice = make_lattice(options);
    GeneratorStats stats;
    stats.lattice_cols = lattice.ncols;
    stats.lattice_rows = lattice.nrows;
    // A level k is crossed where some altitude is below k * step and another at or above it.
    stats.lowest_level =
        (static_cast<int>(std::floor(terrain.lowest() / options.step)) + 1) * options.step;
    stats.highest_level =
        static_cast<int>(std::floor(terrain.highest() / options.step)) * options.step;
    {
        RecordWriter out(sink, stats);
        out.point('0', lattice.x0, lattice.y0);
        out.point('0', lattice.x_end, lattice.y_top);
        out.two_integers('0', stats.lowest_level, stats.highest_level);
        out.flush();
    }

    const std::int64_t tile = options.tile;
    const std::int64_t tiles_across = (lattice.ncols + tile - 1) / tile;
    const std::int64_t tiles = tiles_across * ((lattice.nrows + tile - 1) / tile);
    const int hardware = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    const auto threads = static_cast<int>(std::min<std::int64_t>(
        options.threads > 0 ? options.threads : std::min(hardware, 8), tiles));
    const std::int64_t window = 2 * static_cast<std::int64_t>(threads);

    struct Slot {
        std::string text;
        GeneratorStats stats;
        bool ready = false;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(window));
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t next_tile = 0;
    std::int64_t written = 0;
    bool failed = false;
    std::exception_ptr error;

    const auto work = [&] {
        TileTracer tracer(terrain, lattice, options.step, options.duplicate_rate);
        std::size_t expected_size = 0;
        for (;;) {
            std::int64_t t = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return failed || next_tile >= tiles || next_tile < written + window;
                });
                if (failed || next_tile >= tiles) {
                    return;
                }
                t = next_tile++;
            }
            try {
                // Each tile's text is gathered in memory: a small buffer, since the writer
                // is made anew for every tile, and room for about what the last tile took.
                StringSink text;
                text.text.reserve(expected_size + expected_size / 4);
                GeneratorStats part;
                {
                    RecordWriter out(text, part, std::size_t{1} << 16);
                    Random random(Random(options.seed ^
                                         (static_cast<std::uint64_t>(t) * 0xD1B54A32D192ED03ULL))
                                      .next());
                    const std::int64_t r0 = t / tiles_across * tile;
                    const std::int64_t c0 = t % tiles_across * tile;
                    tracer.trace(r0, c0, static_cast<int>(std::min(tile, lattice.nrows - r0)),
                                 static_cast<int>(std::min(tile, lattice.ncols - c0)), out, part,
                                 random);
                    out.flush();
                }
                expected_size = text.text.size();
                const std::scoped_lock lock(mutex);
                Slot& slot = slots[static_cast<std::size_t>(t % window)];
                slot.text = std::move(text.text);
                slot.stats = part;
                slot.ready = true;
                changed.notify_all();
            } catch (...) {
                const std::scoped_lock lock(mutex);
                failed = true;
                error = std::current_exception();
                changed.notify_all();
                return;
            }
        }
    };

    {
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back(work);
        }
        try {
            for (std::int64_t t = 0; t < tiles; ++t) {
                Slot& slot = slots[static_cast<std::size_t>(t % window)];
                std::string text;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return failed || slot.ready; });
                    if (failed) {
                        break;
                    }
                    text = std::move(slot.text);
                    add(stats, slot.stats);
                    slot.ready = false;
                }
                sink.write(text.data(), text.size());
                const std::scoped_lock lock(mutex);
                written = t + 1;
                changed.notify_all();
            }
        } catch (...) {
            const std::scoped_lock lock(mutex);
            failed = true;
            error = std::current_exception();
            changed.notify_all();
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return stats;
}

double spacing_for_size(const GeneratorOptions& options, double megabytes)
{
    // The vertex count grows as one over the spacing; the polylines and the header add a part
    // that hardly depends on it. Two coarse runs fit bytes = a / spacing + b.
    const double size = std::max(options.cols, options.rows) * options.pixel_size;
    GeneratorOptions probe = options;
    probe.spacing = size / 1200.0;
    CountingSink nowhere;
    const auto coarse = static_cast<double>(generate_contours(probe, nowhere).bytes);
    const double s1 = probe.spacing;
    probe.spacing = size / 2400.0;
    const auto fine = static_cast<double>(generate_contours(probe, nowhere).bytes);
    const double s2 = probe.spacing;
    const double a = (fine - coarse) / (1.0 / s2 - 1.0 / s1);
    const double b = fine - a / s2;
    const double target = megabytes * 1e6;
    if (a > 0.0 && target > b) {
        return a / (target - b);
    }
    return s2 * fine / target;
}

TileBorders tile_borders(const GeneratorOptions& options)
{
    const Lattice lattice = make_lattice(options);
    TileBorders borders;
    for (std::int64_t c = 0; c < lattice.ncols; c += options.tile) {
        borders.xs.push_back(lattice.x(c));
    }
    borders.xs.push_back(lattice.x(lattice.ncols));
    for (std::int64_t r = 0; r < lattice.nrows; r += options.tile) {
        borders.ys.push_back(lattice.y(r));
    }
    borders.ys.push_back(lattice.y(lattice.nrows));
    return borders;
}

} // namespace isoline
