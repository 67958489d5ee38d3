// The surface over the crossed cells: a thin plate through them, from coarse to fine, then held
// within the altitudes of the lines around each area.
#include "surface/interpolation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <type_traits>

namespace isoline {

StepTimes::StepTimes()
    : on_(std::getenv("ISOLINE_SURFACE_TIMES") != nullptr), last_(std::chrono::steady_clock::now())
{
}

void StepTimes::step(const char* name)
{
    if (!on_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The memory in use and its peak so far, where the system tells them.
    std::string memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:") || line.starts_with("VmRSS:") ||
            line.starts_with("RssAnon:") || line.starts_with("RssFile:")) {
            memory += " " + line;
        }
    }
    std::fprintf(stderr, "surface step %-10s %8.3f s %s\n", name,
                 std::chrono::duration<double>(now - last_).count(), memory.c_str());
    last_ = now;
}

void StepTimes::note(const char* name, std::size_t value) const
{
    if (on_) {
        std::fprintf(stderr, "surface %s %zu\n", name, value);
    }
}

namespace {

// The ranged cell of column j in a row's list, by column.
template <typename List> auto ranged_at(List& list, std::int32_t j)
{
    return std::lower_bound(list.begin(), list.end(), j,
                            [](const RangedCell& c, std::int32_t col) { return c.col < col; });
}

} // namespace

void Crossings::cross(std::int32_t i, std::int32_t j, float altitude)
{
    const std::size_t k = z.at(i, j);
    std::uint8_t& s = state.cells[k];
    float& v = z.cells[k];
    if (s == free) {
        s = one_value;
        v = altitude;
        return;
    }
    std::vector<RangedCell>& list = ranged[static_cast<std::size_t>(i)];
    if (s == one_value) {
        if (altitude != v) {
            s = range;
            list.insert(ranged_at(list, j),
                        RangedCell{j, std::min(v, altitude), std::max(v, altitude)});
            v = std::min(v, altitude);
        }
        return;
    }
    RangedCell& c = *ranged_at(list, j);
    c.low = std::min(c.low, altitude);
    c.high = std::max(c.high, altitude);
}

