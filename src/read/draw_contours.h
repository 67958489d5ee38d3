// The record loop: every polyline of the contour file drawn into the altitude grid, each segment
// at the altitude of the last altitude record before it.
#pragma once

#include "grid/altitude_codes.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "platform/memory_limit.h"
#include "read/contour_reader.h"
#include "read/record_loop.h"

namespace isoline {

// Reads the coded records to the end of the data and draws every segment into dtab, as the code
// of its altitude in `codes`, on one thread; returns min_dyn, the lowest altitude of the altitude
// records (min_dyn_start when none is lower). A code beyond the grid's planes adds a plane, when
// the grid then still fits in `memory`; when it does not, the drawing stops there and says so.
Drawn draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                    AltitudeCodes& codes, const MemoryLimit& memory);
// The same within the limit that applies to this process now; returns min_dyn, or throws the
// error of a grid that outgrew it.
double draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes);

} // namespace isoline
