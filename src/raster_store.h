// The altitude grid `dtab` and the class raster `tab` of a run: in memory when the grid fits in
// the run's memory budget, else in horizontal bands that do, with the rest in spill files.
//
// In bands, the reading spills every segment to the file of each band it touches, in file
// order; then each band in turn is drawn from its file, its distinct values scanned in row-major
// order and its codes kept in a file of the run's. After the interval dialogue the raster is
// classified, thinned (each run of rows with the rows beside it, as they are before thinning) and
// written in row order, a run of rows at a time. The console, the three outputs and the errors
// are those of the run in memory.
#pragma once

#include "altitude_codes.h"
#include "byte_source.h"
#include "classification.h"
#include "contour_reader.h"
#include "grid_setup.h"
#include "grids.h"
#include "levels.h"
#include "platform/memory_limit.h"
#include "worker_pool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace isoline {

// Receives the raster's rows in order.
using RowWriter = std::function<void(std::int32_t row, std::span<const unsigned char> bytes)>;

class RasterStore {
public:
    // In memory when the grid of one byte a cell and the reading's buffers fit in `budget`, or in
    // bands of `band_rows` rows when that is given (a hook for the tests).
    RasterStore(const GridGeometry& geometry, const MemoryLimit& budget, WorkerPool& pool,
                std::optional<std::int32_t> band_rows = std::nullopt);
    ~RasterStore();
    RasterStore(const RasterStore&) = delete;
    RasterStore& operator=(const RasterStore&) = delete;

    [[nodiscard]] bool in_bands() const { return bands_ != nullptr; }

    // Reads and draws the records after the header that `reader` has read, then the rest of
    // `rest`; returns min_dyn. In memory, a grid whose codes outgrow the budget goes on in bands:
    // the contour file is then read again from its start, when `rest` can be read at any place.
    double read_and_draw(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes);
    // The first ten distinct values in row-major order.
    [[nodiscard]] DistinctValues scan_distinct(const AltitudeCodes& codes);
    // Gives every cell its class, reporting progress for rows 200, 400, ... (in bands, as the
    // rows are written).
    void classify(const AltitudeCodes& codes, const LevelTable& levels, RowProgress progress);
    // The corner thinning (in bands, as the rows are written).
    void thin();
    // Every row of the class raster, in order.
    void write_rows(const RowWriter& write);

private:
    struct Banded;
    void go_in_bands(std::int32_t band_rows);

    const GridGeometry& geometry_;
    MemoryLimit budget_;
    WorkerPool& pool_;
    std::optional<CodeGrid> dtab_;
    std::optional<ClassRaster> tab_;
    std::unique_ptr<Banded> bands_;
};

// True when a run keeps the grid of `geometry` in memory within `budget`, false when it goes in
// bands and spills.
[[nodiscard]] bool grid_fits_in_memory(const GridGeometry& geometry, const MemoryLimit& budget,
                                       int threads);

// Throws RunError when the grid goes in bands and the disk of the spill folder has less room
// free than its codes take, one byte a cell at least.
void check_room_for_spill(const GridGeometry& geometry, const MemoryLimit& budget, int threads);

// Rows of a band that the budget allows for a raster of nb_col columns with `planes` bytes a
// cell, the reading's buffers set aside; 0 when not even one row fits.
[[nodiscard]] std::int32_t rows_in_budget(std::int32_t nb_col, int planes, std::uint64_t budget,
                                          int threads);

} // namespace isoline
