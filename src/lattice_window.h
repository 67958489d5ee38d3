// The grid of a raster as GDAL's tools lay it (-tr, -te, -ts, -tap), and its raster as a window
// of the lattice of its pixel: the lines are drawn on a frame of that lattice that holds their
// extent, the same for every window of the lattice, so that windows cut from one region mosaic
// into the region.
#pragma once

#include "convert.h"
#include "grid/grid_setup.h"
#include "window.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace isoline {

// The grid asked for, by gdal_rasterize's options.
struct GridChoice {
    double pixel = 0.0;                              // -tr X; unused with `size`
    double pixel_height = 0.0;                       // -tr X Y's Y; 0: X
    std::optional<Extent> extent;                    // -te
    std::optional<std::array<std::int32_t, 2>> size; // -ts COLS ROWS
    bool align = false;                              // -tap
    // Without -te, -ts and -tap: the grid of a contour file's header, from its south-west
    // corner, rather than gdal_rasterize's over the envelope of the lines.
    bool header_grid = false;
};

// The grid of the raster: the conversion's pixel and extent, and the raster's place.
struct LaidGrid {
    double pixel = 0.0;
    double pixel_height = 0.0;    // of pixels that are not square; 0: pixel
    std::optional<Extent> extent; // replaces the source's; none: the grid of its header
    GridGeometry geometry;
    std::array<double, 6> geotransform{}; // GDAL's
};

// The grid of `choice` over the lines' extent `data` (a contour file's header, or the envelope
// of a vector source's lines). A header's grid as isoline_gridmaker lays it, from the
// south-west corner; otherwise gdal_rasterize's: its counts, the north-west corner at (xmin,
// ymax), rows counted down, the envelope widened by half a pixel on every side unless -te,
// -ts or -tap lays it. InputError, on `path`, for a grid that cannot be laid.
[[nodiscard]] LaidGrid lay_grid(const GridChoice& choice, const Extent& data,
                                const std::string& path);

// The raster of `grid` as a window of its lattice around the lines' extent `lines` when it lies
// on GDAL's grid; none for a header's grid.
[[nodiscard]] std::optional<RasterWindow> window_of(const LaidGrid& grid, const Extent& lines,
                                                    const std::string& path);

// The window of `rows` x `cols` pixels of side `pixel` (of `pixel` by `height` when a height
// is given) from its north-west corner (west, north) on the frame of whole pixels of its lattice
// that holds the extent of `lines` (its altitudes unused). InputError, on `path`, when the
// frame's counts do not fit in 32 bits.
[[nodiscard]] RasterWindow window_on_lattice(double west, double north, double pixel,
                                             std::int32_t rows, std::int32_t cols,
                                             const Header& lines, const std::string& path,
                                             double height = 0.0);

} // namespace isoline
