// The raster in memory.
#include "store/memory_store.h"

#include "read/draw_contours.h"
#include "read/parallel_draw.h"

#include <algorithm>
#include <utility>

namespace isoline {

// Keeps the whole grid in one allocation and hands the drawing and the scan to free functions that
// fill and read it. Runs of rows are places inside that grid, so they need no loading. The
// geometry and the pool are held by reference and must outlive the store; after release() empties
// dtab_, no call may reach the grid.
MemoryStore::MemoryStore(const GridGeometry& geometry, MemoryLimit budget, WorkerPool& pool)
    : geometry_(geometry), budget_(std::move(budget)), pool_(pool)
{
    dtab_.emplace(geometry.nb_lig, geometry.nb_col, &pool_);
}

Drawn MemoryStore::read_and_draw(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    if (pool_.threads() == 1) {
        return draw_contours(reader, geometry_, *dtab_, codes, budget_);
    }
    return draw_in_parallel(reader, rest, geometry_, *dtab_, codes, budget_, pool_);
}

Drawn MemoryStore::draw_records(RecordFeed& feed, AltitudeCodes& codes, WorkerPool& pool)
{
    if (pool.threads() == 1) {
        FeedRecords records(feed, pool);
        return draw_contours(records, geometry_, *dtab_, codes, budget_);
    }
    return draw_records_in_parallel(feed, geometry_, *dtab_, codes, budget_, pool);
}

DistinctValues MemoryStore::scan_distinct(const AltitudeCodes& codes)
{
    return isoline::scan_distinct(*dtab_, codes, &pool_);
}

RasterStore::RunRoom MemoryStore::prepare_runs() { return {geometry_.nb_lig, 2}; }

// The place number is not needed: runs stay apart by their rows, so one of rows 40 to 59 starts at
// row 40.
RunPlace MemoryStore::place(int /*place*/, const RowRun& run) { return {&*dtab_, run.first}; }

void MemoryStore::load_row(std::int32_t row, CodeGrid& into, std::int32_t at)
{
    const auto width = static_cast<std::size_t>(geometry_.nb_col);
    for (int k = 0; k < dtab_->planes(); ++k) {
        std::copy_n(dtab_->plane(k)[row], width, into.plane(k)[at]);
    }
}

} // namespace isoline
