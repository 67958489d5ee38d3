// The grid as GDAL's tools lay it, and the frame of a window on its lattice.
#include "lattice_window.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "grid/grids.h"

#include <algorithm>
#include <cmath>

namespace isoline {

RasterWindow window_on_lattice(double west, double north, double pixel, std::int32_t rows,
                               std::int32_t cols, const Header& lines, const std::string& path,
                               double height)
{
    const double pixel_y = height > 0.0 ? height : pixel;
    // The frame's edges in whole pixels from the window's north-west corner, east and south
    // positive: the cells of the lattice that hold the points of the lines' extent, its
    // eastern and southern edges included, so that no point of the lines is moved onto the frame.
    const double first_col = std::floor((lines.min_x - west) / pixel);
    const double first_row = std::floor((north - lines.max_y) / pixel_y);
    const double end_col = std::max(std::floor((lines.max_x - west) / pixel), first_col) + 1.0;
    const double end_row = std::max(std::floor((north - lines.min_y) / pixel_y), first_row) + 1.0;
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
    w.frame.pix_height = height;
    w.frame.nb_col = static_cast<std::int32_t>(frame_cols);
    w.frame.nb_lig = static_cast<std::int32_t>(frame_rows);
    w.frame.min_x = west + first_col * pixel;
    w.frame.min_y = north - end_row * pixel_y;
    w.top = static_cast<std::int32_t>(-first_row);
    w.left = static_cast<std::int32_t>(-first_col);
    w.nb_lig = rows;
    w.nb_col = cols;
    return w;
}

namespace {

// The sizes of a pixel of -ts, one size to the precision of the counts: square.
bool one_size(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(a, b); }

std::string extent_text(const Extent& e)
{
    return shortest(e.min_x) + " " + shortest(e.min_y) + " " + shortest(e.max_x) + " " +
           shortest(e.max_y);
}

} // namespace

LaidGrid lay_grid(const GridChoice& o, const Extent& data, const std::string& path)
{
    LaidGrid g;
    Extent e = o.extent.value_or(data);
    if (o.extent && !(e.min_x < e.max_x && e.min_y < e.max_y)) {
        throw InputError(path + ": the extent " + extent_text(e) +
                         ": XMIN must be below XMAX and YMIN below YMAX");
    }
    g.pixel = o.pixel;
    g.pixel_height = o.pixel_height;
    const bool laid_by_options = o.extent || o.size || o.align;
    if (!laid_by_options && !o.header_grid) {
        // gdal_rasterize's counts over it, rounded, give at least one row and one column, so
        // that a line along a row or a column is drawn too.
        const double half_x = g.pixel / 2.0;
        const double half_y = (g.pixel_height > 0.0 ? g.pixel_height : g.pixel) / 2.0;
        e = {e.min_x - half_x, e.min_y - half_y, e.max_x + half_x, e.max_y + half_y};
    }
    if (o.size) {
        const double x = (e.max_x - e.min_x) / (*o.size)[0];
        const double y = (e.max_y - e.min_y) / (*o.size)[1];
        if (!(x > 0.0) || !(y > 0.0) || !std::isfinite(x) || !std::isfinite(y)) {
            throw InputError("-ts " + std::to_string((*o.size)[0]) + " " +
                             std::to_string((*o.size)[1]) + " over the extent " + extent_text(e) +
                             " gives pixels of " + shortest(x) + " by " + shortest(y) +
                             ": the extent needs a width and a height");
        }
        g.pixel = x;
        // Square pixels keep one size, however the counts round their quotients.
        g.pixel_height = one_size(x, y) ? 0.0 : y;
    }
    const double height = g.pixel_height > 0.0 ? g.pixel_height : g.pixel;
    if (o.align) {
        e.min_x = std::floor(e.min_x / g.pixel) * g.pixel;
        e.min_y = std::floor(e.min_y / height) * height;
        e.max_x = std::ceil(e.max_x / g.pixel) * g.pixel;
        e.max_y = std::ceil(e.max_y / height) * height;
    }
    Header header;
    header.min_x = e.min_x;
    header.min_y = e.min_y;
    header.max_x = e.max_x;
    header.max_y = e.max_y;
    g.geometry = size_grid(header, g.pixel, path, g.pixel_height);
    if (!laid_by_options && o.header_grid) {
        const double north = e.min_y + static_cast<double>(g.geometry.nb_lig) * height;
        g.geotransform = {e.min_x, g.pixel, 0.0, north, 0.0, -height};
        return g;
    }
    if (o.size) {
        g.geometry.nb_col = (*o.size)[0];
        g.geometry.nb_lig = (*o.size)[1];
    }
    // The conversion lays its rows from the south edge: that edge is put where GDAL's last row
    // ends, so that its rows fall where GDAL's do.
    const double cols = g.geometry.nb_col;
    const double rows = g.geometry.nb_lig;
    g.extent = Extent{e.min_x, e.max_y - rows * height, e.min_x + cols * g.pixel, e.max_y};
    g.geometry.min_y = g.extent->min_y;
    g.geotransform = {e.min_x, g.pixel, 0.0, e.max_y, 0.0, -height};
    return g;
}

std::optional<RasterWindow> window_of(const LaidGrid& grid, const Extent& lines,
                                      const std::string& path)
{
    if (!grid.extent) {
        return std::nullopt;
    }
    Header extent;
    extent.min_x = lines.min_x;
    extent.min_y = lines.min_y;
    extent.max_x = lines.max_x;
    extent.max_y = lines.max_y;
    return window_on_lattice(grid.geotransform[0], grid.geotransform[3], grid.pixel,
                             grid.geometry.nb_lig, grid.geometry.nb_col, extent, path,
                             grid.pixel_height);
}

} // namespace isoline
