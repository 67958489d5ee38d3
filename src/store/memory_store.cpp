// The raster in memory.
#include "store/memory_store.h"

#include "levels/thinning.h"
#include "read/draw_contours.h"
#include "read/parallel_draw.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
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
    if (pool_.threads() == 1) {
        tab_.emplace(isoline::classify(std::move(*dtab_), codes, levels, progress, &pool_));
        dtab_.reset();
        return;
    }
    // The classes are written with the rows; the reports come as those of a classification on
    // several threads do, all of them, in order.
    table_ = class_table(codes, levels);
    finishing_ = true;
    for (int row = progress_step; row <= geometry_.nb_lig && progress; row += progress_step) {
        progress(row);
    }
}

void MemoryStore::thin()
{
    if (finishing_) {
        thinning_ = true;
        return;
    }
    thin_corners(*tab_, &pool_);
}

void MemoryStore::write_rows(const RowWriter& write)
{
    const auto width = static_cast<std::size_t>(geometry_.nb_col);
    if (finishing_) {
        finish_and_write(*dtab_, table_, thinning_, pool_,
                         finishing_run_rows(geometry_.nb_lig, pool_.threads()), write);
        return;
    }
    for (std::int32_t i = 0; i < geometry_.nb_lig; ++i) {
        write(i, std::span<const unsigned char>((*tab_)[i], width));
    }
}

int finishing_run_rows(std::int32_t nb_lig, int threads)
{
    // Four runs a thread, between 16 and 512 rows.
    const std::int64_t rows = std::int64_t{nb_lig} / (4 * std::int64_t{threads});
    return static_cast<int>(std::clamp<std::int64_t>(rows, 16, 512));
}

void finish_and_write(CodeGrid& dtab, const std::vector<unsigned char>& table, bool thin,
                      WorkerPool& pool, int run_rows, const RowWriter& write)
{
    const int nb_lig = dtab.nb_lig();
    const int nb_col = dtab.nb_col();
    const auto width = static_cast<std::size_t>(nb_col);
    const int runs = nb_lig < 1 ? 0 : (nb_lig - 1) / run_rows + 1;
    const auto first_of = [&](int run) { return std::min(nb_lig, run * run_rows); };
    BytePlane& classes = dtab.plane(0);
    // Each run's first and last rows once classified, before any is thinned.
    std::vector<std::vector<unsigned char>> first_rows(static_cast<std::size_t>(runs));
    std::vector<std::vector<unsigned char>> last_rows(static_cast<std::size_t>(runs));
    // For each run, the runs beside it (and itself) still to be classified; the task that
    // classifies the last of them thins it. Without the thinning a run waits for itself alone.
    std::vector<std::atomic<int>> waiting(static_cast<std::size_t>(runs));
    const int reach = thin ? 1 : 0;
    for (int run = 0; run < runs; ++run) {
        waiting[static_cast<std::size_t>(run)] =
            1 + (run >= reach ? reach : 0) + (run + reach < runs ? reach : 0);
    }
    std::mutex mutex;
    std::condition_variable thinned_one;
    std::vector<char> thinned(static_cast<std::size_t>(runs), 0);
    bool stopped = false;       // the writing failed: the runs left need no work
    std::exception_ptr failure; // a task's, which leaves some run never thinned

    const auto thin_run = [&](int run) {
        const int first = first_of(run);
        const int count = first_of(run + 1) - first;
        const unsigned char* above =
            run > 0 ? last_rows[static_cast<std::size_t>(run) - 1].data() : nullptr;
        const unsigned char* below =
            run + 1 < runs ? first_rows[static_cast<std::size_t>(run) + 1].data() : nullptr;
        if (thin) {
            thin_rows(classes.rows() + first, count, nb_col, above, below);
        }
        const std::lock_guard lock(mutex);
        thinned[static_cast<std::size_t>(run)] = 1;
        thinned_one.notify_all();
    };
    const auto classify_run = [&](int run) {
        const int first = first_of(run);
        const int last = first_of(run + 1);
        classify_rows(dtab, table, first, last);
        if (thin) {
            first_rows[static_cast<std::size_t>(run)].assign(classes[first],
                                                             classes[first] + width);
            last_rows[static_cast<std::size_t>(run)].assign(classes[last - 1],
                                                            classes[last - 1] + width);
        }
        for (int next = std::max(0, run - reach); next <= std::min(runs - 1, run + reach); ++next) {
            // acq_rel: the thread that thins a run sees the rows and copies of the others.
            if (waiting[static_cast<std::size_t>(next)].fetch_sub(1, std::memory_order_acq_rel) ==
                1) {
                thin_run(next);
            }
        }
    };
    // Declared after what its tasks use: leaving early, it waits for them first.
    TaskGroup work(pool);
    work.run(runs, [&](int run) {
        {
            const std::lock_guard lock(mutex);
            if (stopped) {
                return;
            }
        }
        try {
            classify_run(run);
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::current_exception();
            }
            stopped = true;
            thinned_one.notify_all();
        }
    });
    const auto stop = [&] {
        const std::lock_guard lock(mutex);
        stopped = true;
    };
    try {
        for (int run = 0; run < runs; ++run) {
            {
                std::unique_lock lock(mutex);
                thinned_one.wait(lock, [&] {
                    return thinned[static_cast<std::size_t>(run)] != 0 || failure != nullptr;
                });
                if (failure) {
                    break;
                }
            }
            for (int i = first_of(run); i < first_of(run + 1); ++i) {
                write(i, std::span<const unsigned char>(classes[i], width));
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    work.wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace isoline
