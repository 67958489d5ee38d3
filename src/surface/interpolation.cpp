// The surface over the crossed cells: a thin plate through them, from coarse to fine, then held
// within the altitudes of the lines around each area.
#include "surface/interpolation.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>

namespace isoline {

namespace {

// Sweeps of the membrane on the coarsest grid; of the plate on each coarser grid after it; of the
// membrane on the finest, from the plate carried onto it; then of the plate on the finest:
// measured on real contours (bench/surface_bench.py). The plate on the coarse grids hands the
// finest one a first surface already near the plate's own, which its few sweeps could not reach
// from the membrane's; a few sweeps of the membrane on the finest grid keep a plane and a cone
// within their bounds (more of them lose accuracy on real contours, none lets the plate sag
// between the lines along the border).
constexpr int coarsest_sweeps = 200;
constexpr int coarse_sweeps = 20;
constexpr int fine_sweeps = 4;
constexpr int plate_sweeps = 30;
// Grids of fewer cells are swept on one thread.
constexpr std::size_t serial_cells = 1U << 16U;

// One grid of the pyramid: its surface and the range each cell is held within (NaN: free).
struct Level {
    CellGrid<float> z;
    const CellGrid<float>* low = nullptr;
    const CellGrid<float>* high = nullptr;
    CellGrid<float> own_low; // a coarse level's ranges, from the level below
    CellGrid<float> own_high;
};

// The ranges of a grid half as fine: each cell the range of the four it covers.
void coarsen(const Level& fine, Level& coarse)
{
    const std::int32_t rows = (fine.z.rows + 1) / 2;
    const std::int32_t cols = (fine.z.cols + 1) / 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    coarse.own_low = CellGrid<float>(rows, cols, nan);
    coarse.own_high = CellGrid<float>(rows, cols, nan);
    for (std::int32_t i = 0; i < fine.z.rows; ++i) {
        for (std::int32_t j = 0; j < fine.z.cols; ++j) {
            const float lo = fine.low->cells[fine.z.at(i, j)];
            if (std::isnan(lo)) {
                continue;
            }
            const float hi = fine.high->cells[fine.z.at(i, j)];
            const std::size_t k = coarse.own_low.at(i / 2, j / 2);
            float& clo = coarse.own_low.cells[k];
            float& chi = coarse.own_high.cells[k];
            clo = std::isnan(clo) ? lo : std::min(clo, lo);
            chi = std::isnan(chi) ? hi : std::max(chi, hi);
        }
    }
    coarse.z = CellGrid<float>(rows, cols, 0.0F);
}

// The value of cell (i, j) that least bends the plate, the other cells as they are, is
// num / den: the sums of squared second differences (along the rows, the columns, and twice the
// cross ones) that lie within the grid, at their least. Near the borders only the differences
// that fit count, so the plate continues its slope beyond the last line.
void border_terms(const CellGrid<float>& g, std::int32_t i, std::int32_t j, double& num,
                  double& den)
{
    const auto z = [&g](std::int32_t r, std::int32_t c) {
        return static_cast<double>(g.cells[g.at(r, c)]);
    };
    num = 0.0;
    den = 0.0;
    // A term w x (a u0 + rest)^2.
    const auto term = [&](double w, double a, double rest) {
        num -= w * a * rest;
        den += w * a * a;
    };
    const std::int32_t nr = g.rows;
    const std::int32_t nc = g.cols;
    // Along the row: the second difference centred on j - 1, j and j + 1.
    if (j >= 2) {
        term(1.0, 1.0, z(i, j - 2) - 2.0 * z(i, j - 1));
    }
    if (j >= 1 && j <= nc - 2) {
        term(1.0, -2.0, z(i, j - 1) + z(i, j + 1));
    }
    if (j <= nc - 3) {
        term(1.0, 1.0, z(i, j + 2) - 2.0 * z(i, j + 1));
    }
    if (i >= 2) {
        term(1.0, 1.0, z(i - 2, j) - 2.0 * z(i - 1, j));
    }
    if (i >= 1 && i <= nr - 2) {
        term(1.0, -2.0, z(i - 1, j) + z(i + 1, j));
    }
    if (i <= nr - 3) {
        term(1.0, 1.0, z(i + 2, j) - 2.0 * z(i + 1, j));
    }
    // The cross differences of the four squares the cell is a corner of.
    for (std::int32_t r = i - 1; r <= i; ++r) {
        for (std::int32_t c = j - 1; c <= j; ++c) {
            if (r < 0 || c < 0 || r > nr - 2 || c > nc - 2) {
                continue;
            }
            const double sign = ((r == i) == (c == j)) ? 1.0 : -1.0;
            double rest = 0.0;
            for (std::int32_t rr = r; rr <= r + 1; ++rr) {
                for (std::int32_t cc = c; cc <= c + 1; ++cc) {
                    if (rr != i || cc != j) {
                        const double s = ((rr == r) == (cc == c)) ? 1.0 : -1.0;
                        rest += s * z(rr, cc);
                    }
                }
            }
            term(2.0, sign, rest);
        }
    }
}

// num and den of cell (i, j) (see border_terms), by the thirteen-cell stencil inside the grid.
inline void plate_terms(const CellGrid<float>& g, std::int32_t i, std::int32_t j, float& num,
                        float& den)
{
    if (i >= 2 && i <= g.rows - 3 && j >= 2 && j <= g.cols - 3) {
        const auto n = static_cast<std::ptrdiff_t>(g.cols);
        const float* const c = g.cells.data() + g.at(i, j);
        const float axial = c[-1] + c[1] + c[-n] + c[n];
        const float diagonal = c[-n - 1] + c[-n + 1] + c[n - 1] + c[n + 1];
        const float far = c[-2] + c[2] + c[-2 * n] + c[2 * n];
        num = 8.0F * axial - 2.0F * diagonal - far;
        den = 20.0F;
        return;
    }
    double dn = 0.0;
    double dd = 0.0;
    border_terms(g, i, j, dn, dd);
    num = static_cast<float>(dn);
    den = static_cast<float>(dd);
}

// The same of the membrane (least slope): the mean of the cell's neighbours.
inline void membrane_terms(const CellGrid<float>& g, std::int32_t i, std::int32_t j, float& num,
                           float& den)
{
    const float* const c = g.cells.data() + g.at(i, j);
    const auto n = static_cast<std::ptrdiff_t>(g.cols);
    if (i > 0 && i < g.rows - 1 && j > 0 && j < g.cols - 1) {
        num = c[-1] + c[1] + c[-n] + c[n];
        den = 4.0F;
        return;
    }
    num = 0.0F;
    den = 0.0F;
    if (j > 0) {
        num += c[-1];
        den += 1.0F;
    }
    if (j < g.cols - 1) {
        num += c[1];
        den += 1.0F;
    }
    if (i > 0) {
        num += c[-n];
        den += 1.0F;
    }
    if (i < g.rows - 1) {
        num += c[n];
        den += 1.0F;
    }
}

struct Plate {
    // Over-relaxed: the plate's sweeps converge slowly, and on a positive definite system any
    // factor below 2 keeps them converging. Started from the coarse grids' plate, 1.8 keeps a
    // plane and a cone within their bounds, 1.9 comes near them (bench/README.md).
    static constexpr float relaxation = 1.8F;
    // Passes over a row, each over the columns of one colour (sweep_rows).
    static constexpr std::int32_t column_colours = 3;
    void operator()(const CellGrid<float>& g, std::int32_t i, std::int32_t j, float& num,
                    float& den) const
    {
        plate_terms(g, i, j, num, den);
    }
};
struct Membrane {
    static constexpr float relaxation = 1.8F;
    static constexpr std::int32_t column_colours = 1;
    void operator()(const CellGrid<float>& g, std::int32_t i, std::int32_t j, float& num,
                    float& den) const
    {
        membrane_terms(g, i, j, num, den);
    }
};

// The ranges cells are held within: NaN where a cell is free.
struct Ranges {
    const float* low;
    const float* high;
    // A cell held at one value, which no sweep changes.
    [[nodiscard]] bool fixed(std::size_t k) const { return low[k] == high[k]; }
    [[nodiscard]] float clamp(std::size_t k, float v) const
    {
        return std::isnan(low[k]) ? v : std::clamp(v, low[k], high[k]);
    }
};

// The same ranges read through a byte a cell, which says whether the cell is free, held at one
// value or within a range: a sweep over the fine grid then reads a byte where it read two floats,
// and the ranges only where there is one.
struct MarkedRanges {
    enum : std::uint8_t { free = 0, one_value = 1, range = 2 };
    const std::uint8_t* state;
    const float* low;
    const float* high;
    [[nodiscard]] bool fixed(std::size_t k) const { return state[k] == one_value; }
    [[nodiscard]] float clamp(std::size_t k, float v) const
    {
        return state[k] == range ? std::clamp(v, low[k], high[k]) : v;
    }
};

// One sweep over the rows of `colour` (i mod 3), each row in place, of the plate's (or the
// membrane's) equations, each value then held within its range: a row reads the two rows on each
// side, which no other row of its colour changes, so the sweep gives the same values in any order
// of the rows and on any number of threads. The plate's row goes from west to east three times,
// over the columns j mod 3 = 0, 1, 2: the cells of one pass read none of each other, so the
// processor works on several at once rather than waiting for each cell's western neighbour.
template <typename Terms, typename Hold>
void sweep_rows(CellGrid<float>& g, const Hold& hold, std::int32_t colour, WorkerPool& pool)
{
    const std::int32_t count = (g.rows - colour + 2) / 3;
    if (count <= 0) {
        return;
    }
    const auto row = [&](std::int32_t i) {
        for (std::int32_t j0 = 0; j0 < Terms::column_colours; ++j0) {
            for (std::int32_t j = j0; j < g.cols; j += Terms::column_colours) {
                const std::size_t k = g.at(i, j);
                if (hold.fixed(k)) {
                    continue;
                }
                float num = 0.0F;
                float den = 0.0F;
                Terms{}(g, i, j, num, den);
                if (den > 0.0F) {
                    const float old = g.cells[k];
                    g.cells[k] = hold.clamp(k, old + Terms::relaxation * (num / den - old));
                }
            }
        }
    };
    // A small grid's sweep costs less than waking the pool: its rows run here, in order.
    if (g.cells.size() < serial_cells) {
        for (std::int32_t k = 0; k < count; ++k) {
            row(colour + 3 * k);
        }
        return;
    }
    const std::int32_t tasks = std::min<std::int32_t>(count, 4 * pool.threads());
    parallel_for(pool, tasks, [&](int t) {
        const std::int32_t from = work_share_start(count, tasks, t);
        const std::int32_t to = work_share_start(count, tasks, t + 1);
        for (std::int32_t k = from; k < to; ++k) {
            row(colour + 3 * k);
        }
    });
}

template <typename Terms = Plate, typename Hold>
void smooth(CellGrid<float>& g, const Hold& hold, int sweeps, WorkerPool& pool)
{
    for (int s = 0; s < sweeps; ++s) {
        for (std::int32_t colour = 0; colour < 3; ++colour) {
            sweep_rows<Terms>(g, hold, colour, pool);
        }
    }
}

// Runs body(i) for every row of `rows`, in work bands on the pool.
template <typename Body> void for_rows(std::int32_t rows, WorkerPool& pool, const Body& body)
{
    const int bands = work_share_count(rows, pool.threads());
    parallel_for(pool, bands, [&](int b) {
        for (std::int32_t i = work_share_start(rows, bands, b);
             i < work_share_start(rows, bands, b + 1); ++i) {
            body(i);
        }
    });
}

// The coarse grid carried onto the grid twice as fine, bilinearly between cell centres:
// put(k, v) for each fine cell.
template <typename Put>
void refine(const CellGrid<float>& c, std::int32_t rows, std::int32_t cols, WorkerPool& pool,
            const Put& put)
{
    const auto position = [](std::int32_t k, std::int32_t count, std::int32_t& k0, std::int32_t& k1,
                             float& t) {
        const float x = std::max(0.0F, static_cast<float>(k) * 0.5F - 0.25F);
        k0 = std::min(static_cast<std::int32_t>(x), count - 1);
        k1 = std::min(k0 + 1, count - 1);
        t = x - static_cast<float>(k0);
    };
    for_rows(rows, pool, [&](std::int32_t i) {
        std::int32_t i0 = 0;
        std::int32_t i1 = 0;
        float ti = 0.0F;
        position(i, c.rows, i0, i1, ti);
        for (std::int32_t j = 0; j < cols; ++j) {
            std::int32_t j0 = 0;
            std::int32_t j1 = 0;
            float tj = 0.0F;
            position(j, c.cols, j0, j1, tj);
            const float top = c.cells[c.at(i0, j0)] * (1.0F - tj) + c.cells[c.at(i0, j1)] * tj;
            const float bottom = c.cells[c.at(i1, j0)] * (1.0F - tj) + c.cells[c.at(i1, j1)] * tj;
            put(static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
                    static_cast<std::size_t>(j),
                top * (1.0F - ti) + bottom * ti);
        }
    });
}

// The coarsest grid starts at the mean of its ranges' middles.
void start_coarsest(Level& level)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < level.z.cells.size(); ++k) {
        const float lo = level.low->cells[k];
        if (!std::isnan(lo)) {
            sum += 0.5 * (static_cast<double>(lo) + static_cast<double>(level.high->cells[k]));
            ++count;
        }
    }
    const auto mean = static_cast<float>(count == 0 ? 0.0 : sum / static_cast<double>(count));
    for (std::size_t k = 0; k < level.z.cells.size(); ++k) {
        const float lo = level.low->cells[k];
        level.z.cells[k] = std::isnan(lo) ? mean : 0.5F * (lo + level.high->cells[k]);
    }
}

