// Drawing of one straight segment of a contour line into the altitude grid.
#pragma once

#include "grids.h"

#include <cstdint>

namespace isoline {

// Writes `alti` into the chain of cells from (ideb, jdeb) to (ifin, jfin), row first: one cell
// per index of the longer axis, 8-connected, start and end included. Endpoints outside the
// raster are first moved onto its nearest border row or column (on copies). The raster must
// have at least one row and one column.
void trace_droite(AltitudeGrid& dtab, std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                  std::int32_t jfin, double alti);

} // namespace isoline
