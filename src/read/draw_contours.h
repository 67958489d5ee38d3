// The record loop: every polyline of the contour file drawn into the altitude grid, each segment
// at the altitude of the last altitude record before it.
#pragma once

#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "platform/memory_limit.h"
#include "read/contour_reader.h"
#include "read/record_loop.h"

namespace isoline {

// Reads the coded records to the end of the data and draws every segment into dtab, as the code
// of its altitude in `codes`, on one thread. Returns min_dyn: the lowest altitude of the altitude
// records, min_dyn_start when none is lower. A code beyond the grid's planes adds a plane, when
// the grid then still fits in `memory` (by default the limit that applies to this process now).
double draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes);
double draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes, const MemoryLimit& memory);

// The phase of a run: the records after the header that `reader` has read, then the rest of
// the contour file, drawn on the pool's threads (read by the parallel reader when there are
// several).
double read_and_draw(ContourReader& reader, ByteSource& rest, const GridGeometry& geometry,
                     CodeGrid& dtab, AltitudeCodes& codes, WorkerPool& pool);

} // namespace isoline
