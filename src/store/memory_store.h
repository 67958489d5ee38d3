// The raster in memory: the altitude grid, whose first plane then takes the classes.
#pragma once

#include "grid/grids.h"
#include "store/raster_store.h"

#include <optional>

namespace isoline {

class MemoryStore final : public RasterStore {
public:
    MemoryStore(const GridGeometry& geometry, MemoryLimit budget, WorkerPool& pool);

    [[nodiscard]] bool in_strips() const override { return false; }
    [[nodiscard]] Drawn read_and_draw(ContourReader& reader, ByteSource& rest,
                                      AltitudeCodes& codes) override;
    [[nodiscard]] Drawn draw_records(RecordFeed& feed, AltitudeCodes& codes,
                                     WorkerPool& pool) override;
    [[nodiscard]] DistinctValues scan_distinct(const AltitudeCodes& codes) override;
    // Every run is held where it is in the grid: any two of them at a time, of any height.
    [[nodiscard]] RunRoom prepare_runs() override;
    [[nodiscard]] const GridGeometry& geometry() const override { return geometry_; }
    [[nodiscard]] int planes() const override { return dtab_->planes(); }
    [[nodiscard]] RunPlace place(int place, const RowRun& run) override;
    void load(int /*place*/, const RowRun& /*run*/, std::int32_t /*first*/,
              std::int32_t /*last*/) override
    {
        // The codes are where the run is.
    }
    void load_row(std::int32_t row, CodeGrid& into, std::int32_t at) override;
    // The rows of a written run: their pages given back while the later runs are made, so that
    // what is left to free at the end is small.
    void discard(const RowRun& run) override { dtab_->discard_rows(run.first, run.last); }
    void release() override { dtab_.reset(); }

private:
    const GridGeometry& geometry_;
    MemoryLimit budget_;
    WorkerPool& pool_;
    std::optional<CodeGrid> dtab_;
};

} // namespace isoline
