// The altitude grid `dtab` and the class raster `tab` of a run, behind one interface: in memory
// when the grid fits in the run's memory budget (memory_store.h), else in horizontal memory
// strips that do, with the rest in spill files (strip_store.h). A store holds rows: it draws the
// records into its grid (read_and_draw, draw_records) and scans it (scan_distinct); then it hands
// the grid out in runs of rows, their codes loaded where the schedule asks, and takes them back
// once written. When each run is classified, thinned and written is the pipeline's choice, not
// the store's (the schedule, in the library's face); both stores give the same values and rows.
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "levels/classification.h"
#include "levels/levels.h"
#include "platform/memory_limit.h"
#include "read/contour_reader.h"
#include "read/record_feed.h"
#include "read/record_loop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace isoline {

// Receives the raster's rows in order.
using RowWriter = std::function<void(std::int32_t row, std::span<const unsigned char> bytes)>;

// What a store may take: the run's memory budget, strips of a fixed height (a hook for the
// tests) and the folder for its spill files.
struct StoreOptions {
    MemoryLimit budget;
    std::optional<std::int32_t> band_rows;
    std::string spill_parent;
};

// A run of rows of the raster: rows first to last - 1.
struct RowRun {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool operator==(const RowRun&) const = default;
};

// Where a store holds a run: the run's first row is row `at` of `grid`, its codes in the grid's
// planes, its classes written over plane 0.
struct RunPlace {
    CodeGrid* grid = nullptr;
    std::int32_t at = 0;
};

class RasterStore {
public:
    virtual ~RasterStore() = default;
    RasterStore() = default;
    RasterStore(const RasterStore&) = delete;
    RasterStore& operator=(const RasterStore&) = delete;

    [[nodiscard]] virtual bool in_strips() const = 0;
    // Reads and draws the records after the header that `reader` has read, then the rest of
    // `rest`; returns min_dyn. In memory, the drawing stops when the codes outgrow the budget and
    // the result says so: the run may then go on in a banded store.
    [[nodiscard]] virtual Drawn read_and_draw(ContourReader& reader, ByteSource& rest,
                                              AltitudeCodes& codes) = 0;
    // The same of the coded records of `feed`, which the store may have made on `pool`. A store
    // that draws text only reads them as the contour text they stand for.
    [[nodiscard]] virtual Drawn draw_records(RecordFeed& feed, AltitudeCodes& codes,
                                             WorkerPool& pool);
    // The first ten distinct values in row-major order.
    [[nodiscard]] virtual DistinctValues scan_distinct(const AltitudeCodes& codes) = 0;
    // The grid as the last phases take it: at most `held` runs of rows at a time (a place each),
    // each run at most `most_rows` high.
    struct RunRoom {
        std::int32_t most_rows = 0;
        int held = 1;
    };
    // Readies the store for its runs of rows, after the scan; throws RunError when the budget
    // does not hold a run of one row.
    [[nodiscard]] virtual RunRoom prepare_runs() = 0;
    // The geometry of the grid, and its byte planes (one a byte of the codes).
    [[nodiscard]] virtual const GridGeometry& geometry() const = 0;
    [[nodiscard]] virtual int planes() const = 0;
    // Where the run `run` is held in place `place` (0 to held - 1).
    [[nodiscard]] virtual RunPlace place(int place, const RowRun& run) = 0;
    // The codes of rows first to last - 1 of `run` into its place; called for parts of a run
    // side by side, on the pool.
    virtual void load(int place, const RowRun& run, std::int32_t first, std::int32_t last) = 0;
    // The codes of row `row` into row `at` of `into`, a grid of planes() planes (the row below a
    // run, which its thinning looks at); called on the pool, beside load().
    virtual void load_row(std::int32_t row, CodeGrid& into, std::int32_t at) = 0;
    // Run `run` is written, and no later run reads its rows (the schedule keeps a copy of the row
    // above the next run): a store may give their memory back now rather than at release().
    // Called on the pool, beside the making of a later run.
    virtual void discard(const RowRun& /*run*/) {}
    // Every run is written: the store lets its grids and files go.
    virtual void release() = 0;
};

// True when the grid of one byte a cell and the reading's buffers of `threads` threads fit in
// `budget`: the store of the grid is then in memory, unless strips are asked for.
[[nodiscard]] bool grid_fits_in_memory(const GridGeometry& geometry, const MemoryLimit& budget,
                                       int threads);

// The store of a grid: in memory when the grid of one byte a cell and the reading's buffers fit
// in the budget, else in strips as high as the budget allows, or in strips of options.band_rows
// rows when that is given. Throws RunError when not one row fits, or when the spill folder
// cannot be made.
[[nodiscard]] std::unique_ptr<RasterStore>
make_raster_store(const GridGeometry& geometry, const StoreOptions& options, WorkerPool& pool);

// The store in strips of a grid whose codes outgrew the store in memory: strips as high as the
// budget allows.
[[nodiscard]] std::unique_ptr<RasterStore>
make_strip_store(const GridGeometry& geometry, const StoreOptions& options, WorkerPool& pool);

// What the reading holds at a time, for `threads` threads reading blocks of `block` bytes.
[[nodiscard]] std::uint64_t reading_bytes(int threads, std::size_t block);
// A block size for the reading that keeps its buffers to half the budget, where blocks of 32 KiB
// or more can.
[[nodiscard]] std::size_t block_for(std::uint64_t budget, int threads);
// Rows of a strip that the budget allows for a raster of nb_col columns with `planes` bytes a
// cell, the reading's buffers set aside; 0 when not even one row fits.
[[nodiscard]] std::int32_t rows_in_budget(std::int32_t nb_col, int planes, std::uint64_t budget,
                                          int threads);
// The rows of a strip, given the rows the budget holds: half of them where there are threads
// to draw a strip while the codes of the one before are written, and the strips stay few enough
// to keep their files open (StripSpill::most_open); else all of them, one strip at a time.
[[nodiscard]] std::int32_t strip_rows(const GridGeometry& geometry, std::int32_t rows, int threads);
// The threads, down to one, for which the budget holds the reading's buffers and a row of nb_col
// columns beside them (a small budget runs on fewer threads rather than not at all); 1 when not
// even one thread's do.
[[nodiscard]] int threads_in_budget(std::int32_t nb_col, std::uint64_t budget, int threads);
// The error of a budget that does not hold a row of nb_col columns at `planes` bytes a cell
// beside the reading's buffers of `threads` threads, naming what does not fit: "<budget>
// (<size>) is too small for the reading's buffers, <size> on N threads", or "... for a band of
// one row of N columns[ at P bytes a cell] beside the reading's buffers (<size>)".
[[nodiscard]] RunError budget_too_small(const MemoryLimit& budget, std::int32_t nb_col, int planes,
                                        int threads);

} // namespace isoline