const RangedCell& Crossings::ranged_cell(std::int32_t i, std::int32_t j) const
{
    return *ranged_at(ranged[static_cast<std::size_t>(i)], j);
}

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
// The value of cell (i, j) that least bends the plate, the other cells as they are, is
// num / den: the sums of squared second differences (along the rows, the columns, and twice the
// cross ones) that lie within the grid, at their least. Near the borders only the differences
// that fit count, so the plate continues its slope beyond the last line.
// z(r, c) gives the value of cell (r, c) of a grid of nr x nc cells.
template <typename Z>
void border_terms(const Z& z, std::int32_t nr, std::int32_t nc, std::int32_t i, std::int32_t j,
                  double& num, double& den)
{
    num = 0.0;
    den = 0.0;
    // A term w x (a u0 + rest)^2.
    const auto term = [&](double w, double a, double rest) {
        num -= w * a * rest;
        den += w * a * a;
    };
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

struct Plate {
    // Over-relaxed: the plate's sweeps converge slowly, and on a positive definite system any
    // factor below 2 keeps them converging. Started from the coarse grids' plate, 1.8 keeps a
    // plane and a cone within their bounds, 1.9 comes near them (bench/README.md).
    static constexpr float relaxation = 1.8F;
    // Passes over a row, each over the columns of one colour (sweep_row); inside the grid the
    // stencil of thirteen cells (plate_row), border_terms near its borders.
    static constexpr std::int32_t column_colours = 3;
};
// The membrane (least slope): each cell the mean of its neighbours (membrane_row).
struct Membrane {
    static constexpr float relaxation = 1.8F;
    // The membrane reads its row's next cells only: two passes, over the even and the odd
    // columns, whose cells do not wait for their western neighbour's new value (faster than one
    // pass, and nearer the DEMs on real contours, bench/README.md).
    static constexpr std::int32_t column_colours = 2;
};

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

// One row's update, in place, by the plate's (or the membrane's) equations, on a grid laid out by
// its column colours (PlaneLayout), each value then held within its range: the row goes from
// west to east once for each colour of its columns (j mod 3 for the plate, j mod 2 for the
// membrane), whose cells read none of each other, so that the processor works on several at once
// rather than waiting for each cell's western neighbour. A row reads a byte a cell for its state,
// and the ranges only where there is one.
void plate_row(Crossings& level, std::int32_t i);
void membrane_row(Crossings& level, std::int32_t i);

template <typename Terms> void sweep_row(Crossings& level, std::int32_t i)
{
    if constexpr (std::is_same_v<Terms, Plate>) {
        plate_row(level, i);
    } else {
        membrane_row(level, i);
    }
}

// The plate's sweeps work on rows laid out by the colours of their columns: the columns
// j mod 3 = 0 first, then 1, then 2, so that a pass over one colour reads each of its neighbours,
// on this row and the others, from a run of consecutive cells, which the compiler turns into
// vector code.
// (The membrane's the same by its two colours, j mod 2.)
struct PlaneLayout {
    std::int32_t colours = 3;
    std::array<std::int32_t, 3> start{}; // of each colour's cells in the row
    PlaneLayout(std::int32_t cols, std::int32_t k) : colours(k)
    {
        for (std::int32_t c = 1; c < k; ++c) {
            start[static_cast<std::size_t>(c)] =
                start[static_cast<std::size_t>(c) - 1] + (cols - (c - 1) + k - 1) / k;
        }
    }
    [[nodiscard]] std::int32_t at(std::int32_t j) const
    {
        return start[static_cast<std::size_t>(j % colours)] + j / colours;
    }
};

// A row's passes over its column colours, as plate_row and membrane_row make them: for each colour
// j0, whose cells m = colours t + j0 read none of each other, the cells whose stencil reaches
// `reach` cells or more beyond the grid's borders by `edge(j)`, the others (those of t from t0 to
// t1 - 1) by `inner(j0, t0, t1)` in one loop without a branch; then the ranged cells of the colour
// held within their ranges (holding them after the pass is holding them as they go).
template <typename Edge, typename Inner>
void colour_passes(Crossings& level, std::int32_t i, const PlaneLayout& layout, std::int32_t reach,
                   const Edge& edge, const Inner& inner)
{
    const std::int32_t rows = level.z.rows;
    const std::int32_t cols = level.z.cols;
    const std::int32_t k = layout.colours;
    float* const c = level.z.cells.data() + level.z.at(i, 0);
    const bool inner_row = i >= reach && i <= rows - 1 - reach;
    for (std::int32_t j0 = 0; j0 < k; ++j0) {
        const std::int32_t t0 = std::max(0, (reach - j0 + k - 1) / k);
        const std::int32_t last = cols - 1 - reach - j0;
        const std::int32_t t1 = inner_row && last >= 0 ? last / k + 1 : t0;
        for (std::int32_t j = j0; j < cols; j += k) {
            if (j / k < t0 || j / k >= t1) {
                edge(j);
            }
        }
        if (t1 > t0) {
            inner(j0, t0, t1);
        }
        for (const RangedCell& r : level.ranged[static_cast<std::size_t>(i)]) {
            if (r.col % k == j0) {
                float& v = c[layout.at(r.col)];
                v = std::clamp(v, r.low, r.high);
            }
        }
    }
}

// The cells mid[0 .. count - 1] given update(t, old), those held at one altitude (held_at[t])
// keeping theirs, chosen by a mask. In chunks through a buffer on the stack, which no row can
// overlap: the compiler then needs no check of the rows read against the cells written.
template <typename Update>
void update_unheld(float* mid, const std::uint8_t* held_at, std::size_t count, const Update& update)
{
    constexpr std::size_t chunk = 256;
    std::array<float, chunk> out{};
    for (std::size_t from = 0; from < count; from += chunk) {
        const std::size_t to = std::min(count, from + chunk);
        for (std::size_t t = from; t < to; ++t) {
            const float old = mid[t];
            const float v = update(t, old);
            const std::uint32_t held =
                0U - static_cast<std::uint32_t>(held_at[t] == Crossings::one_value);
            out[t - from] = std::bit_cast<float>((std::bit_cast<std::uint32_t>(old) & held) |
                                                 (std::bit_cast<std::uint32_t>(v) & ~held));
        }
        std::copy_n(out.data(), to - from, mid + from);
    }
}

// Each row of the level laid out by its `colours` column colours (`to_planes`) or back, the
// bands of rows on the pool, each with its own spare row.
void lay_out(Crossings& level, std::int32_t colours, bool to_planes, WorkerPool& pool)
{
    const PlaneLayout layout(level.cols(), colours);
    const std::int32_t cols = level.cols();
    const auto width = static_cast<std::size_t>(cols);
    const auto move = [&](auto* row, auto* spare) {
        for (std::int32_t p = 0; p < colours; ++p) {
            auto* const plane = spare + layout.start[static_cast<std::size_t>(p)];
            std::int32_t t = 0;
            if (to_planes) {
                for (std::int32_t j = p; j < cols; j += colours) {
                    plane[t++] = row[j];
                }
            } else {
                for (std::int32_t j = p; j < cols; j += colours) {
                    spare[j] = row[layout.start[static_cast<std::size_t>(p)] + t++];
                }
            }
        }
        std::copy_n(spare, width, row);
    };
    const std::int32_t rows = level.rows();
    const int bands = work_share_count(rows, pool.threads());
    parallel_for(pool, bands, [&](int b) {
        std::vector<float> values(width);
        std::vector<std::uint8_t> states(width);
        for (std::int32_t i = work_share_start(rows, bands, b);
             i < work_share_start(rows, bands, b + 1); ++i) {
            move(level.z.cells.data() + level.z.at(i, 0), values.data());
            move(level.state.cells.data() + level.z.at(i, 0), states.data());
        }
    });
}

// The plate's update of row i of a level laid out by column colours, as sweep_row does it: three
// passes, one a colour. The cells two or more from the borders by the thirteen-cell stencil in a
// loop without a branch (old x (1 - w) + num x w / 20; a cell of one altitude keeps its value,
// chosen by a mask), the others by the terms that fit in the grid; then the ranged cells of the
// pass held within their ranges (the cells of one pass read none of each other, so that holding
// them after the pass is holding them as they go).
void plate_row(Crossings& level, std::int32_t i)
{
    CellGrid<float>& g = level.z;
    const std::int32_t rows = g.rows;
    const std::int32_t cols = g.cols;
    const PlaneLayout layout(cols, 3);
    const auto n = static_cast<std::ptrdiff_t>(cols);
    float* const c = g.cells.data() + g.at(i, 0);
    const std::uint8_t* const state = level.state.cells.data() + g.at(i, 0);
    const auto value = [&](std::int32_t r, std::int32_t col) {
        return static_cast<double>(g.cells[g.at(r, 0) + static_cast<std::size_t>(layout.at(col))]);
    };
    const auto edge = [&](std::int32_t j) {
        const auto k = static_cast<std::size_t>(layout.at(j));
        if (state[k] == Crossings::one_value) {
            return;
        }
        double num = 0.0;
        double den = 0.0;
        border_terms(value, rows, cols, i, j, num, den);
        if (den > 0.0) {
            c[k] = c[k] +
                   Plate::relaxation * (static_cast<float>(num) / static_cast<float>(den) - c[k]);
        }
    };
    constexpr float keep = 1.0F - Plate::relaxation;
    constexpr float take = Plate::relaxation / 20.0F;
    colour_passes(
        level, i, layout, 2, edge, [&](std::int32_t j0, std::int32_t t0, std::int32_t t1) {
            const auto& s = layout.start;
            // Where the cells m - 2 .. m + 2 of the pass's cell t lie in a row: at [t] from these.
            const std::ptrdiff_t centre = s[static_cast<std::size_t>(j0)];
            const std::ptrdiff_t west1 = j0 >= 1 ? s[static_cast<std::size_t>(j0) - 1] : s[2] - 1;
            const std::ptrdiff_t east1 = j0 <= 1 ? s[static_cast<std::size_t>(j0) + 1] : s[0] + 1;
            const std::ptrdiff_t west2 = j0 == 2 ? s[0] : (j0 == 1 ? s[2] - 1 : s[1] - 1);
            const std::ptrdiff_t east2 = j0 == 0 ? s[2] : (j0 == 1 ? s[0] + 1 : s[1] + 1);
            const std::ptrdiff_t at0 = t0;
            float* const mid = c + centre + at0;
            const float* const w1 = c + west1 + at0;
            const float* const e1 = c + east1 + at0;
            const float* const w2 = c + west2 + at0;
            const float* const e2 = c + east2 + at0;
            const float* const n1 = c - n + centre + at0;
            const float* const n1w = c - n + west1 + at0;
            const float* const n1e = c - n + east1 + at0;
            const float* const s1 = c + n + centre + at0;
            const float* const s1w = c + n + west1 + at0;
            const float* const s1e = c + n + east1 + at0;
            const float* const n2 = c - 2 * n + centre + at0;
            const float* const s2 = c + 2 * n + centre + at0;
            update_unheld(mid, state + centre + at0, static_cast<std::size_t>(t1 - t0),
                          [&](std::size_t t, float old) {
                              const float axial = (w1[t] + e1[t]) + (n1[t] + s1[t]);
                              const float diagonal = (n1w[t] + n1e[t]) + (s1w[t] + s1e[t]);
                              const float far = (w2[t] + e2[t]) + (n2[t] + s2[t]);
                              const float num = 8.0F * axial - 2.0F * diagonal - far;
                              return keep * old + take * num;
                          });
        });
}

// The membrane's update of row i of a level laid out by its two column colours, as sweep_row does
// it: the even columns, then the odd ones; the inner cells in a loop without a branch, as the
// plate's are (plate_row).
void membrane_row(Crossings& level, std::int32_t i)
{
    CellGrid<float>& g = level.z;
    const std::int32_t rows = g.rows;
    const std::int32_t cols = g.cols;
    const PlaneLayout layout(cols, 2);
    const auto n = static_cast<std::ptrdiff_t>(cols);
    float* const c = g.cells.data() + g.at(i, 0);
    const std::uint8_t* const state = level.state.cells.data() + g.at(i, 0);
    const auto value = [&](std::int32_t r, std::int32_t col) {
        return g.cells[g.at(r, 0) + static_cast<std::size_t>(layout.at(col))];
    };
    const auto edge = [&](std::int32_t j) {
        const auto k = static_cast<std::size_t>(layout.at(j));
        if (state[k] == Crossings::one_value) {
            return;
        }
        float num = 0.0F;
        float den = 0.0F;
        if (j > 0) {
            num += value(i, j - 1);
            den += 1.0F;
        }
        if (j < cols - 1) {
            num += value(i, j + 1);
            den += 1.0F;
        }
        if (i > 0) {
            num += value(i - 1, j);
            den += 1.0F;
        }
        if (i < rows - 1) {
            num += value(i + 1, j);
            den += 1.0F;
        }
        if (den > 0.0F) {
            c[k] = c[k] + Membrane::relaxation * (num / den - c[k]);
        }
    };
    colour_passes(level, i, layout, 1, edge,
                  [&](std::int32_t j0, std::int32_t t0, std::int32_t t1) {
                      const auto& s = layout.start;
                      const std::ptrdiff_t at0 = t0;
                      const std::ptrdiff_t centre = s[static_cast<std::size_t>(j0)] + at0;
                      const std::ptrdiff_t west = (j0 == 1 ? s[0] : s[1] - 1) + at0;
                      const std::ptrdiff_t east = (j0 == 0 ? s[1] : s[0] + 1) + at0;
                      float* const mid = c + centre;
                      const float* const w = c + west;
                      const float* const e = c + east;
                      const float* const north = c - n + centre;
                      const float* const south = c + n + centre;
                      update_unheld(mid, state + centre, static_cast<std::size_t>(t1 - t0),
                                    [&](std::size_t t, float old) {
                                        const float num = w[t] + e[t] + north[t] + south[t];
                                        return old + Membrane::relaxation * (num / 4.0F - old);
                                    });
                  });
}

// Rows of the bands a sweep runs on, at least (a band is as long as the rows divide into).
constexpr std::int32_t band_rows = 48;

// The rows from `first` to `last` - 1 swept in the order of the colours of the rows (i mod 3):
// every row of colour 0, then of 1, then of 2, a row reading the two rows on each side, which are
// of the other colours. The rows go in a wave that keeps a few rows in the cache, not in three
// passes over them: a row is swept once the rows of lower colours within two of it are, and
// before any of higher colours within two of it is, which gives the values of the three passes.
template <typename Terms> void sweep_wave(Crossings& level, std::int32_t first, std::int32_t last)
{
    // The first row of each colour, and the next one to sweep.
    std::array<std::int32_t, 3> start{};
    for (std::int32_t c = 0; c < 3; ++c) {
        start[static_cast<std::size_t>(c)] = first + ((c - first % 3) + 3) % 3;
    }
    std::array<std::int32_t, 3> next = start;
    const auto ready = [&](std::int32_t c) {
        const std::int32_t i = next[static_cast<std::size_t>(c)];
        if (i >= last) {
            return false;
        }
        for (std::int32_t o = 0; o < 3; ++o) {
            const std::int32_t n = next[static_cast<std::size_t>(o)];
            const std::int32_t done = n - 3; // the last row of colour o swept
            // Each lower colour swept up to i + 2 (or to its last row); no row of a higher colour
            // swept between i - 2 and i + 2.
            if (o < c && n <= i + 2 && n < last) {
                return false;
            }
            if (o > c && done >= start[static_cast<std::size_t>(o)] && done >= i - 2 &&
                start[static_cast<std::size_t>(o)] <= i + 2) {
                return false;
            }
        }
        return true;
    };
    for (;;) {
        bool moved = false;
        for (std::int32_t c = 2; c >= 0; --c) {
            if (ready(c)) {
                sweep_row<Terms>(level, next[static_cast<std::size_t>(c)]);
                next[static_cast<std::size_t>(c)] += 3;
                moved = true;
            }
        }
        if (!moved) {
            break;
        }
    }
}

// One sweep of the grid. The rows are cut in bands of band_rows or more, by the grid's rows alone:
// first each band's rows three or more from its edges, on the pool (they read only their own
// band's rows, and the rows near its edges do not change), in a wave; then the six rows about each
// band's edge, in the order of their colours, on the pool too (each reads rows no other one
// writes). The values do not depend on the thread count.
template <typename Terms> void sweep(Crossings& level, WorkerPool& pool)
{
    const std::int32_t rows = level.rows();
    const bool serial = level.z.cells.size() < serial_cells;
    if (rows < 2 * band_rows) {
        sweep_wave<Terms>(level, 0, rows);
        return;
    }
    const int bands = static_cast<int>(rows / band_rows);
    const auto each = [&](int count, const std::function<void(int)>& body) {
        if (serial) {
            for (int b = 0; b < count; ++b) {
                body(b);
            }
        } else {
            parallel_for(pool, count, body);
        }
    };
    each(bands, [&](int b) {
        sweep_wave<Terms>(level, work_share_start(rows, bands, b) + 3,
                          work_share_start(rows, bands, b + 1) - 3);
    });
    each(bands + 1, [&](int b) {
        const std::int32_t edge = work_share_start(rows, bands, b);
        const std::int32_t from = std::max(0, edge - 3);
        const std::int32_t to = std::min(rows, edge + 3);
        for (std::int32_t c = 0; c < 3; ++c) {
            for (std::int32_t i = from; i < to; ++i) {
                if (i % 3 == c) {
                    sweep_row<Terms>(level, i);
                }
            }
        }
    });
}

template <typename Terms = Plate> void smooth(Crossings& level, int sweeps, WorkerPool& pool)
{
    lay_out(level, Terms::column_colours, true, pool);
    for (int s = 0; s < sweeps; ++s) {
        sweep<Terms>(level, pool);
    }
    lay_out(level, Terms::column_colours, false, pool);
}

// The lowest and highest altitude of the crossed cell (i, j) at k; `r` walks the row's ranged
// cells, for calls in column order.
inline void bounds_of(const Crossings& c, std::int32_t i, std::int32_t j, std::size_t k,
                      std::size_t& r, float& lo, float& hi)
{
    const std::uint8_t s = c.state.cells[k];
    if (s == Crossings::one_value) {
        lo = c.z.cells[k];
        hi = lo;
        return;
    }
    if (s >= Crossings::coded) {
        lo = c.codes[static_cast<std::size_t>(s - Crossings::coded)];
        hi = lo;
        return;
    }
    const std::vector<RangedCell>& list = c.ranged[static_cast<std::size_t>(i)];
    while (list[r].col < j) {
        ++r;
    }
    lo = list[r].low;
    hi = list[r].high;
}

// The crossings of a grid half as fine: each cell the range of the crossed ones of the four it
// covers. The rows on the pool.
Crossings coarsen(const Crossings& fine, WorkerPool& pool)
{
    Crossings coarse((fine.rows() + 1) / 2, (fine.cols() + 1) / 2, Crossings::Unset{});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for_rows(coarse.rows(), pool, [&](std::int32_t ci) {
        const auto width = static_cast<std::size_t>(coarse.cols());
        std::vector<float> low(width, nan);
        std::vector<float> high(width, nan);
        for (std::int32_t i = 2 * ci; i < std::min(2 * ci + 2, fine.rows()); ++i) {
            std::size_t r = 0;
            for (std::int32_t j = 0; j < fine.cols(); ++j) {
                const std::size_t k = fine.z.at(i, j);
                if (!fine.crossed(k)) {
                    continue;
                }
                float lo = 0.0F;
                float hi = 0.0F;
                bounds_of(fine, i, j, k, r, lo, hi);
                float& clo = low[static_cast<std::size_t>(j / 2)];
                float& chi = high[static_cast<std::size_t>(j / 2)];
                clo = std::isnan(clo) ? lo : std::min(clo, lo);
                chi = std::isnan(chi) ? hi : std::max(chi, hi);
            }
        }
        std::vector<RangedCell>& list = coarse.ranged[static_cast<std::size_t>(ci)];
        for (std::size_t cj = 0; cj < width; ++cj) {
            const std::size_t k = coarse.z.at(ci, static_cast<std::int32_t>(cj));
            if (std::isnan(low[cj])) {
                coarse.z.cells[k] = 0.0F;
                coarse.state.cells[k] = Crossings::free;
                continue;
            }
            coarse.z.cells[k] = low[cj];
            if (low[cj] == high[cj]) {
                coarse.state.cells[k] = Crossings::one_value;
            } else {
                coarse.state.cells[k] = Crossings::range;
                list.push_back(RangedCell{static_cast<std::int32_t>(cj), low[cj], high[cj]});
            }
        }
    });
    return coarse;
}

// The coarse grid carried onto the grid twice as fine, bilinearly between cell centres, each
// fine cell then held within its range (a cell of one altitude keeps it). A fine grid whose
// altitudes are coded gets its values back first, each row on its thread. A large coarse grid is
// carried down in waves of rows from north to south, the coarse rows that no later wave reads
// given back after each: the fine values' pages are first touched as the coarse ones go.
void refine(CellGrid<float>& c, Crossings& fine, WorkerPool& pool)
{
    const bool coded = !fine.codes.empty();
    if (coded) {
        fine.z.cells = Cells<float>(static_cast<std::size_t>(fine.rows()) *
                                    static_cast<std::size_t>(fine.cols()));
    }
    const auto position = [](std::int32_t k, std::int32_t count, std::int32_t& k0, std::int32_t& k1,
                             float& t) {
        const float x = std::max(0.0F, static_cast<float>(k) * 0.5F - 0.25F);
        k0 = std::min(static_cast<std::int32_t>(x), count - 1);
        k1 = std::min(k0 + 1, count - 1);
        t = x - static_cast<float>(k0);
    };
    const auto carry = [&](std::int32_t i) {
        std::int32_t i0 = 0;
        std::int32_t i1 = 0;
        float ti = 0.0F;
        position(i, c.rows, i0, i1, ti);
        std::size_t r = 0;
        for (std::int32_t j = 0; j < fine.cols(); ++j) {
            const std::size_t k = fine.z.at(i, j);
            std::uint8_t& s = fine.state.cells[k];
            if (coded && s >= Crossings::coded) {
                fine.z.cells[k] = fine.codes[static_cast<std::size_t>(s - Crossings::coded)];
                s = Crossings::one_value;
                continue;
            }
            if (s == Crossings::one_value) {
                continue;
            }
            std::int32_t j0 = 0;
            std::int32_t j1 = 0;
            float tj = 0.0F;
            position(j, c.cols, j0, j1, tj);
            const float top = c.cells[c.at(i0, j0)] * (1.0F - tj) + c.cells[c.at(i0, j1)] * tj;
            const float bottom = c.cells[c.at(i1, j0)] * (1.0F - tj) + c.cells[c.at(i1, j1)] * tj;
            float v = top * (1.0F - ti) + bottom * ti;
            if (s == Crossings::range) {
                float lo = 0.0F;
                float hi = 0.0F;
                bounds_of(fine, i, j, k, r, lo, hi);
                v = std::clamp(v, lo, hi);
            }
            fine.z.cells[k] = v;
        }
    };
    const std::int32_t rows = fine.rows();
    const int waves = c.cells.size() * sizeof(float) >= (std::size_t{32} << 20U) ? 16 : 1;
    for (int w = 0; w < waves; ++w) {
        const std::int32_t first = work_share_start(rows, waves, w);
        const std::int32_t count = work_share_start(rows, waves, w + 1) - first;
        const int bands = work_share_count(count, pool.threads());
        parallel_for(pool, bands, [&](int b) {
            for (std::int32_t i = first + work_share_start(count, bands, b);
                 i < first + work_share_start(count, bands, b + 1); ++i) {
                carry(i);
            }
        });
        if (w + 1 < waves) {
            std::int32_t next = 0;
            std::int32_t unused = 0;
            float t = 0.0F;
            position(first + count, c.rows, next, unused, t);
            discard_pages(c.cells.data(), c.at(next, 0) * sizeof(float));
        }
    }
    fine.codes = {};
}

// The coarsest grid starts at the mean of its ranges' middles.
void start_coarsest(Crossings& level)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::int32_t i = 0; i < level.rows(); ++i) {
        std::size_t r = 0;
        for (std::int32_t j = 0; j < level.cols(); ++j) {
            const std::size_t k = level.z.at(i, j);
            if (level.crossed(k)) {
                float lo = 0.0F;
                float hi = 0.0F;
                bounds_of(level, i, j, k, r, lo, hi);
                sum += 0.5 * (static_cast<double>(lo) + static_cast<double>(hi));
                ++count;
            }
        }
    }
    const auto mean = static_cast<float>(count == 0 ? 0.0 : sum / static_cast<double>(count));
    for (std::int32_t i = 0; i < level.rows(); ++i) {
        std::size_t r = 0;
        for (std::int32_t j = 0; j < level.cols(); ++j) {
            const std::size_t k = level.z.at(i, j);
            float lo = mean;
            float hi = mean;
            if (level.crossed(k)) {
                bounds_of(level, i, j, k, r, lo, hi);
            }
            level.z.cells[k] = level.crossed(k) ? 0.5F * (lo + hi) : mean;
        }
    }
}

