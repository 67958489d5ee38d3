// The grids of a run, as owners over the storage module's row-pointer matrices.
//
// The altitude grid `dtab` holds per cell the code of the altitude drawn there last (see
// altitude_codes.h), with ten rows and ten columns of margin beyond the raster; code 0 is an
// empty cell, so the grid starts all zero. Only the raster's
// own cells are ever drawn or read. The class raster `tab` holds one byte per pixel, a level
// number or the background 255; the classification writes it over the first byte plane of the
// altitude grid, so that a run keeps one grid of bytes.
#pragma once

#include "NRUTIL.h"
#include "common/formats.h"
#include "common/worker_pool.h"
#include "platform/huge_pages.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace isoline {

// Bytes that the altitude grid of a raster takes with `planes` bytes a cell, row tables included.
[[nodiscard]] std::uint64_t grid_bytes(std::int64_t nb_lig, std::int64_t nb_col, int planes = 1);

// Throws the RunError of a refused allocation of `bytes`.
[[noreturn]] void allocation_failed(std::uint64_t bytes, const char* what);

// The storage module's matrix kind of each element type the grids use: one block, which the
// grid fills.
template <typename T> struct MatrixKind;
template <> struct MatrixKind<unsigned char> {
    static unsigned char** alloc(int NbCol, int NbLig) { return ucmatrice_bloc(NbCol, NbLig); }
    static void release(unsigned char** Mat) { frucmatrice_bloc(Mat); }
};

// Sets every byte of rows first to last - 1 of `rows`, `width` bytes each, to `value`: on the
// pool's threads in work shares when there is a pool, so that the pages of a new grid are first
// touched by several threads rather than one.
void fill_rows(unsigned char* const* rows, int first, int last, std::size_t width,
               unsigned char value, WorkerPool* pool);

// nb_lig rows of nb_col cells, and `margin` more rows and columns beyond them, every cell
// `value` (zero unless told) when it is made, filled on the pool's threads when one is given.
// It knows its raster's dimensions; the margin is the caller's.
template <typename T> class Grid {
public:
    Grid() = default;
    // Throws RunError when the memory is refused.
    Grid(int nb_lig, int nb_col, int margin, const char* what, WorkerPool* pool = nullptr,
         unsigned char value = 0)
        : rows_(MatrixKind<T>::alloc(nb_col + margin, nb_lig + margin)), nb_lig_(nb_lig),
          nb_col_(nb_col), margin_(margin)
    {
        if (rows_ == nullptr) {
            allocation_failed(static_cast<std::uint64_t>(nb_col + margin) *
                                  static_cast<std::uint64_t>(nb_lig + margin) * sizeof(T),
                              what);
        }
        fill_rows(rows_, 0, nb_lig + margin, static_cast<std::size_t>(nb_col + margin) * sizeof(T),
                  value, pool);
    }
    Grid(Grid&& other) noexcept
        : rows_(std::exchange(other.rows_, nullptr)), nb_lig_(other.nb_lig_),
          nb_col_(other.nb_col_), margin_(other.margin_)
    {
    }
    Grid& operator=(Grid&& other) noexcept
    {
        std::swap(rows_, other.rows_);
        std::swap(nb_lig_, other.nb_lig_);
        std::swap(nb_col_, other.nb_col_);
        std::swap(margin_, other.margin_);
        return *this;
    }
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;
    ~Grid()
    {
        if (rows_ != nullptr) {
            MatrixKind<T>::release(rows_);
        }
    }

    T* operator[](int i) { return rows_[i]; }
    const T* operator[](int i) const { return rows_[i]; }
    // The memory of rows first to last - 1 (of the grid's one block), whose cells are read no
    // more, given back to the system where whole pages of it lie within them; they read as zero
    // if touched again.
    void discard_rows(int first, int last)
    {
        if (rows_ != nullptr && first < last) {
            const std::size_t width = static_cast<std::size_t>(nb_col_ + margin_) * sizeof(T);
            discard_pages(rows_[first], static_cast<std::size_t>(last - first) * width);
        }
    }
    [[nodiscard]] T** rows() { return rows_; }
    [[nodiscard]] const T* const* rows() const { return rows_; }
    [[nodiscard]] int nb_lig() const { return nb_lig_; }
    [[nodiscard]] int nb_col() const { return nb_col_; }

private:
    T** rows_ = nullptr;
    int nb_lig_ = 0;
    int nb_col_ = 0;
    int margin_ = 0;
};

using BytePlane = Grid<unsigned char>;

// The altitude grid `dtab`: the code of each cell in one to four byte planes, plane 0 holding
// its lowest byte. It starts with one plane, every code 0; a plane is added when the codes
// outgrow the ones there are (a 256th distinct altitude needs a second, a 65536th a third). A new
// plane is all zero, which is the upper byte of every code already drawn, so widening the grid
// converts no cell. Its planes are filled on the pool's threads when it is given one.
class CodeGrid {
public:
    static constexpr int max_planes = 4;

    CodeGrid(int nb_lig, int nb_col, WorkerPool* pool = nullptr);

    [[nodiscard]] int nb_lig() const { return nb_lig_; }
    [[nodiscard]] int nb_col() const { return nb_col_; }
    [[nodiscard]] int planes() const { return static_cast<int>(planes_.size()); }
    // Planes that codes up to `count - 1` need.
    [[nodiscard]] static int planes_for(std::size_t count);
    // Adds a zero plane; throws RunError when the memory is refused.
    void add_plane();

    [[nodiscard]] BytePlane& plane(int k) { return planes_[static_cast<std::size_t>(k)]; }
    [[nodiscard]] const BytePlane& plane(int k) const
    {
        return planes_[static_cast<std::size_t>(k)];
    }
    [[nodiscard]] std::uint32_t code(int i, int j) const
    {
        std::uint32_t value = 0;
        for (int k = planes() - 1; k >= 0; --k) {
            value = (value << 8) | plane(k)[i][j];
        }
        return value;
    }
    // Rows first to last - 1 of every plane read no more: their memory given back (see
    // Grid::discard_rows).
    void discard_rows(int first, int last)
    {
        for (BytePlane& plane : planes_) {
            plane.discard_rows(first, last);
        }
    }
    // Hands over plane 0, and releases the others: what is left of the grid once its first
    // plane holds the classes.
    [[nodiscard]] BytePlane release_to_first_plane();

private:
    int nb_lig_;
    int nb_col_;
    WorkerPool* pool_;
    std::vector<BytePlane> planes_;
};

// The class raster `tab`: one byte a pixel, a level number or the background class.
class ClassRaster : public BytePlane {
public:
    // A raster of its own, every cell the background class.
    ClassRaster(int nb_lig, int nb_col, WorkerPool* pool = nullptr);
    // The first plane of the altitude grid, once the classification has written it.
    explicit ClassRaster(BytePlane&& cells) : BytePlane(std::move(cells)) {}
};

} // namespace isoline
