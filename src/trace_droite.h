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

// trace_droite for endpoints already on the raster. Most segments of a contour line move at
// most one cell along each axis; their chain is just their two ends, written here without
// the setup of the general chain.
inline void trace_on_raster(AltitudeGrid& dtab, std::int32_t ideb, std::int32_t jdeb,
                            std::int32_t ifin, std::int32_t jfin, double alti)
{
    const auto near = [](std::int32_t d) { return static_cast<std::uint32_t>(d + 1) <= 2; };
    if (near(ifin - ideb) && near(jfin - jdeb)) {
        dtab[ideb][jdeb] = alti;
        dtab[ifin][jfin] = alti;
        return;
    }
    trace_droite(dtab, ideb, jdeb, ifin, jfin, alti);
}

} // namespace isoline