// The distinct altitudes of the crossings, in order: each band of rows gathers its own on the
// pool.
std::vector<float> distinct_altitudes(const Crossings& crossings, WorkerPool& pool)
{
    const auto tidy = [](std::vector<float>& values) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    };
    const int bands = work_share_count(crossings.rows(), pool.threads());
    std::vector<std::vector<float>> found(static_cast<std::size_t>(bands));
    parallel_for(pool, bands, [&](int b) {
        std::vector<float>& values = found[static_cast<std::size_t>(b)];
        float last = std::numeric_limits<float>::quiet_NaN();
        const auto add = [&](float v) {
            if (v != last) {
                values.push_back(v);
                last = v;
                if (values.size() > 4096) {
                    tidy(values);
                }
            }
        };
        for (std::int32_t i = work_share_start(crossings.rows(), bands, b);
             i < work_share_start(crossings.rows(), bands, b + 1); ++i) {
            for (std::size_t k = crossings.z.at(i, 0); k < crossings.z.at(i + 1, 0); ++k) {
                if (crossings.state.cells[k] == Crossings::one_value) {
                    add(crossings.z.cells[k]);
                }
            }
            for (const RangedCell& c : crossings.ranged[static_cast<std::size_t>(i)]) {
                add(c.low);
                add(c.high);
            }
        }
        tidy(values);
    });
    std::vector<float> values;
    for (const std::vector<float>& v : found) {
        values.insert(values.end(), v.begin(), v.end());
    }
    tidy(values);
    return values;
}