// The distinct altitudes of the crossings, in order.
std::vector<float> distinct_altitudes(const Crossings& crossings)
{
    std::vector<float> values;
    for (const CellGrid<float>* g : {&crossings.low, &crossings.high}) {
        float last = std::numeric_limits<float>::quiet_NaN();
        for (const float v : g->cells) {
            if (!std::isnan(v) && v != last) {
                values.push_back(v);
                last = v;
                if (values.size() > 4096) {
                    std::sort(values.begin(), values.end());
                    values.erase(std::unique(values.begin(), values.end()), values.end());
                }
            }
        }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// The step from `a` to the nearest other altitude of `values`; 0 when there is none.
float step_beside(const std::vector<float>& values, float a)
{
    const auto at = std::lower_bound(values.begin(), values.end(), a);
    float step = std::numeric_limits<float>::infinity();
    if (at != values.begin()) {
        step = std::min(step, a - *(at - 1));
    }
    if (at != values.end() && at + 1 != values.end()) {
        step = std::min(step, *(at + 1) - a);
    }
    return std::isinf(step) ? 0.0F : step;
}

// For each cell, its Euclidean distance in cells to the nearest crossed cell (0 on the crossed
// cells; the border is no crossed cell; "far" where no cell is crossed), exactly, in two
// passes that run on the pool: along each row the distance to the nearest crossed cell of the
// row, then down each column the lower envelope of the parabolas those distances give
// (Felzenszwalb and Huttenlocher). Each value is found from its row or column alone, so the
// values do not depend on the thread count.
std::vector<float> line_distance(const Crossings& crossings, WorkerPool& pool)
{
    const std::int32_t nr = crossings.low.rows;
    const std::int32_t nc = crossings.low.cols;
    const auto width = static_cast<std::size_t>(nc);
    constexpr float far = 1e18F;
    std::vector<float> d(crossings.low.cells.size(), far);
    for_rows(nr, pool, [&](std::int32_t i) {
        float* const row = d.data() + static_cast<std::size_t>(i) * width;
        const float* const lo = crossings.low.cells.data() + static_cast<std::size_t>(i) * width;
        float run = far;
        for (std::size_t j = 0; j < width; ++j) {
            run = std::isnan(lo[j]) ? run + 1.0F : 0.0F;
            row[j] = run;
        }
        run = far;
        for (std::size_t j = width; j-- > 0;) {
            run = std::isnan(lo[j]) ? run + 1.0F : 0.0F;
            row[j] = std::min(row[j], run);
        }
    });
    // Columns in blocks of `block`, each block's rows gathered together.
    constexpr std::int32_t block = 16;
    const std::int32_t blocks = (nc + block - 1) / block;
    const auto rows = static_cast<std::size_t>(nr);
    const int tasks = std::min(blocks, 4 * pool.threads());
    parallel_for(pool, tasks, [&](int t) {
        std::vector<double> f(rows);
        std::vector<double> out(rows);
        std::vector<std::size_t> v(rows);
        std::vector<double> z(rows + 1);
        for (std::int32_t b = work_share_start(blocks, tasks, t);
             b < work_share_start(blocks, tasks, t + 1); ++b) {
            const std::int32_t first = b * block;
            const std::int32_t last = std::min(nc, first + block);
            for (std::int32_t j = first; j < last; ++j) {
                const auto col = static_cast<std::size_t>(j);
                for (std::size_t q = 0; q < rows; ++q) {
                    const auto g = static_cast<double>(d[q * width + col]);
                    f[q] = g * g;
                }
                // The lower envelope of the parabolas (q - p)^2 + f[p].
                std::size_t k = 0;
                v[0] = 0;
                z[0] = -std::numeric_limits<double>::infinity();
                z[1] = std::numeric_limits<double>::infinity();
                const auto meet = [&](std::size_t q, std::size_t p) {
                    const auto dq = static_cast<double>(q);
                    const auto dp = static_cast<double>(p);
                    return ((f[q] + dq * dq) - (f[p] + dp * dp)) / (2.0 * dq - 2.0 * dp);
                };
                for (std::size_t q = 1; q < rows; ++q) {
                    double s = meet(q, v[k]);
                    while (s <= z[k]) {
                        --k;
                        s = meet(q, v[k]);
                    }
                    ++k;
                    v[k] = q;
                    z[k] = s;
                    z[k + 1] = std::numeric_limits<double>::infinity();
                }
                k = 0;
                for (std::size_t q = 0; q < rows; ++q) {
                    while (z[k + 1] < static_cast<double>(q)) {
                        ++k;
                    }
                    const double dq = static_cast<double>(q) - static_cast<double>(v[k]);
                    out[q] = dq * dq + f[v[k]];
                }
                for (std::size_t q = 0; q < rows; ++q) {
                    d[q * width + col] = static_cast<float>(std::sqrt(out[q]));
                }
            }
        }
    });
    return d;
}

// The areas of free cells, four-connected, each held within the altitudes of the crossed cells
// around it: between them where there are two or more; within one step of the one altitude
// where it alone bounds the area, the plate's shape scaled down rather than cut, so that a top
// is never flat.
void hold_areas(const Crossings& crossings, CellGrid<float>& z, WorkerPool& pool)
{
    const std::int32_t nr = z.rows;
    const std::int32_t nc = z.cols;
    const std::vector<float>& lo = crossings.low.cells;
    const std::vector<float>& hi = crossings.high.cells;
    // Union-find over the free cells, row by row: a cell joins its western and northern ones.
    std::vector<std::uint32_t> parent(z.cells.size());
    const auto find = [&parent](std::uint32_t k) {
        while (parent[k] != k) {
            parent[k] = parent[parent[k]];
            k = parent[k];
        }
        return k;
    };
    const auto join = [&](std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) {
            parent[std::max(a, b)] = std::min(a, b);
        }
    };
    for (std::int32_t i = 0; i < nr; ++i) {
        for (std::int32_t j = 0; j < nc; ++j) {
            const auto k = static_cast<std::uint32_t>(z.at(i, j));
            parent[k] = k;
            if (!std::isnan(lo[k])) {
                continue;
            }
            if (j > 0 && std::isnan(lo[k - 1])) {
                join(k, k - 1);
            }
            if (i > 0 && std::isnan(lo[k - static_cast<std::uint32_t>(nc)])) {
                join(k, k - static_cast<std::uint32_t>(nc));
            }
        }
    }
    // Each root, the lowest index of its area, comes before the area's other cells: numbered in
    // index order, every cell then holds its area's number, marked by the top bit.
    constexpr std::uint32_t mark = 0x80000000U;
    constexpr std::uint32_t no_area = 0xFFFFFFFFU;
    std::uint32_t areas = 0;
    for (std::size_t k = 0; k < parent.size(); ++k) {
        if (!std::isnan(lo[k])) {
            parent[k] = no_area;
        } else if (parent[k] == k) {
            parent[k] = mark | areas++;
        } else {
            parent[k] = parent[parent[k]]; // labelled already: parent[k] < k
        }
    }
    const auto area_of = [&parent](std::size_t k) { return parent[k] & ~mark; };
    // Each area's lowest and highest altitude around it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> area_low(areas, nan);
    std::vector<float> area_high(areas, nan);
    for (std::int32_t i = 0; i < nr; ++i) {
        for (std::int32_t j = 0; j < nc; ++j) {
            const std::size_t k = z.at(i, j);
            if (parent[k] == no_area) {
                continue;
            }
            const std::uint32_t a = area_of(k);
            const auto take = [&](std::size_t n) {
                if (std::isnan(lo[n])) {
                    return;
                }
                float& l = area_low[a];
                float& h = area_high[a];
                l = std::isnan(l) ? lo[n] : std::min(l, lo[n]);
                h = std::isnan(h) ? hi[n] : std::max(h, hi[n]);
            };
            const auto width = static_cast<std::size_t>(nc);
            if (j > 0) {
                take(k - 1);
            }
            if (j < nc - 1) {
                take(k + 1);
            }
            if (i > 0) {
                take(k - width);
            }
            if (i < nr - 1) {
                take(k + width);
            }
        }
    }
    // An area that one altitude bounds leans the way the plate takes it (above for a hill, below
    // for a pit), and rises at least as a dome of half the step to the next altitude, highest
    // where it lies furthest from the crossed cells, at most by the step.
    std::vector<double> lean(areas, 0.0);
    for (std::size_t k = 0; k < z.cells.size(); ++k) {
        if (parent[k] != no_area && area_low[area_of(k)] == area_high[area_of(k)]) {
            lean[area_of(k)] += static_cast<double>(z.cells[k] - area_low[area_of(k)]);
        }
    }
    const std::vector<float> distance = line_distance(crossings, pool);
    std::vector<float> farthest(areas, 0.0F);
    for (std::size_t k = 0; k < z.cells.size(); ++k) {
        if (parent[k] != no_area) {
            farthest[area_of(k)] = std::max(farthest[area_of(k)], distance[k]);
        }
    }
    const std::vector<float> values = distinct_altitudes(crossings);
    // Each cell from its own area's figures alone: the rows on the pool.
    for_rows(nr, pool, [&](std::int32_t i) {
        for (std::size_t k = z.at(i, 0); k < z.at(i, 0) + static_cast<std::size_t>(nc); ++k) {
            if (parent[k] == no_area) {
                continue;
            }
            const std::uint32_t a = area_of(k);
            float& v = z.cells[k];
            if (std::isnan(area_low[a])) {
                continue;
            }
            if (area_low[a] != area_high[a]) {
                v = std::clamp(v, area_low[a], area_high[a]);
                continue;
            }
            const float base = area_low[a];
            const float step = step_beside(values, base);
            if (lean[a] == 0.0 || step == 0.0F) {
                continue; // lines of one altitude: no slope to follow
            }
            const float sign = lean[a] > 0.0 ? 1.0F : -1.0F;
            const float t = 1.0F - distance[k] / std::max(farthest[a], 1.0F);
            const float dome = 0.5F * step * (1.0F - t * t);
            v = base + sign * std::max(std::min(sign * (v - base), step), dome);
        }
    });
}

} // namespace

