// The raster in memory: the altitude grid, then the class raster made over it.
#pragma once

#include "grid/grids.h"
#include "store/raster_store.h"

#include <optional>
#include <vector>

namespace isoline {

// Rows of a run of the overlapped pass below: a few runs a thread, of some hundreds of rows.
[[nodiscard]] int finishing_run_rows(std::int32_t nb_lig, int threads);

// Classifies (by `table`, over plane 0) and, with `thin`, thins the grid's rows in runs of
// `run_rows` rows on the pool, and hands each row to `write` on the caller's thread, in order,
// as soon as its run is done, while later runs are computed: a run is thinned once it and the
// runs beside it are classified, with copies of the rows beside it as they were before any was
// thinned, so the rows are those of classify_rows over the whole grid, then thin_corners. An
// exception of `write` ends the pass once the tasks started have run.
void finish_and_write(CodeGrid& dtab, const std::vector<unsigned char>& table, bool thin,
                      WorkerPool& pool, int run_rows, const RowWriter& write);

class MemoryStore final : public RasterStore {
public:
    MemoryStore(const GridGeometry& geometry, MemoryLimit budget, WorkerPool& pool);

    [[nodiscard]] bool in_bands() const override { return false; }
    [[nodiscard]] Drawn read_and_draw(ContourReader& reader, ByteSource& rest,
                                      AltitudeCodes& codes) override;
    [[nodiscard]] Drawn draw_records(RecordFeed& feed, AltitudeCodes& codes,
                                     WorkerPool& pool) override;
    [[nodiscard]] DistinctValues scan_distinct(const AltitudeCodes& codes) override;
    void classify(const AltitudeCodes& codes, const LevelTable& levels,
                  const RowProgress& progress) override;
    void thin() override;
    void write_rows(const RowWriter& write) override;

private:
    const GridGeometry& geometry_;
    MemoryLimit budget_;
    WorkerPool& pool_;
    std::optional<CodeGrid> dtab_;
    std::optional<ClassRaster> tab_;
    // On several threads the classes and the thinning wait for the writing, which they overlap.
    std::vector<unsigned char> table_;
    bool finishing_ = false;
    bool thinning_ = false;
};

} // namespace isoline
