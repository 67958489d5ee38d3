// The grids of a run, as owners over the storage module's row-pointer matrices.
//
// The altitude grid has ten rows and ten columns of margin beyond the raster. Cells of rows
// 0..nb_lig and columns 0..nb_col (one more of each than the raster) start at the empty-cell
// value, the rest of the margin at 0; only the raster's own cells are ever drawn or read.
// The class raster holds one byte per pixel, background 255 until it is classified.
#pragma once

#include "NRUTIL.h"
#include "formats.h"

#include <cstdint>
#include <utility>

namespace isoline {

// Bytes that the two grids of a raster take, row tables included.
[[nodiscard]] std::uint64_t grid_bytes(std::int64_t nb_lig, std::int64_t nb_col);

// Throws the RunError of a refused allocation of `bytes`.
[[noreturn]] void allocation_failed(std::uint64_t bytes, const char* what);

// The storage module's matrix kind of each element type the grids use.
template <typename T> struct MatrixKind;
template <> struct MatrixKind<unsigned char> {
    static unsigned char** alloc(int NbCol, int NbLig) { return ucmatrice(NbCol, NbLig); }
    static void release(unsigned char** Mat, int NbLig) { frucmatrice(Mat, NbLig); }
};
template <> struct MatrixKind<double> {
    static double** alloc(int NbCol, int NbLig) { return dmatrice(NbCol, NbLig); }
    static void release(double** Mat, int NbLig) { frdmatrice(Mat, NbLig); }
};

// nb_lig rows of nb_col cells, and `margin` more rows and columns beyond them, every cell zero
// when it is made. It knows its raster's dimensions; the margin is the caller's.
template <typename T> class Grid {
public:
    Grid() = default;
    // Throws RunError when the memory is refused.
    Grid(int nb_lig, int nb_col, int margin, const char* what)
        : rows_(MatrixKind<T>::alloc(nb_col + margin, nb_lig + margin)), nb_lig_(nb_lig),
          nb_col_(nb_col), margin_(margin)
    {
        if (rows_ == nullptr) {
            allocation_failed(static_cast<std::uint64_t>(nb_col + margin) *
                                  static_cast<std::uint64_t>(nb_lig + margin) * sizeof(T),
                              what);
        }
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
            MatrixKind<T>::release(rows_, nb_lig_ + margin_);
        }
    }

    T* operator[](int i) { return rows_[i]; }
    const T* operator[](int i) const { return rows_[i]; }
    [[nodiscard]] int nb_lig() const { return nb_lig_; }
    [[nodiscard]] int nb_col() const { return nb_col_; }

private:
    T** rows_ = nullptr;
    int nb_lig_ = 0;
    int nb_col_ = 0;
    int margin_ = 0;
};

// The altitude grid `dtab`, filled as a run starts.
class AltitudeGrid : public Grid<double> {
public:
    AltitudeGrid(int nb_lig, int nb_col);
};

// The class raster `tab`, every cell the background class.
class ClassRaster : public Grid<unsigned char> {
public:
    ClassRaster(int nb_lig, int nb_col);
};

} // namespace isoline