CellGrid<float> interpolate_surface(const Crossings& crossings, WorkerPool& pool)
{
    // A first surface from coarse to fine: each grid's cells held within the range of the
    // crossed cells they cover, smoothed (the coarsest as a membrane, the others as a plate), and
    // carried onto the next finer one.
    std::deque<Level> levels(1); // a deque, so that each level's ranges stay where they are
    levels[0].low = &crossings.low;
    levels[0].high = &crossings.high;
    levels[0].z = CellGrid<float>(crossings.low.rows, crossings.low.cols, 0.0F);
    while (std::max(levels.back().z.rows, levels.back().z.cols) > 24) {
        Level coarse;
        coarsen(levels.back(), coarse);
        levels.push_back(std::move(coarse));
        levels.back().low = &levels.back().own_low;
        levels.back().high = &levels.back().own_high;
    }
    const auto hold_of = [](const Level& level) {
        return Ranges{level.low->cells.data(), level.high->cells.data()};
    };
    std::vector<std::uint8_t> state(crossings.low.cells.size());
    for_rows(crossings.low.rows, pool, [&](std::int32_t i) {
        for (std::size_t k = crossings.low.at(i, 0); k < crossings.low.at(i + 1, 0); ++k) {
            const float lo = crossings.low.cells[k];
            const float hi = crossings.high.cells[k];
            state[k] = std::isnan(lo) ? MarkedRanges::free
                       : lo == hi     ? MarkedRanges::one_value
                                      : MarkedRanges::range;
        }
    });
    const MarkedRanges finest{state.data(), crossings.low.cells.data(),
                              crossings.high.cells.data()};
    start_coarsest(levels.back());
    smooth<Membrane>(levels.back().z, hold_of(levels.back()), coarsest_sweeps, pool);
    for (std::size_t l = levels.size() - 1; l > 0; --l) {
        Level& fine = levels[l - 1];
        const auto hold = hold_of(fine);
        refine(levels[l].z, fine.z.rows, fine.z.cols, pool,
               [&](std::size_t k, float v) { fine.z.cells[k] = hold.clamp(k, v); });
        levels[l].z = CellGrid<float>();
        if (l == 1) {
            smooth<Membrane>(fine.z, finest, fine_sweeps, pool);
        } else {
            smooth<Plate>(fine.z, hold, coarse_sweeps, pool);
        }
    }
    CellGrid<float> z = std::move(levels[0].z);
    levels.clear();

    // Then the plate on the fine grid: the membrane bends at each line, the plate does not.
    smooth<Plate>(z, finest, plate_sweeps, pool);
    state = {};
    hold_areas(crossings, z, pool);
    return z;
}

} // namespace isoline