// The altitudes of the cells crossed by one coded in their state and the values released, where
// the altitudes (`values`, distinct_altitudes') are few enough for a byte (refine gives the
// values back).
void code_altitudes(Crossings& level, const std::vector<float>& values, WorkerPool& pool)
{
    if (values.empty() || values.size() > 256U - Crossings::coded) {
        return;
    }
    for_rows(level.rows(), pool, [&](std::int32_t i) {
        for (std::size_t k = level.z.at(i, 0); k < level.z.at(i + 1, 0); ++k) {
            if (level.state.cells[k] == Crossings::one_value) {
                const auto at = std::lower_bound(values.begin(), values.end(), level.z.cells[k]);
                level.state.cells[k] = static_cast<std::uint8_t>(
                    Crossings::coded + static_cast<std::size_t>(at - values.begin()));
            }
        }
    });
    level.codes = values;
    level.z.cells = Cells<float>();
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

// The free cells of each row in runs, west to east: row i's are from first[i] to first[i + 1].
struct Runs {
    std::vector<std::size_t> first;
    std::vector<std::int32_t> start; // the run's first column
    std::vector<std::int32_t> end;   // past its last
};

Runs free_runs(const Crossings& c, WorkerPool& pool)
{
    Runs runs;
    runs.first.assign(static_cast<std::size_t>(c.rows()) + 1, 0);
    const auto scan = [&c](std::int32_t i, const auto& found) {
        const std::uint8_t* const state = c.state.cells.data() + c.z.at(i, 0);
        std::int32_t j = 0;
        while (j < c.cols()) {
            if (state[j] != Crossings::free) {
                ++j;
                continue;
            }
            const std::int32_t from = j;
            while (j < c.cols() && state[j] == Crossings::free) {
                ++j;
            }
            found(from, j);
        }
    };
    for_rows(c.rows(), pool, [&](std::int32_t i) {
        std::size_t count = 0;
        scan(i, [&count](std::int32_t, std::int32_t) { ++count; });
        runs.first[static_cast<std::size_t>(i) + 1] = count;
    });
    std::partial_sum(runs.first.begin(), runs.first.end(), runs.first.begin());
    runs.start.resize(runs.first.back());
    runs.end.resize(runs.first.back());
    for_rows(c.rows(), pool, [&](std::int32_t i) {
        std::size_t r = runs.first[static_cast<std::size_t>(i)];
        scan(i, [&](std::int32_t from, std::int32_t to) {
            runs.start[r] = from;
            runs.end[r] = to;
            ++r;
        });
    });
    return runs;
}

// Each run's area (four-connected runs of free cells): area numbers from 0 in the order of the
// areas' first runs, whatever the thread count. Bands of rows are joined on the pool, then the
// bands' edges here.
std::vector<std::uint32_t> label_areas(const Runs& runs, std::int32_t rows, WorkerPool& pool,
                                       std::uint32_t& areas)
{
    const std::size_t count = runs.start.size();
    std::vector<std::uint32_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0U);
    const auto find = [&parent](std::uint32_t k) {
        while (parent[k] != k) {
            parent[k] = parent[parent[k]];
            k = parent[k];
        }
        return k;
    };
    // Joins the runs of row i to those of row i - 1 that share a column with them.
    const auto join_rows = [&](std::int32_t i) {
        std::size_t p = runs.first[static_cast<std::size_t>(i) - 1];
        std::size_t q = runs.first[static_cast<std::size_t>(i)];
        const std::size_t p_end = q;
        const std::size_t q_end = runs.first[static_cast<std::size_t>(i) + 1];
        while (p < p_end && q < q_end) {
            if (runs.start[p] < runs.end[q] && runs.start[q] < runs.end[p]) {
                const std::uint32_t a = find(static_cast<std::uint32_t>(p));
                const std::uint32_t b = find(static_cast<std::uint32_t>(q));
                if (a != b) {
                    parent[std::max(a, b)] = std::min(a, b);
                }
            }
            if (runs.end[p] < runs.end[q]) {
                ++p;
            } else {
                ++q;
            }
        }
    };
    const int bands = work_share_count(rows, pool.threads());
    parallel_for(pool, bands, [&](int b) {
        for (std::int32_t i = work_share_start(rows, bands, b) + 1;
             i < work_share_start(rows, bands, b + 1); ++i) {
            join_rows(i);
        }
    });
    for (int b = 1; b < bands; ++b) {
        join_rows(work_share_start(rows, bands, b));
    }
    // Each root is its area's first run, and each run's parent comes before it.
    std::uint32_t next = 0;
    for (std::size_t r = 0; r < count; ++r) {
        parent[r] = parent[r] == r ? next++ : parent[parent[r]];
    }
    areas = next;
    return parent;
}

