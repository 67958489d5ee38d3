// The two grids of a run, as owners over the storage module's row-pointer matrices.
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

template <typename T, T** (*Alloc)(int, int), void (*Release)(T**, int)> class RowMatrix {
public:
    RowMatrix() = default;
    // Allocates NbCol by NbLig zero cells; throws RunError when the memory is refused.
    RowMatrix(int NbCol, int NbLig, const char* what);
    RowMatrix(RowMatrix&& other) noexcept
        : rows_(std::exchange(other.rows_, nullptr)), nb_rows_(other.nb_rows_)
    {
    }
    RowMatrix& operator=(RowMatrix&& other) noexcept
    {
        std::swap(rows_, other.rows_);
        std::swap(nb_rows_, other.nb_rows_);
        return *this;
    }
    RowMatrix(const RowMatrix&) = delete;
    RowMatrix& operator=(const RowMatrix&) = delete;
    ~RowMatrix()
    {
        if (rows_ != nullptr) {
            Release(rows_, nb_rows_);
        }
    }
    T* operator[](int i) { return rows_[i]; }
    const T* operator[](int i) const { return rows_[i]; }
    [[nodiscard]] T** rows() { return rows_; }

private:
    T** rows_ = nullptr;
    int nb_rows_ = 0;
};

using DMatrix = RowMatrix<double, dmatrice, frdmatrice>;
using UCMatrix = RowMatrix<unsigned char, ucmatrice, frucmatrice>;

// Throws the RunError of a refused allocation of `bytes`.
[[noreturn]] void allocation_failed(std::uint64_t bytes, const char* what);

template <typename T, T** (*Alloc)(int, int), void (*Release)(T**, int)>
RowMatrix<T, Alloc, Release>::RowMatrix(int NbCol, int NbLig, const char* what)
    : rows_(Alloc(NbCol, NbLig)), nb_rows_(NbLig)
{
    if (rows_ == nullptr) {
        allocation_failed(static_cast<std::uint64_t>(NbCol) * static_cast<std::uint64_t>(NbLig) *
                              sizeof(T),
                          what);
    }
}

// The altitude grid `dtab` with its raster size.
class AltitudeGrid {
public:
    AltitudeGrid(int nb_lig, int nb_col); // filled as a run starts
    double* operator[](int i) { return cells_[i]; }
    const double* operator[](int i) const { return cells_[i]; }
    [[nodiscard]] int nb_lig() const { return nb_lig_; }
    [[nodiscard]] int nb_col() const { return nb_col_; }

private:
    int nb_lig_;
    int nb_col_;
    DMatrix cells_;
};

// The class raster `tab`.
class ClassRaster {
public:
    ClassRaster(int nb_lig, int nb_col); // every cell the background class
    unsigned char* operator[](int i) { return cells_[i]; }
    const unsigned char* operator[](int i) const { return cells_[i]; }
    [[nodiscard]] int nb_lig() const { return nb_lig_; }
    [[nodiscard]] int nb_col() const { return nb_col_; }

private:
    int nb_lig_;
    int nb_col_;
    UCMatrix cells_;
};

} // namespace isoline
