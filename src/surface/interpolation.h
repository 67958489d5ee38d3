// The interpolation phase of the surface: an elevation for every cell of a grid from the cells
// the contour lines cross, each holding the range of the altitudes of the lines through it.
#pragma once

#include "common/worker_pool.h"
#include "platform/huge_pages.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace isoline {

// A grid's values in one block. A grid made without a value leaves them unset, so that the pass
// that fills a large block first touches its pages, on the threads that use them; a block of 8 MiB
// or more asks for huge pages.
template <typename T> class Cells {
public:
    Cells() = default;
    explicit Cells(std::size_t n) : data_(std::make_unique_for_overwrite<T[]>(n)), size_(n)
    {
        if (n * sizeof(T) >= (std::size_t{8} << 20U)) {
            advise_huge_pages(data_.get(), n * sizeof(T));
        }
    }
    Cells(std::size_t n, T value) : Cells(n) { std::fill_n(data_.get(), n, value); }
    Cells(const Cells& other) : Cells(other.size_)
    {
        std::copy_n(other.data(), size_, data_.get());
    }
    Cells(Cells&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0))
    {
    }
    Cells& operator=(const Cells& other)
    {
        if (this != &other) {
            *this = Cells(other);
        }
        return *this;
    }
    Cells& operator=(Cells&& other) noexcept
    {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~Cells() = default;

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] T* data() { return data_.get(); }
    [[nodiscard]] const T* data() const { return data_.get(); }
    T& operator[](std::size_t k) { return data_[k]; }
    const T& operator[](std::size_t k) const { return data_[k]; }
    [[nodiscard]] T* begin() { return data_.get(); }
    [[nodiscard]] T* end() { return data_.get() + size_; }
    [[nodiscard]] const T* begin() const { return data_.get(); }
    [[nodiscard]] const T* end() const { return data_.get() + size_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// A grid of rows x cols cells, row 0 the northern one, one value a cell (unset when made without
// one).
template <typename T> struct CellGrid {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    Cells<T> cells;

    CellGrid() = default;
    CellGrid(std::int32_t r, std::int32_t c)
        : rows(r), cols(c), cells(static_cast<std::size_t>(r) * static_cast<std::size_t>(c))
    {
    }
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

// The wall time of each step of a surface, on the standard error when ISOLINE_SURFACE_TIMES is
// set (to find where a run's time goes); nothing otherwise.
class StepTimes {
public:
    StepTimes();
    // The time since the last step (or the start), under `name`.
    void step(const char* name);
    // A figure of the step, before its time.
    void note(const char* name, std::size_t value) const;

private:
    bool on_ = false;
    std::chrono::steady_clock::time_point last_;
};

// A cell crossed by lines of several altitudes: its column and the range of their altitudes.
struct RangedCell {
    std::int32_t col = 0;
    float low = 0.0F;
    float high = 0.0F;
};

// What the drawing leaves, in five bytes a cell: a state byte (free, crossed by lines of one
// altitude, or of several) and a value, the one altitude of a cell crossed by one; the cells of
// several altitudes, rare, keep their range in a list for their row, by column. The value of the
// other cells is free for the surface, which is made in place.
//
// While the coarser grids are worked on, the finest keeps the altitude of a cell crossed by one
// in its state, coded (state coded + k: altitude codes[k]), and none of its values (z.cells
// empty): four bytes a cell fewer (Crossings::code_altitudes).
struct Crossings {
    enum : std::uint8_t { free = 0, one_value = 1, range = 2, coded = 3 };
    CellGrid<float> z;
    CellGrid<std::uint8_t> state;
    std::vector<std::vector<RangedCell>> ranged; // one list a row
    std::vector<float> codes;                    // the coded altitudes, when coded

    Crossings() = default;
    Crossings(std::int32_t rows, std::int32_t cols)
        : z(rows, cols, 0.0F), state(rows, cols, free), ranged(static_cast<std::size_t>(rows))
    {
    }
    // Crossings whose rows are unset until clear_rows.
    struct Unset {};
    Crossings(std::int32_t rows, std::int32_t cols, Unset /*unset*/)
        : z(rows, cols), state(rows, cols), ranged(static_cast<std::size_t>(rows))
    {
    }
    // Rows first to last - 1 free of any line.
    void clear_rows(std::int32_t first, std::int32_t last)
    {
        std::fill(z.cells.data() + z.at(first, 0), z.cells.data() + z.at(last, 0), 0.0F);
        std::fill(state.cells.data() + z.at(first, 0), state.cells.data() + z.at(last, 0), free);
    }
    [[nodiscard]] std::int32_t rows() const { return z.rows; }
    [[nodiscard]] std::int32_t cols() const { return z.cols; }
    [[nodiscard]] bool crossed(std::size_t k) const { return state.cells[k] != free; }
    // Widens the range of cell (i, j) to hold `altitude`. Calls on different rows may run at the
    // same time; calls on one row may not.
    void cross(std::int32_t i, std::int32_t j, float altitude);
    // The range of the cell (i, j) crossed by lines of several altitudes.
    [[nodiscard]] const RangedCell& ranged_cell(std::int32_t i, std::int32_t j) const;
};

// The surface over the crossings: a thin plate (least curvature) through the crossed cells, each
// held within its range, solved from a coarse grid to the fine one (a membrane, least slope, on
// the coarsest, and a few sweeps of it on the finest before the plate's), so that it bends no
// more at the lines than between them; then each area between
// the lines held within the altitudes of the lines around it, and an area that one altitude
// alone bounds (a hill top, a pit, a border area) within one step of the altitudes beyond it.
// The values are the same at any thread count. At least one cell must be crossed.
[[nodiscard]] CellGrid<float> interpolate_surface(Crossings crossings, WorkerPool& pool);

} // namespace isoline
