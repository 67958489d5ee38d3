// The schedule of the last phases. A run is made in two passes on the pool: its rows classified
// (each share of the rows loaded from the store, then classified in place), with the row below
// the run classified apart from the codes; then its rows thinned, each share with copies of the
// rows at its edges as they were before any was thinned. The row above a run is the last row of
// the run before, copied once classified and before it was thinned. Runs are made one at a time,
// so a run's edges are never being changed while they are read: what the next run's making
// touches (its own rows, the row below it) is never what is being written.
#include "schedule.h"

#include "levels/thinning.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

namespace isoline {

std::vector<RowRun> lay_runs(std::int32_t nb_lig, std::int32_t most, bool overlap)
{
    most = std::max<std::int32_t>(1, most);
    std::vector<RowRun> runs;
    std::int32_t height = overlap ? std::min<std::int32_t>(most, 64) : most;
    for (std::int32_t first = 0; first < nb_lig;) {
        const auto last =
            static_cast<std::int32_t>(std::min<std::int64_t>(nb_lig, std::int64_t{first} + height));
        runs.push_back({first, last});
        first = last;
        height = static_cast<std::int32_t>(std::min<std::int64_t>(most, 2 * std::int64_t{height}));
    }
    return runs;
}

namespace {

// A grid of one row and `planes` planes.
CodeGrid one_row(std::int32_t nb_col, int planes)
{
    CodeGrid row(1, nb_col);
    while (row.planes() < planes) {
        row.add_plane();
    }
    return row;
}

class Schedule {
public:
    Schedule(RasterStore& store, const std::vector<unsigned char>& table, WorkerPool& pool,
             const ScheduleCalls& calls)
        : store_(store), table_(table), pool_(pool), calls_(calls),
          nb_lig_(store.geometry().nb_lig), nb_col_(store.geometry().nb_col),
          width_(static_cast<std::size_t>(nb_col_))
    {
        const RasterStore::RunRoom room = store.prepare_runs();
        overlap_ = room.held > 1 && pool.threads() > 1;
        places_ = overlap_ ? 2 : 1;
        // About 2 MiB of cells a thread, so that a share of a run is still in the cache when it
        // is thinned, and an eighth of the raster at most (64 rows at least), so that there are
        // runs to overlap.
        const std::int64_t cached =
            std::max<std::int64_t>(8, (std::int64_t{pool.threads()} << 21) / std::max(1, nb_col_));
        const std::int32_t most = static_cast<std::int32_t>(std::min<std::int64_t>(
            {room.most_rows, cached, std::max<std::int32_t>(64, nb_lig_ / 8)}));
        runs_ = lay_runs(nb_lig_, most, overlap_);
        below_.emplace(one_row(nb_col_, store.planes()));
        for (auto& carried : carried_) {
            carried.resize(width_);
        }
    }

    void run(const RowWriter& write)
    {
        const int count = static_cast<int>(runs_.size());
        // Declared after what their tasks use, so that leaving early waits for them.
        TaskGroup ahead(pool_);
        TaskGroup discarded(pool_); // the memory of the runs written, given back
        try {
            report_to(runs_.front().last);
            make(0, [this] { phase("thin"); });
            phase("output");
            for (int k = 0; k < count; ++k) {
                if (k + 1 < count && overlap_) {
                    report_to(runs_[static_cast<std::size_t>(k) + 1].last);
                    ahead.run(1, [this, k](int) { make(k + 1, {}); });
                }
                const RowRun& run = runs_[static_cast<std::size_t>(k)];
                const RunPlace place = store_.place(k % places_, run);
                const BytePlane& classes = place.grid->plane(0);
                for (std::int32_t i = run.first; i < run.last; ++i) {
                    write(i, std::span<const unsigned char>(classes[place.at + i - run.first],
                                                            width_));
                }
                if (overlap_) {
                    if (k + 1 < count) {
                        discarded.run(1, [this, k](int) {
                            store_.discard(runs_[static_cast<std::size_t>(k)]);
                        });
                    }
                    ahead.wait();
                } else if (k + 1 < count) {
                    report_to(runs_[static_cast<std::size_t>(k) + 1].last);
                    make(k + 1, {});
                }
            }
        } catch (...) {
            try {
                ahead.wait();
            } catch (...) { // NOLINT(bugprone-empty-catch): the first error is the one told
            }
            try {
                discarded.wait();
            } catch (...) { // NOLINT(bugprone-empty-catch): the first error is the one told
            }
            try {
                report_to(nb_lig_);
            } catch (...) { // NOLINT(bugprone-empty-catch): the first error is the one told
            }
            throw;
        }
        discarded.wait();
        store_.release();
    }

private:
    void phase(const char* name) const
    {
        if (calls_.phase) {
            calls_.phase(name);
        }
    }

