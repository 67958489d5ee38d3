// The frame of a window on its lattice.
#include "lattice_window.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "grid/grids.h"

#include <algorithm>
#include <cmath>

namespace isoline {

RasterWindow window_on_lattice(double west, double north, double pixel, std::int32_t rows,
                               std::int32_t cols, const Header& lines, const std::string& path)
{
    // The frame's edges in whole pixels from the window's north-west corner, east and south
    // positive: the cells of the lattice that hold the points of the lines' extent, its
    // eastern and southern edges included, so that no point of the lines is moved onto the frame.
    const double first_col = std::floor((lines.min_x - west) / pixel);
    const double first_row = std::floor((north - lines.max_y) / pixel);
    const double end_col = std::max(std::floor((lines.max_x - west) / pixel), first_col) + 1.0;
    const double end_row = std::max(std::floor((north - lines.min_y) / pixel), first_row) + 1.0;
    const double frame_cols = end_col - first_col;
    const double frame_rows = end_row - first_row;
    const auto fits = [](double x) { return std::abs(x) < 2147483647.0 - grid_margin; };
    if (!fits(frame_cols) || !fits(frame_rows) || !fits(first_col) || !fits(first_row)) {
        throw InputError(path + ": the lines reach " + shortest(frame_cols) + " columns and " +
                         shortest(frame_rows) + " lines of pixel size " + shortest(pixel) +
                         " around the extent, more than a raster can hold: they cannot be "
                         "clipped to it");
    }
    RasterWindow w;
    w.frame.pix_size = pixel;
    w.frame.nb_col = static_cast<std::int32_t>(frame_cols);
    w.frame.nb_lig = static_cast<std::int32_t>(frame_rows);
    w.frame.min_x = west + first_col * pixel;
    w.frame.min_y = north - end_row * pixel;
    w.top = static_cast<std::int32_t>(-first_row);
    w.left = static_cast<std::int32_t>(-first_col);
    w.nb_lig = rows;
    w.nb_col = cols;
    return w;
}

} // namespace isoline
