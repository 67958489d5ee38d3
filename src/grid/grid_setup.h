// Laying the raster over the contour file's extent: square pixels, columns from the west,
// rows from the north, and the cell of a map point.
#pragma once

#include "common/numbers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace isoline {

// The header of a contour file: its extent and its altitude range.
struct Header {
    double min_x = 0.0, min_y = 0.0;
    double max_x = 0.0, max_y = 0.0;
    double min_alt = 0.0, max_alt = 0.0;
};

// The larger frame that a grid is a part of: the lines are laid and drawn on the frame, and the
// grid holds its rows top to top + nb_lig - 1 and columns left to left + nb_col - 1.
struct DrawingFrame {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t nb_lig = 0; // the frame's
    std::int32_t nb_col = 0;
};

// An index moved onto the raster's range 0..count-1, as trace_droite moves its endpoints.
inline std::int32_t clamp_index(std::int32_t index, std::int32_t count)
{
    if (index < 0) {
        index = 0;
    }
    if (index > count - 1) {
        index = count - 1;
    }
    return index;
}

// Pixels of pix_size by pixel_height() over the header's extent. Column j counts from the
// western edge, row i from the northern one. A grid that is part of a frame has the frame's
// south-west corner in min_x, min_y.
struct GridGeometry {
    double min_x = 0.0;
    double min_y = 0.0;
    double pix_size = 1.0;   // the pixel's width
    double pix_height = 0.0; // its height when the pixels are not square; 0: pix_size
    std::int32_t nb_lig = 0;
    std::int32_t nb_col = 0;
    std::optional<DrawingFrame> frame;
    // The altitude of an altitude record times altitude_scale is what the grid codes: 1, but
    // for levels at an interval or from an offset with a fraction (in half metres: 2).
    double altitude_scale = 1.0;
};

// The height of the grid's pixels.
[[nodiscard]] inline double pixel_height(const GridGeometry& g)
{
    return g.pix_height > 0.0 ? g.pix_height : g.pix_size;
}

// Rows and columns: the extent over the pixel's height and width, rounded, halves up (a
// pix_height of 0: square pixels). Throws InputError (on `path`) for an extent that gives fewer
// than one row or column, and for a raster whose counts do not fit in 32 bits (a raster larger
// than memory is drawn in bands).
GridGeometry size_grid(const Header& header, double pix_size, const std::string& path,
                       double pix_height = 0.0);

// The cell of a map point, before clamping. The row is measured down from the rounded row
// count, so the southern limit min_y lands one past the last row and the rasterizer clamps it.
// An index beyond 32 bits is held at the nearest bound, so the segment runs to the border.
inline void cell_of(const GridGeometry& g, double x, double y, std::int32_t& i, std::int32_t& j)
{
    double f_i = (y - g.min_y) / pixel_height(g);
    f_i = (g.frame ? g.frame->nb_lig : g.nb_lig) - f_i;
    const double f_j = (x - g.min_x) / g.pix_size;
    i = saturated_integer_part(f_i);
    j = saturated_integer_part(f_j);
}

// The cell of a map point moved onto the raster, or onto the frame of a grid that is part of
// one, in the grid's rows and columns (outside them for a point of the frame beyond the grid).
inline void grid_cell_of(const GridGeometry& g, double x, double y, std::int32_t& i,
                         std::int32_t& j)
{
    cell_of(g, x, y, i, j);
    if (g.frame) {
        i = clamp_index(i, g.frame->nb_lig) - g.frame->top;
        j = clamp_index(j, g.frame->nb_col) - g.frame->left;
        return;
    }
    i = clamp_index(i, g.nb_lig);
    j = clamp_index(j, g.nb_col);
}

} // namespace isoline