    // The progress reports of the rows before `last` (counted from 0) not yet reported.
    void report_to(std::int32_t last)
    {
        for (; next_report_ <= last; next_report_ += progress_step) {
            if (calls_.progress) {
                calls_.progress(next_report_);
            }
        }
    }

    // Run k classified, then thinned, in its place; `between` is called between the two.
    void make(int k, const std::function<void()>& between)
    {
        const RowRun& run = runs_[static_cast<std::size_t>(k)];
        const int at_place = k % places_;
        const RunPlace place = store_.place(at_place, run);
        const std::int32_t count = run.last - run.first;
        // Four shares a thread, twice the usual: the thinning's cost varies from row to row with
        // the lines drawn, and finer shares keep every thread busy to the end of each pass.
        const int shares = work_share_count(count, 2 * pool_.threads());
        const auto start = [&](int share) { return work_share_start(count, shares, share); };
        const bool below = run.last < nb_lig_;
        CodeGrid& grid = *place.grid;
        BytePlane& classes = grid.plane(0);
        // The rows at the edges of the shares, copied by the share that holds them once they are
        // classified, and the run's last row for the next run, as they are before any is thinned.
        edges_.resize(2 * static_cast<std::size_t>(shares));
        std::vector<unsigned char>& carry = carried_[static_cast<std::size_t>(k) % 2];
        const auto keep = [&](std::vector<unsigned char>& copy, std::int32_t row) {
            copy.assign(classes[row], classes[row] + width_);
        };
        TaskGroup group(pool_);
        group.run(shares + (below ? 1 : 0), [&](int share) {
            if (share == shares) {
                store_.load_row(run.last, *below_, 0);
                classify_rows(*below_, table_, 0, 1);
                return;
            }
            const std::int32_t from = start(share);
            const std::int32_t to = start(share + 1);
            store_.load(at_place, run, run.first + from, run.first + to);
            classify_rows(grid, table_, place.at + from, place.at + to);
            if (share > 0) {
                keep(edges_[2 * static_cast<std::size_t>(share)], place.at + from);
            }
            if (share + 1 < shares) {
                keep(edges_[2 * static_cast<std::size_t>(share) + 1], place.at + to - 1);
            } else {
                std::memcpy(carry.data(), classes[place.at + count - 1], width_);
            }
        });
        group.wait();

        const std::vector<unsigned char>& above = carried_[static_cast<std::size_t>(k + 1) % 2];
        if (between) {
            between();
        }
        group.run(shares, [&](int share) {
            const std::int32_t from = start(share);
            const std::int32_t to = start(share + 1);
            const unsigned char* up = share > 0
                                          ? edges_[2 * static_cast<std::size_t>(share) - 1].data()
                                      : run.first > 0 ? above.data()
                                                      : nullptr;
            const unsigned char* down = share + 1 < shares
                                            ? edges_[2 * static_cast<std::size_t>(share) + 2].data()
                                        : below ? below_->plane(0)[0]
                                                : nullptr;
            thin_rows(classes.rows() + place.at + from, to - from, nb_col_, up, down);
        });
        group.wait();
    }

    RasterStore& store_;
    const std::vector<unsigned char>& table_;
    WorkerPool& pool_;
    const ScheduleCalls& calls_;
    std::int32_t nb_lig_;
    std::int32_t nb_col_;
    std::size_t width_;
    bool overlap_ = false;
    int places_ = 1;
    std::vector<RowRun> runs_;
    std::int32_t next_report_ = progress_step;
    std::optional<CodeGrid> below_;                     // the row below the run being made
    std::vector<std::vector<unsigned char>> edges_;     // the rows at its shares' edges
    std::array<std::vector<unsigned char>, 2> carried_; // the last row of a run, by parity
};

} // namespace

void classify_thin_write(RasterStore& store, const std::vector<unsigned char>& table,
                         WorkerPool& pool, const ScheduleCalls& calls, const RowWriter& write)
{
    Schedule(store, table, pool, calls).run(write);
}

} // namespace isoline