// Floats as keys whose unsigned order is theirs, for the areas' figures gathered at once.
std::uint32_t order_key(float v)
{
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return (bits & 0x80000000U) != 0U ? ~bits : bits | 0x80000000U;
}
float key_value(std::uint32_t key)
{
    return std::bit_cast<float>((key & 0x80000000U) != 0U ? key & 0x7FFFFFFFU : ~key);
}
void atomic_min(std::uint32_t& at, std::uint32_t v)
{
    std::atomic_ref<std::uint32_t> a(at);
    std::uint32_t old = a.load(std::memory_order_relaxed);
    while (v < old && !a.compare_exchange_weak(old, v, std::memory_order_relaxed)) {
    }
}
void atomic_max(std::uint32_t& at, std::uint32_t v)
{
    std::atomic_ref<std::uint32_t> a(at);
    std::uint32_t old = a.load(std::memory_order_relaxed);
    while (v > old && !a.compare_exchange_weak(old, v, std::memory_order_relaxed)) {
    }
}

// Runs body(i, r) for every run r of every row i, in work bands on the pool.
template <typename Body> void for_runs(const Runs& runs, WorkerPool& pool, const Body& body)
{
    const auto rows = static_cast<std::int32_t>(runs.first.size() - 1);
    for_rows(rows, pool, [&](std::int32_t i) {
        for (std::size_t r = runs.first[static_cast<std::size_t>(i)];
             r < runs.first[static_cast<std::size_t>(i) + 1]; ++r) {
            body(i, r);
        }
    });
}

