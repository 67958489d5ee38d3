// The schedule of the last phases: the raster taken from its store a run of rows at a time, each
// run classified, then thinned, then handed to the writer, in order. Where the store holds two
// runs at a time and there are threads, the next run is classified and thinned while the one
// before is written; else one run after the other. This is the one place that classifies and
// thins the cells of a run, whatever the store.
#pragma once

#include "common/worker_pool.h"
#include "levels/classification.h"
#include "store/raster_store.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace isoline {

// The runs of a raster of nb_lig rows, in order, none higher than `most` rows (1 at least):
// with `overlap`, the first of 64 rows (or `most`) and each one after it twice as high up to
// `most`, so that the writing starts early; else all of `most` rows.
[[nodiscard]] std::vector<RowRun> lay_runs(std::int32_t nb_lig, std::int32_t most, bool overlap);

// What the schedule tells as it goes, on the caller's thread.
struct ScheduleCalls {
    // "thin" before the first row is thinned, "output" before the first row is written.
    std::function<void(const char* phase)> phase;
    // Rows 200, 400, ... (counted from 1), before any cell of that row is classified.
    RowProgress progress;
};

// Classifies (by `table`, a class a code), thins and writes every row of the store's grid, in
// runs, on the pool; `write` gets every row once, in order, on the caller's thread. The store is
// released after the last row. Should a run or the writing fail, the tasks started end first,
// the progress reports left come all the same (as a run that classifies every row before its
// first is written would show them), and the error goes on.
void classify_thin_write(RasterStore& store, const std::vector<unsigned char>& table,
                         WorkerPool& pool, const ScheduleCalls& calls, const RowWriter& write);

} // namespace isoline
