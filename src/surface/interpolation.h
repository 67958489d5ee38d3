// The interpolation phase of the surface: an elevation for every cell of a grid from the cells
// the contour lines cross, each holding the range of the altitudes of the lines through it.
#pragma once

#include "common/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace isoline {

// A grid of rows x cols cells, row 0 the northern one, one value a cell.
template <typename T> struct CellGrid {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::vector<T> cells;

    CellGrid() = default;
    CellGrid(std::int32_t r, std::int32_t c, T value)
        : rows(r), cols(c), cells(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), value)
    {
    }
    [[nodiscard]] std::size_t at(std::int32_t i, std::int32_t j) const
    {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
               static_cast<std::size_t>(j);
    }
};

// What the drawing leaves: for each cell the lowest and the highest altitude of the lines that
// cross it, NaN in both where none does.
struct Crossings {
    CellGrid<float> low;
    CellGrid<float> high;
    Crossings() = default;
    Crossings(std::int32_t rows, std::int32_t cols)
        : low(rows, cols, std::numeric_limits<float>::quiet_NaN()),
          high(rows, cols, std::numeric_limits<float>::quiet_NaN())
    {
    }
    // Widens the range of cell (i, j) to hold `altitude`.
    void cross(std::int32_t i, std::int32_t j, float altitude)
    {
        const std::size_t k = low.at(i, j);
        float& lo = low.cells[k];
        float& hi = high.cells[k];
        if (!(lo <= altitude)) { // NaN too
            lo = altitude;
        }
        if (!(hi >= altitude)) {
            hi = altitude;
        }
    }
};

// The surface over the crossings: a thin plate (least curvature) through the crossed cells, each
// held within its range, solved from a coarse grid to the fine one (a membrane, least slope, on
// the coarsest, and a few sweeps of it on the finest before the plate's), so that it bends no
// more at the lines than between them; then each area between
// the lines held within the altitudes of the lines around it, and an area that one altitude
// alone bounds (a hill top, a pit, a border area) within one step of the altitudes beyond it.
// The values are the same at any thread count. At least one cell must be crossed.
[[nodiscard]] CellGrid<float> interpolate_surface(const Crossings& crossings, WorkerPool& pool);

} // namespace isoline