// Where the distances of the runs that a test keeps lie in one list, row by row and run by run:
// those of run r of row i from row_first[i] + in_row[r] on.
struct KeptCells {
    std::vector<std::size_t> row_first;
    std::vector<std::uint32_t> in_row;
    [[nodiscard]] std::size_t at(std::int32_t i, std::size_t r) const
    {
        return row_first[static_cast<std::size_t>(i)] + in_row[r];
    }
};

template <typename Keep> KeptCells kept_cells(const Runs& runs, const Keep& keep, WorkerPool& pool)
{
    const std::size_t rows = runs.first.size() - 1;
    KeptCells cells;
    cells.row_first.assign(rows + 1, 0);
    cells.in_row.assign(runs.start.size(), 0U);
    for_rows(static_cast<std::int32_t>(rows), pool, [&](std::int32_t i) {
        std::uint32_t count = 0;
        for (std::size_t r = runs.first[static_cast<std::size_t>(i)];
             r < runs.first[static_cast<std::size_t>(i) + 1]; ++r) {
            cells.in_row[r] = count;
            if (keep(r)) {
                count += static_cast<std::uint32_t>(runs.end[r] - runs.start[r]);
            }
        }
        cells.row_first[static_cast<std::size_t>(i) + 1] = count;
    });
    std::partial_sum(cells.row_first.begin(), cells.row_first.end(), cells.row_first.begin());
    return cells;
}

