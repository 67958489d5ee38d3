// The record loop: every polyline of the contour file drawn into the altitude grid, each segment
// at the altitude of the last altitude record before it.
#pragma once

#include "contour_reader.h"
#include "grid_setup.h"
#include "grids.h"

namespace isoline {

// Where the lowest altitude starts: an altitude record at or above it does not lower it.
inline constexpr double min_dyn_start = 10000.0;

// Reads the coded records to the end of the data and draws every segment into dtab. Returns
// min_dyn: the lowest altitude of the altitude records, 10000 when none is lower.
double draw_contours(ContourReader& reader, const GridGeometry& geometry, AltitudeGrid& dtab);

} // namespace isoline
