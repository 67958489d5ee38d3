// The raster in horizontal memory strips, for a grid larger than the memory budget. Each phase
// goes through the raster a run of rows at a time and keeps its result in a spill file:
//   read_and_draw  every segment to the spill file of each strip it touches, in file order; then
//                  each strip drawn from its file, a run of rows at a time, its codes kept in the
//                  code file;
//   scan_distinct  the code file read from the start until ten distinct values are found;
//   the last runs  the code file read back a run of rows at a time into one of the drawing's
//                  grids (two where the budget and the threads allow, so that the schedule makes
//                  one run while the one before is written).
// Where the budget and the threads allow, two strips are held at a time, one drawn while the
// codes of the one before are written; the budget is then shared between the two.
// The console, the three outputs and the errors are those of the run in memory.
#pragma once

#include "grid/banded_drawing.h"
#include "store/raster_store.h"
#include "store/spill.h"

#include <memory>
#include <optional>
#include <vector>

namespace isoline {

class StripStore final : public RasterStore {
public:
    // Strips of `band_rows` rows (fewer for the last); when options.band_rows is given, no run of
    // rows of any phase is higher either. Throws RunError when band_rows is below 1 (the budget
    // does not hold one row) and when the spill folder cannot be made.
    StripStore(const GridGeometry& geometry, const StoreOptions& options, WorkerPool& pool,
               std::int32_t band_rows);
    ~StripStore() override;

    [[nodiscard]] bool in_strips() const override { return true; }
    [[nodiscard]] Drawn read_and_draw(ContourReader& reader, ByteSource& rest,
                                      AltitudeCodes& codes) override;
    [[nodiscard]] DistinctValues scan_distinct(const AltitudeCodes& codes) override;
    [[nodiscard]] RunRoom prepare_runs() override;
    [[nodiscard]] const GridGeometry& geometry() const override { return geometry_; }
    [[nodiscard]] int planes() const override { return planes_; }
    [[nodiscard]] RunPlace place(int place, const RowRun& run) override;
    void load(int place, const RowRun& run, std::int32_t first, std::int32_t last) override;
    void load_row(std::int32_t row, CodeGrid& into, std::int32_t at) override;
    void release() override;

private:
    // The first reading: every segment to the spill file of each strip it touches.
    double spill_segments(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes);
    // Each strip drawn from its spill file, its codes appended to the code file.
    void draw_strips();
    // Rows of a run of `planes` bytes a cell, `beside` rows more held beside it.
    [[nodiscard]] std::int32_t run_rows(int planes, std::int32_t beside) const;

    const GridGeometry& geometry_;
    MemoryLimit budget_;
    WorkerPool& pool_;
    std::int32_t most_rows_;  // rows of a run at a time, at most (the tests' hook)
    std::int32_t strip_rows_; // checked before the spill folder is made
    SpillFolder folder_;
    Bands strips_;
    StripSpill spill_;
    int planes_ = 1;
    std::unique_ptr<CodeSpill> codes_;
    std::vector<CodeGrid> parts_; // the drawing's grids, kept for the phases after it
};

} // namespace isoline
