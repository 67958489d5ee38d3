// A window of a larger raster: the rows and columns that a run keeps of the raster that its lines
// are drawn on. The lines are laid and drawn on the frame, whatever the window, so that a window
// is, byte for byte, the crop of any larger window of the same frame; the thinning of the
// window's border cells sees their neighbours beyond it.
#pragma once

#include "grid/grid_setup.h"

#include <cstdint>

namespace isoline {

struct RasterWindow {
    GridGeometry frame;      // the raster the lines are drawn on: its south-west corner, counts
    std::int32_t top = 0;    // the window's first row and column on the frame: either may be
    std::int32_t left = 0;   // negative, or beyond the frame, for a window beyond the lines
    std::int32_t nb_lig = 0; // the window's rows and columns, 1 at least
    std::int32_t nb_col = 0;
};

} // namespace isoline
