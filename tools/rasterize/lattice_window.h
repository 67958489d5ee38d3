// The raster of a grid laid as GDAL's tools lay it (-te, -ts, -tap) as a window of the lattice
// of its pixel: the lines are drawn on a frame of that lattice that holds their extent, the same
// for every window of the lattice, so that windows cut from one region mosaic into the region.
#pragma once

#include "grid/grid_setup.h"
#include "window.h"

#include <cstdint>
#include <string>

namespace isoline {

// The window of `rows` x `cols` pixels of side `pixel` from its north-west corner (west, north)
// on the frame of whole pixels of its lattice that holds the extent of `lines` (its altitudes
// unused). InputError, on `path`, when the frame's counts do not fit in 32 bits.
[[nodiscard]] RasterWindow window_on_lattice(double west, double north, double pixel,
                                             std::int32_t rows, std::int32_t cols,
                                             const Header& lines, const std::string& path);

} // namespace isoline
