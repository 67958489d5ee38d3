// Corner thinning: removes the corner pixel of every right-angled bend of a line of one class.
#pragma once

#include "common/worker_pool.h"
#include "grid/grids.h"

namespace isoline {

// Neighbour bits, clockwise from north-west (row i - 1 is north, column j - 1 west).
inline constexpr int bit_nw = 1, bit_n = 2, bit_ne = 4, bit_e = 8, bit_se = 16, bit_s = 32,
                     bit_sw = 64, bit_w = 128;

// Mask of the eight neighbours of (i, j) that hold `val`.
[[nodiscard]] int neighbour_mask(const ClassRaster& tab, int i, int j, unsigned char val);

// True for the masks of a corner: exactly two same-class neighbours, one beside the cell in its
// row and one above or below it.
[[nodiscard]] constexpr bool is_corner(int jval)
{
    return jval == (bit_n | bit_e) || jval == (bit_e | bit_s) || jval == (bit_s | bit_w) ||
           jval == (bit_w | bit_n);
}

// One pass over the inner cells, in place: a corner becomes background. The outer rows and
// columns are never changed but count as neighbours. Clearing a corner never changes whether
// another cell is a corner: its only same-class neighbours are its two arms, and each arm keeps
// the other as a diagonal neighbour, which is no corner either. So the result equals a pass over
// an unchanged copy, whatever the order in which the cells are taken. With a pool, bands of rows
// are thinned on its threads; the result is the same.
void thin_corners(ClassRaster& tab, WorkerPool* pool = nullptr);

// The same pass over some rows of a raster of nb_col columns held elsewhere: `rows` are
// `count` rows in order, `above` the row before them and `below` the row after them (either
// null where there is none: a raster's first and last rows are never thinned), as they were
// before any was thinned.
void thin_rows(unsigned char* const* rows, int count, int nb_col, const unsigned char* above,
               const unsigned char* below);

} // namespace isoline