// For each cell of the runs that `keep` keeps, its Euclidean distance to the nearest crossed
// cell (the border is none), exactly, in units of 1/scale of a cell, at cells.at(i, r) + its
// column past the run's start; `wanted` marks every column of those runs. For each block of
// columns on the pool: along each row the distance to the nearest crossed cell of the row, found
// from its runs, then down each column the lower envelope of the parabolas those distances give
// (Felzenszwalb and Huttenlocher). Each value is found from its row or column alone, so the values
// do not depend on the thread count. Two bytes a kept cell.
constexpr std::uint16_t no_distance = 0xFFFFU;
template <typename Keep>
Cells<std::uint16_t> line_distance(const Runs& runs, std::int32_t nr, std::int32_t nc, double scale,
                                   const std::vector<std::uint8_t>& wanted, const Keep& keep,
                                   const KeptCells& cells, WorkerPool& pool)
{
    constexpr std::uint16_t longest = no_distance - 1; // the row pass's saturation
    Cells<std::uint16_t> d(cells.row_first.back());
    // Columns in blocks of `block`, each block's rows gathered together.
    constexpr std::int32_t block = 32;
    const std::int32_t blocks = (nc + block - 1) / block;
    const auto rows = static_cast<std::size_t>(nr);
    const int tasks = std::min(blocks, 4 * pool.threads());
    parallel_for(pool, tasks, [&](int t) {
        std::vector<double> f(rows);
        std::vector<std::size_t> v(rows);
        std::vector<double> z(rows + 1);
        std::vector<std::uint16_t> gathered(rows * block);
        // Each row's first run that ends past the block's first column.
        std::vector<std::size_t> cursor(rows);
        const std::int32_t first_block = work_share_start(blocks, tasks, t);
        for (std::size_t q = 0; q < rows; ++q) {
            const auto* const from = runs.end.data() + runs.first[q];
            const auto* const to = runs.end.data() + runs.first[q + 1];
            cursor[q] = runs.first[q] + static_cast<std::size_t>(
                                            std::upper_bound(from, to, first_block * block) - from);
        }
        for (std::int32_t b = first_block; b < work_share_start(blocks, tasks, t + 1); ++b) {
            const std::int32_t first = b * block;
            const std::int32_t last = std::min(nc, first + block);
            if (std::none_of(wanted.begin() + first, wanted.begin() + last,
                             [](std::uint8_t w) { return w != 0; })) {
                continue; // no kept cell in these columns
            }
            // Each row's part: its distances along the row, from its runs (0 on a crossed cell).
            for (std::size_t q = 0; q < rows; ++q) {
                std::uint16_t* const part = gathered.data() + q * block;
                std::fill_n(part, block, std::uint16_t{0});
                std::size_t& r = cursor[q];
                while (r < runs.first[q + 1] && runs.end[r] <= first) {
                    ++r;
                }
                for (std::size_t p = r; p < runs.first[q + 1] && runs.start[p] < last; ++p) {
                    const std::int32_t s = runs.start[p];
                    const std::int32_t e = runs.end[p];
                    for (std::int32_t j = std::max(s, first); j < std::min(e, last); ++j) {
                        const std::int32_t west =
                            s > 0 ? j - s + 1 : std::numeric_limits<std::int32_t>::max();
                        const std::int32_t east =
                            e < nc ? e - j : std::numeric_limits<std::int32_t>::max();
                        const std::int32_t near = std::min(west, east);
                        part[j - first] =
                            near == std::numeric_limits<std::int32_t>::max()
                                ? no_distance
                                : static_cast<std::uint16_t>(std::min<std::int32_t>(near, longest));
                    }
                }
            }
            for (std::int32_t j = first; j < last; ++j) {
                const auto col = static_cast<std::size_t>(j);
                if (wanted[col] == 0) {
                    continue;
                }
                const auto c = static_cast<std::size_t>(j - first);
                for (std::size_t q = 0; q < rows; ++q) {
                    const std::uint16_t g = gathered[q * block + c];
                    f[q] = g == no_distance ? 1e36 : static_cast<double>(g) * g;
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
                    const double e = std::sqrt(dq * dq + f[v[k]]) * scale;
                    gathered[q * block + c] =
                        static_cast<std::uint16_t>(std::min(e + 0.5, static_cast<double>(longest)));
                }
            }
            // The kept runs' cells of the block into their places.
            for (std::size_t q = 0; q < rows; ++q) {
                for (std::size_t p = cursor[q]; p < runs.first[q + 1] && runs.start[p] < last;
                     ++p) {
                    if (!keep(p)) {
                        continue;
                    }
                    const std::int32_t s = runs.start[p];
                    const std::size_t at = cells.at(static_cast<std::int32_t>(q), p);
                    for (std::int32_t j = std::max(s, first); j < std::min(runs.end[p], last);
                         ++j) {
                        d[at + static_cast<std::size_t>(j - s)] =
                            gathered[q * block + static_cast<std::size_t>(j - first)];
                    }
                }
            }
        }
    });
    return d;
}

