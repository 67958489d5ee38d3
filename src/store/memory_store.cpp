// The raster in memory.
#include "store/memory_store.h"

#include "levels/thinning.h"
#include "read/draw_contours.h"
#include "read/parallel_draw.h"

#include <utility>

namespace isoline {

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

void MemoryStore::classify(const AltitudeCodes& codes, const LevelTable& levels,
                           const RowProgress& progress)
{
    tab_.emplace(isoline::classify(std::move(*dtab_), codes, levels, progress, &pool_));
    dtab_.reset();
}

void MemoryStore::thin() { thin_corners(*tab_, &pool_); }

void MemoryStore::write_rows(const RowWriter& write)
{
    const auto width = static_cast<std::size_t>(geometry_.nb_col);
    for (std::int32_t i = 0; i < geometry_.nb_lig; ++i) {
        write(i, std::span<const unsigned char>((*tab_)[i], width));
    }
}

} // namespace isoline
