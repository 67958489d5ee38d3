// Reading and drawing the coded records on several threads, with the grid, the codes, the lowest
// altitude and the first error of the one-thread record loop.
//
// The text after the header is cut into blocks at white space (at a line end where there is
// one), so that no field spans two blocks, and the blocks go in waves, two a thread. Each block
// is read as if it began a record and a line: it converts its records by the same scanner and
// general rules, and runs them through a record loop of its own, which makes its segments and
// notes its altitude records and what it takes over from the blocks before it (the current
// point, the current altitude). The field and line counts of the blocks before it then give each
// block its true place; the few that do not begin a record (a record spanning two blocks), and
// those that met an error, are read again from their true place. The records that span blocks
// are joined, in file order, by the one-thread loop; it also gives the altitudes their codes in
// file order, and finds the first error. The raster is drawn in horizontal bands, one task
// each: a band replays, in file order, the segments that touch its rows and writes only those.
// A segment's chain is the same in every band, and each cell lies in one band, so every cell
// gets the last writer it gets on one thread.
#pragma once

#include "common/byte_source.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "platform/memory_limit.h"
#include "read/contour_reader.h"
#include "read/record_feed.h"
#include "read/record_loop.h"

#include <cstddef>
#include <functional>
#include <span>

namespace isoline {

inline constexpr std::size_t default_read_block = std::size_t{1} << 19;

// Draws the records after the header that `reader` has read, then the rest of `source`, on the
// threads of `pool`; returns min_dyn, or the error of a grid whose codes outgrew `memory` where
// the one-thread loop meets it. Throws the errors of the one-thread record loop, once the
// records before them are drawn.
Drawn draw_in_parallel(const ContourReader& reader, ByteSource& source,
                       const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                       const MemoryLimit& memory, WorkerPool& pool,
                       std::size_t block = default_read_block);

// The same drawing of the coded records of a feed, its parts converted side by side.
Drawn draw_records_in_parallel(RecordFeed& feed, const GridGeometry& geometry, CodeGrid& dtab,
                               AltitudeCodes& codes, const MemoryLimit& memory, WorkerPool& pool);

class Bands;

// Keeps a band's segments, in file order; called for the bands side by side, a band by one
// thread at a time.
using SegmentKeeper = std::function<void(int band, const SegmentRuns& runs)>;

// The same reading, with each segment handed to `spill` for every band it touches, in file
// order, as runs of at most `longest_run` segments, for a raster drawn band by band afterwards;
// returns min_dyn.
double spill_in_parallel(const ContourReader& reader, ByteSource& source,
                         const GridGeometry& geometry, AltitudeCodes& codes, WorkerPool& pool,
                         std::size_t block, const Bands& bands, std::uint32_t longest_run,
                         const SegmentKeeper& spill);

} // namespace isoline
