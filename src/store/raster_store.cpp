// The choice between the stores, and the budget of the reading.
#include "store/raster_store.h"

#include "common/text_format.h"
#include "grid/grids.h"
#include "read/parallel_draw.h"
#include "store/memory_store.h"
#include "store/spill.h"
#include "store/strip_store.h"

namespace isoline {

// Shares the run's memory budget between the reading's buffers and the grid, and picks the store
// from the result. The buffers are counted first, at ten blocks a thread, and what is left over
// gives the rows of a strip. A strip request comes first, then the grid in memory if it fits, then
// strips. The error text repeats the same sums, so it has to change with them.
std::uint64_t reading_bytes(int threads, std::size_t block)
{
    // Up to four waves of `block` bytes of text a thread (two blocks of half of it), each with
    // its segments.
    return std::uint64_t{4} * static_cast<std::uint64_t>(threads) * 5 * block / 2;
}

std::size_t block_for(std::uint64_t budget, int threads)
{
    std::size_t block = default_read_block;
    // The halving stops at 32 KiB even if the buffers still exceed half the budget. On 4 threads,
    // 64 KiB blocks take 2.5 MiB, which a budget of 5 MiB just accepts.
    while (block > (std::size_t{32} << 10) && reading_bytes(threads, block) > budget / 2) {
        block /= 2;
    }
    return block;
}

std::int32_t rows_in_budget(std::int32_t nb_col, int planes, std::uint64_t budget, int threads)
{
    const std::uint64_t reading = reading_bytes(threads, block_for(budget, threads));
    // Tested before the subtraction below, which is unsigned and would wrap to a huge row count.
    if (budget <= reading) {
        return 0;
    }
    const std::uint64_t per_row =
        (static_cast<std::uint64_t>(nb_col) + grid_margin + sizeof(unsigned char*)) *
        static_cast<std::uint64_t>(planes);
    const std::uint64_t rows = (budget - reading) / per_row;
    return rows > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(rows);
}

std::int32_t strip_rows(const GridGeometry& geometry, std::int32_t rows, int threads)
{
    // Fewer than two rows would make `half` zero, a division by zero below; a 0 passes through as
    // it is.
    if (threads < 2 || rows < 2) {
        return rows;
    }
    const std::int32_t half = rows / 2;
    const std::int64_t strips = (std::int64_t{geometry.nb_lig} + half - 1) / half;
    // For 1000 rows and room for 600, half is 300 and makes 4 strips. When one half already holds
    // the grid, there is no second strip to overlap with, so the full height stays.
    return strips > 1 && strips <= static_cast<std::int64_t>(StripSpill::most_open) ? half : rows;
}

bool grid_fits_in_memory(const GridGeometry& geometry, const MemoryLimit& budget, int threads)
{
    // Counted with the default block, not the one block_for would shrink to.
    return grid_bytes(geometry.nb_lig, geometry.nb_col) +
               reading_bytes(threads, default_read_block) <=
           budget.bytes;
}

int threads_in_budget(std::int32_t nb_col, std::uint64_t budget, int threads)
{
    // The block size is worked out anew for each thread count, at one byte a cell.
    while (threads > 1 && rows_in_budget(nb_col, 1, budget, threads) < 1) {
        --threads;
    }
    return threads;
}

RunError budget_too_small(const MemoryLimit& budget, std::int32_t nb_col, int planes, int threads)
{
    const std::uint64_t reading = reading_bytes(threads, block_for(budget.bytes, threads));
    const std::string what = budget.name + " (" + size_text(budget.bytes) + ") is too small for ";
    // The same test as in rows_in_budget, so the message names the part that failed.
    if (budget.bytes <= reading) {
        return RunError(what + "the reading's buffers, " + size_text(reading) + " on " +
                        std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
    }
    return RunError(what + format("a band of one row of %d columns", nb_col) +
                    (planes > 1 ? format(" at %d bytes a cell", planes) : std::string()) +
                    " beside the reading's buffers (" + size_text(reading) + ")");
}

Drawn RasterStore::draw_records(RecordFeed& feed, AltitudeCodes& codes, WorkerPool& pool)
{
    RecordText text(feed, pool);
    ContourReader reader(text, feed.path());
    (void)read_header(reader);
    // The header is consumed first because read_and_draw expects a reader standing at the records.
    return read_and_draw(reader, text, codes);
}

std::unique_ptr<RasterStore> make_raster_store(const GridGeometry& geometry,
                                               const StoreOptions& options, WorkerPool& pool)
{
    if (options.band_rows) {
        return std::make_unique<StripStore>(geometry, options, pool, *options.band_rows);
    }
    if (grid_fits_in_memory(geometry, options.budget, pool.threads())) {
        return std::make_unique<MemoryStore>(geometry, options.budget, pool);
    }
    return make_strip_store(geometry, options, pool);
}

std::unique_ptr<RasterStore> make_strip_store(const GridGeometry& geometry,
                                              const StoreOptions& options, WorkerPool& pool)
{
    StoreOptions fitted = options;
    fitted.band_rows.reset();
    return std::make_unique<StripStore>(
        geometry, fitted, pool,
        strip_rows(geometry,
                   rows_in_budget(geometry.nb_col, 1, options.budget.bytes, pool.threads()),
                   pool.threads()));
}

} // namespace isoline
