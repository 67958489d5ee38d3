// The raster in memory: the altitude grid, then the class raster made over it.
#pragma once

#include "grid/grids.h"
#include "store/raster_store.h"

#include <optional>

namespace isoline {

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
};

} // namespace isoline