// The areas of free cells, four-connected, each held within the altitudes of the crossed cells
// around it: between them where there are two or more; within one step of the one altitude
// where it alone bounds the area, the plate's shape scaled down rather than cut, so that a top
// is never flat. The state grid is released once the areas are known. `values`: the crossings'
// distinct altitudes.
void hold_areas(Crossings& crossings, const std::vector<float>& values, WorkerPool& pool,
                StepTimes& times)
{
    const std::int32_t nr = crossings.rows();
    const std::int32_t nc = crossings.cols();
    CellGrid<float>& z = crossings.z;
    const Runs runs = free_runs(crossings, pool);
    std::uint32_t areas = 0;
    const std::vector<std::uint32_t> area = label_areas(runs, nr, pool, areas);
    times.note("runs", runs.start.size());
    times.note("areas", areas);
    times.step("union");
    // Each area's lowest and highest altitude around it (the keys of order_key; "none" at first).
    std::vector<std::uint32_t> area_low(areas, 0xFFFFFFFFU);
    std::vector<std::uint32_t> area_high(areas, 0U);
    for_runs(runs, pool, [&](std::int32_t i, std::size_t r) {
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        const auto take = [&](std::int32_t row, std::int32_t j) {
            const std::size_t k = z.at(row, j);
            if (crossings.state.cells[k] == Crossings::one_value) {
                lo = std::min(lo, z.cells[k]);
                hi = std::max(hi, z.cells[k]);
            } else if (crossings.state.cells[k] == Crossings::range) {
                const RangedCell& c = crossings.ranged_cell(row, j);
                lo = std::min(lo, c.low);
                hi = std::max(hi, c.high);
            }
        };
        const std::int32_t s = runs.start[r];
        const std::int32_t e = runs.end[r];
        if (s > 0) {
            take(i, s - 1);
        }
        if (e < nc) {
            take(i, e);
        }
        for (std::int32_t j = s; j < e; ++j) {
            if (i > 0) {
                take(i - 1, j);
            }
            if (i < nr - 1) {
                take(i + 1, j);
            }
        }
        if (lo <= hi) {
            atomic_min(area_low[area[r]], order_key(lo));
            atomic_max(area_high[area[r]], order_key(hi));
        }
    });
    crossings.state = CellGrid<std::uint8_t>();
    crossings.ranged = {};
    const auto bounded = [&](std::uint32_t a) { return area_low[a] != 0xFFFFFFFFU; };
    const auto one_altitude = [&](std::uint32_t a) {
        return bounded(a) && area_low[a] == area_high[a];
    };
    // An area that one altitude bounds leans the way the plate takes it (above for a hill, below
    // for a pit), its cells' heights above the altitude summed in 1/256 m, which add up alike in
    // any order.
    std::vector<std::int64_t> lean(areas, 0);
    std::atomic<bool> domes = false;
    std::vector<std::uint8_t> dome_columns(static_cast<std::size_t>(nc), 0); // 1: a dome's cells
    for_runs(runs, pool, [&](std::int32_t i, std::size_t r) {
        const std::uint32_t a = area[r];
        if (!one_altitude(a)) {
            return;
        }
        const float base = key_value(area_low[a]);
        double sum = 0.0;
        for (std::int32_t j = runs.start[r]; j < runs.end[r]; ++j) {
            sum += static_cast<double>(z.cells[z.at(i, j)] - base);
        }
        std::atomic_ref<std::int64_t>(lean[a]).fetch_add(std::llround(sum * 256.0),
                                                         std::memory_order_relaxed);
        domes.store(true, std::memory_order_relaxed);
        for (std::int32_t j = runs.start[r]; j < runs.end[r]; ++j) {
            std::atomic_ref<std::uint8_t>(dome_columns[static_cast<std::size_t>(j)])
                .store(1, std::memory_order_relaxed);
        }
    });
    times.step("figures");
    // ... and rises at least as a dome of half the step to the next altitude, highest where it
    // lies furthest from the crossed cells, at most by the step.
    const double scale =
        std::min(16.0, static_cast<double>(no_distance - 2) / std::hypot(nr + 1.0, nc + 1.0));
    Cells<std::uint16_t> distance;
    KeptCells dome_cells;
    std::vector<std::uint32_t> farthest(areas, 0U);
    if (domes) {
        const auto in_dome = [&](std::size_t r) { return one_altitude(area[r]); };
        dome_cells = kept_cells(runs, in_dome, pool);
        distance = line_distance(runs, nr, nc, scale, dome_columns, in_dome, dome_cells, pool);
        for_runs(runs, pool, [&](std::int32_t i, std::size_t r) {
            if (!one_altitude(area[r])) {
                return;
            }
            std::uint32_t most = 0;
            const std::uint16_t* const d = distance.data() + dome_cells.at(i, r);
            for (std::int32_t j = 0; j < runs.end[r] - runs.start[r]; ++j) {
                most = std::max<std::uint32_t>(most, d[j]);
            }
            atomic_max(farthest[area[r]], most);
        });
    }
    times.step("distance");
    // Each cell from its own area's figures alone.
    for_runs(runs, pool, [&](std::int32_t i, std::size_t r) {
        const std::uint32_t a = area[r];
        if (!bounded(a)) {
            return;
        }
        const float low = key_value(area_low[a]);
        const float high = key_value(area_high[a]);
        float* const from = z.cells.data() + z.at(i, runs.start[r]);
        float* const to = z.cells.data() + z.at(i, runs.end[r]);
        if (low != high) {
            for (float* v = from; v < to; ++v) {
                *v = std::clamp(*v, low, high);
            }
            return;
        }
        const float step = step_beside(values, low);
        if (lean[a] == 0 || step == 0.0F) {
            return; // lines of one altitude: no slope to follow
        }
        const float sign = lean[a] > 0 ? 1.0F : -1.0F;
        const float most = std::max(static_cast<float>(farthest[a]), static_cast<float>(scale));
        const std::uint16_t* d = distance.data() + dome_cells.at(i, r);
        for (float* v = from; v < to; ++v, ++d) {
            const float t = 1.0F - static_cast<float>(*d) / most;
            const float dome = 0.5F * step * (1.0F - t * t);
            *v = low + sign * std::max(std::min(sign * (*v - low), step), dome);
        }
    });
    times.step("hold");
}

} // namespace

CellGrid<float> interpolate_surface(Crossings crossings, WorkerPool& pool)
{
    StepTimes times;
    // A first surface from coarse to fine: each grid's cells held within the range of the
    // crossed cells they cover, smoothed (the coarsest as a membrane, the others as a plate), and
    // carried onto the next finer one, which then releases it.
    std::vector<Crossings> levels;
    levels.push_back(std::move(crossings));
    const std::vector<float> values = distinct_altitudes(levels[0], pool);
    if (std::max(levels[0].rows(), levels[0].cols()) > 24) {
        code_altitudes(levels[0], values, pool);
    }
    while (std::max(levels.back().rows(), levels.back().cols()) > 24) {
        levels.push_back(coarsen(levels.back(), pool));
    }
    times.step("coarsen");
    start_coarsest(levels.back());
    smooth<Membrane>(levels.back(), coarsest_sweeps, pool);
    for (std::size_t l = levels.size() - 1; l > 0; --l) {
        Crossings& fine = levels[l - 1];
        // The coarse grid's values alone are carried down.
        levels[l].state = CellGrid<std::uint8_t>();
        levels[l].ranged = {};
        refine(levels[l].z, fine, pool);
        levels.pop_back();
        if (l == 1) {
            smooth<Membrane>(fine, fine_sweeps, pool);
        } else {
            smooth<Plate>(fine, coarse_sweeps, pool);
        }
    }
    times.step("coarse");

    // Then the plate on the fine grid: the membrane bends at each line, the plate does not.
    Crossings& finest = levels[0];
    smooth<Plate>(finest, plate_sweeps, pool);
    times.step("plate");
    hold_areas(finest, values, pool, times);
    return std::move(finest.z);
}

} // namespace isoline
