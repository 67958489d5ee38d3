// The raster in bands.
#include "store/strip_store.h"

#include "common/errors.h"
#include "common/text_format.h"
#include "grid/trace_droite.h"
#include "read/parallel_draw.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace isoline {

namespace {

// Writes a code into the planes of a grid that holds the rows first_row on of a raster, in the
// rows low to high - 1 only.
template <std::size_t Planes> class OffsetPainter {
public:
    OffsetPainter(CodeGrid& part, std::int32_t first_row, std::int32_t low, std::int32_t high)
        : low_(low), rows_(static_cast<std::uint32_t>(high - low))
    {
        // Each plane's rows from row `low` of the raster.
        for (std::size_t k = 0; k < Planes; ++k) {
            planes_[k] = part.plane(static_cast<int>(k)).rows() + (low - first_row);
        }
    }
    void set_code(std::uint32_t code)
    {
        for (std::size_t k = 0; k < Planes; ++k) {
            bytes_[k] = static_cast<unsigned char>(code >> (8 * k));
        }
    }
    void operator()(std::int32_t i, std::int32_t j) const
    {
        const auto row = static_cast<std::uint32_t>(i - low_);
        if (row < rows_) {
            for (std::size_t k = 0; k < Planes; ++k) {
                planes_[k][row][j] = bytes_[k];
            }
        }
    }

private:
    std::int32_t low_;
    std::uint32_t rows_;
    std::array<unsigned char**, Planes> planes_{};
    std::array<unsigned char, Planes> bytes_{};
};

template <typename Body>
void with_offset_painter(CodeGrid& part, std::int32_t first, std::int32_t low, std::int32_t high,
                         Body&& body)
{
    switch (part.planes()) {
    case 1: {
        OffsetPainter<1> paint(part, first, low, high);
        body(paint);
        break;
    }
    case 2: {
        OffsetPainter<2> paint(part, first, low, high);
        body(paint);
        break;
    }
    case 3: {
        OffsetPainter<3> paint(part, first, low, high);
        body(paint);
        break;
    }
    default: {
        OffsetPainter<4> paint(part, first, low, high);
        body(paint);
        break;
    }
    }
}

// A grid of `rows` rows and `planes` planes, filled on the pool: made once for the runs of a
// phase, each run using its first rows.
CodeGrid part_grid(std::int32_t rows, std::int32_t nb_col, int planes, WorkerPool& pool)
{
    CodeGrid part(rows, nb_col, &pool);
    while (part.planes() < planes) {
        part.add_plane();
    }
    return part;
}

// Rows 0 to count - 1 of every plane of `part` back to zero, on the pool.
void clear_rows(CodeGrid& part, std::int32_t count, WorkerPool& pool)
{
    for (int k = 0; k < part.planes(); ++k) {
        fill_rows(part.plane(k).rows(), 0, count, static_cast<std::size_t>(part.nb_col()), 0,
                  &pool);
    }
}

// The work share of `count` that holds row `row` (0 to count - 1): the last k with
// work_share_start(count, bands, k) <= row.
int work_share_of(std::int32_t row, std::int32_t count, int bands)
{
    return static_cast<int>(((std::int64_t{row} + 1) * bands - 1) / count);
}

// Runs body(first, last) on the pool for the work shares of rows 0 to count - 1.
template <typename Body> void in_work_shares(WorkerPool& pool, std::int32_t count, Body&& body)
{
    const int bands = work_share_count(count, pool.threads());
    parallel_for(pool, bands, [&](int band) {
        body(work_share_start(count, bands, band), work_share_start(count, bands, band + 1));
    });
}

// The planes of row i of `part`, for a spill file.
RowPlanes row_planes(CodeGrid& part, std::int32_t i)
{
    RowPlanes planes{};
    for (int k = 0; k < part.planes(); ++k) {
        planes[static_cast<std::size_t>(k)] = part.plane(k)[i];
    }
    return planes;
}

// Rows first to last - 1 of `spill` into `part`, from its row `at`.
void read_rows(CodeSpill& spill, CodeGrid& part, std::int32_t at, std::int32_t first,
               std::int32_t last)
{
    spill.read(first, last, [&](std::int32_t i) { return row_planes(part, at + i - first); });
}

std::int32_t checked_strip_rows(const GridGeometry& geometry, const MemoryLimit& budget,
                                std::int32_t band_rows, int threads)
{
    if (band_rows < 1) {
        throw budget_too_small(budget, geometry.nb_col, 1, threads);
    }
    return std::min(band_rows, geometry.nb_lig);
}

// Segments read back from a strip's file at a time: two chunks and their sorted indices, and
// the window of the file's words they are read from (8 bytes a segment), in the room of the
// reading's buffers, which are gone by then.
std::size_t read_chunk(std::uint64_t budget, int threads)
{
    const std::uint64_t room = reading_bytes(threads, block_for(budget, threads));
    const std::uint64_t chunk =
        room / (2 * (sizeof(Segment) + 2 * sizeof(std::uint32_t)) + 2 * sizeof(std::uint32_t));
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(chunk, 1024, 1 << 16));
}

} // namespace

StripStore::StripStore(const GridGeometry& geometry, const StoreOptions& options, WorkerPool& pool,
                       std::int32_t band_rows)
    : geometry_(geometry), budget_(options.budget), pool_(pool),
      most_rows_(options.band_rows.value_or(INT32_MAX)),
      strip_rows_(checked_strip_rows(geometry, options.budget, band_rows, pool.threads())),
      folder_(options.spill_parent),
      strips_(geometry.nb_lig,
              static_cast<int>((std::int64_t{geometry.nb_lig} + strip_rows_ - 1) / strip_rows_)),
      spill_(folder_, strips_.count(), read_chunk(options.budget.bytes, pool.threads()))
{
}

StripStore::~StripStore() = default;

std::int32_t StripStore::run_rows(int planes, std::int32_t beside) const
{
    return std::min(most_rows_,
                    rows_in_budget(geometry_.nb_col, planes, budget_.bytes, pool_.threads()) -
                        beside);
}

Drawn StripStore::read_and_draw(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    const double min_dyn = spill_segments(reader, rest, codes);
    planes_ = CodeGrid::planes_for(codes.size());
    // The spill files are read back against what was written to them.
    const auto code_count = static_cast<std::uint32_t>(codes.size());
    // A grid that is part of a frame holds the segments in the frame's rows and columns.
    if (geometry_.frame) {
        const DrawingFrame& frame = *geometry_.frame;
        spill_.expect(frame.nb_lig, frame.nb_col, code_count, -frame.top, -frame.left);
    } else {
        spill_.expect(geometry_.nb_lig, geometry_.nb_col, code_count);
    }
    draw_strips();
    codes_->expect_codes(code_count);
    return {min_dyn, std::nullopt};
}

double StripStore::spill_segments(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    double min_dyn = min_dyn_start;
    if (pool_.threads() == 1) {
        LoopState s;
        std::vector<Segment> buffer;
        std::vector<Segment>* target = &buffer;
        SegmentSink sink(target);
        std::vector<SegmentRuns> per_strip(static_cast<std::size_t>(strips_.count()),
                                           SegmentRuns(spill_.longest_run()));
        const auto flush = [&] {
            for (auto& strip : per_strip) {
                strip.clear();
            }
            for (const Segment& segment : buffer) {
                const auto [low, high] = strips_.range(segment.ideb, segment.ifin);
                for (int strip = low; strip <= high; ++strip) {
                    per_strip[static_cast<std::size_t>(strip)].add(segment);
                }
            }
            for (int strip = 0; strip < strips_.count(); ++strip) {
                spill_.append(strip, per_strip[static_cast<std::size_t>(strip)]);
            }
            buffer.clear();
        };
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            run_records(batch, 0, geometry_, CodeGrid::max_planes, codes, s, sink, reader.path());
            if (buffer.size() >= (std::size_t{1} << 16)) {
                flush();
            }
        }
        flush();
        min_dyn = s.min_dyn;
    } else {
        min_dyn = spill_in_parallel(
            reader, rest, geometry_, codes, pool_, block_for(budget_.bytes, pool_.threads()),
            strips_, spill_.longest_run(),
            [this](int strip, const SegmentRuns& runs) { spill_.append(strip, runs); });
    }
    spill_.finish();
    return min_dyn;
}

void StripStore::draw_strips()
{
    const std::int32_t budget_rows = run_rows(planes_, 0);
    if (budget_rows < 1) {
        throw budget_too_small(budget_, geometry_.nb_col, planes_, pool_.threads());
    }
    codes_ =
        std::make_unique<CodeSpill>(folder_, "codes", geometry_.nb_lig, geometry_.nb_col, planes_);
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    const DrawingFrame* const frame = geometry_.frame ? &*geometry_.frame : nullptr;
    const int threads = pool_.threads();
    std::int32_t tallest = 0;
    for (int strip = 0; strip < strips_.count(); ++strip) {
        tallest = std::max(tallest, strips_.first_row(strip + 1) - strips_.first_row(strip));
    }
    // Two part grids where the budget holds two strips and there are threads to draw one while
    // the codes of the other are written; else one, each strip drawn in runs of the rows it holds.
    const int grids = threads > 1 && strips_.count() > 1 && budget_rows / 2 >= tallest ? 2 : 1;
    const std::int32_t rows = std::min(budget_rows / grids, tallest);
    std::vector<CodeGrid>& parts = parts_;
    parts.clear();
    for (int g = 0; g < grids; ++g) {
        parts.push_back(part_grid(rows, nb_col, planes_, pool_));
    }
    std::vector<bool> used(static_cast<std::size_t>(grids), false);
    // The segments of a chunk by piece (a share of the chunk, sorted by one task) and side (a
    // work share of the run's rows, drawn by one task): indices into the chunk, in file order. One
    // set of lists for the chunk being sorted, one for the chunk being drawn.
    std::array<std::vector<std::vector<std::uint32_t>>, 2> sorted;
    // The run drawn last, whose codes are written while the next run is drawn.
    struct Pending {
        int grid = 0;
        std::int32_t count = 0;
        std::int32_t written = 0;
    } pending;
    // Its rows are packed on the pool, a slice at a time (each work share of a slice into a
    // buffer of its own), in the room of the reading's buffers, which are gone by then: a slice
    // packed takes about as many bytes as its rows at most.
    const std::uint64_t room = reading_bytes(threads, block_for(budget_.bytes, threads)) / 2;
    const auto slice_rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(
        room / (static_cast<std::uint64_t>(nb_col) * static_cast<std::uint64_t>(planes_)), 1,
        INT32_MAX));
    std::vector<std::vector<unsigned char>> packed(
        static_cast<std::size_t>(work_share_count(INT32_MAX, threads)));
    // Declared after what their tasks use, so that they end before it goes.
    TaskGroup group(pool_);
    TaskGroup packing(pool_);
    const auto write_pending = [&](std::int32_t upto) {
        CodeGrid& part = parts[static_cast<std::size_t>(pending.grid)];
        while (pending.written < upto) {
            const std::int32_t from = pending.written;
            const auto count =
                static_cast<std::int32_t>(std::min<std::int64_t>(upto - from, slice_rows));
            const int bands = work_share_count(count, threads);
            packing.run(bands, [this, &part, &packed, from, count, bands](int band) {
                std::vector<unsigned char>& out = packed[static_cast<std::size_t>(band)];
                out.clear();
                for (std::int32_t i = from + work_share_start(count, bands, band);
                     i < from + work_share_start(count, bands, band + 1); ++i) {
                    codes_->pack_row(row_planes(part, i).data(), out);
                }
            });
            packing.wait();
            for (int band = 0; band < bands; ++band) {
                codes_->append_packed(packed[static_cast<std::size_t>(band)],
                                      work_share_start(count, bands, band + 1) -
                                          work_share_start(count, bands, band));
            }
            pending.written = from + count;
        }
    };
    int run = 0;
    for (int strip = 0; strip < strips_.count(); ++strip) {
        const std::int32_t strip_end = strips_.first_row(strip + 1);
        for (std::int32_t first = strips_.first_row(strip); first < strip_end; first += rows) {
            const std::int32_t last = std::min(strip_end, first + rows);
            const std::int32_t count = last - first;
            const int g = run++ % grids;
            CodeGrid& part = parts[static_cast<std::size_t>(g)];
            if (used[static_cast<std::size_t>(g)]) {
                clear_rows(part, count, pool_);
            }
            used[static_cast<std::size_t>(g)] = true;
            const int sides = work_share_count(count, threads);
            // The codes of the run before go out a share after each chunk, so that they are all
            // written about when this run's segments are all read.
            const std::uint64_t chunks = std::max<std::uint64_t>(
                1, (spill_.segments(strip) + spill_.chunk() - 1) / spill_.chunk());
            std::uint64_t chunk = 0;
            const auto take = [&](const SegmentChunk& spilled) {
                const std::span<const Segment> segments = spilled.segments();
                auto& index = sorted[chunk % 2];
                const int pieces = static_cast<int>(std::clamp<std::size_t>(
                    segments.size() / 4096, 1, static_cast<std::size_t>(threads)));
                index.resize(static_cast<std::size_t>(pieces) * static_cast<std::size_t>(sides));
                // Each piece decodes its segments, then sorts them.
                group.run(pieces, [&index, &spilled, segments, pieces, sides, first, last,
                                   count](int piece) {
                    const std::size_t n = segments.size();
                    const auto p = static_cast<std::size_t>(piece);
                    const auto lists = static_cast<std::size_t>(sides);
                    for (std::size_t side = 0; side < lists; ++side) {
                        index[p * lists + side].clear();
                    }
                    const std::size_t begin = n * p / static_cast<std::size_t>(pieces);
                    const std::size_t end = n * (p + 1) / static_cast<std::size_t>(pieces);
                    spilled.decode(begin, end);
                    for (std::size_t at = begin; at < end; ++at) {
                        const Segment& s = segments[at];
                        const auto [top, bottom] = std::minmax(s.ideb, s.ifin);
                        if (bottom < first || top >= last) {
                            continue;
                        }
                        const int low = work_share_of(std::max(top, first) - first, count, sides);
                        const int high =
                            work_share_of(std::min(bottom, last - 1) - first, count, sides);
                        for (int side = low; side <= high; ++side) {
                            index[p * lists + static_cast<std::size_t>(side)].push_back(
                                static_cast<std::uint32_t>(at));
                        }
                    }
                });
                // The chunk before is drawn, and this one sorted.
                group.wait();
                group.run(sides, [&part, &index, segments, pieces, sides, first, count, nb_lig,
                                  nb_col, frame](int side) {
                    const std::int32_t low = first + work_share_start(count, sides, side);
                    const std::int32_t high = first + work_share_start(count, sides, side + 1);
                    with_offset_painter(part, first, low, high, [&](auto& paint) {
                        for (int piece = 0; piece < pieces; ++piece) {
                            for (const std::uint32_t at :
                                 index[static_cast<std::size_t>(piece) *
                                           static_cast<std::size_t>(sides) +
                                       static_cast<std::size_t>(side)]) {
                                const Segment& s = segments[at];
                                paint.set_code(s.code);
                                trace_on_grid(frame, nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin,
                                              paint);
                            }
                        }
                    });
                });
                ++chunk;
                write_pending(static_cast<std::int32_t>(static_cast<std::uint64_t>(pending.count) *
                                                        std::min(chunk, chunks) / chunks));
            };
            spill_.read(strip, take, last < strip_end);
            write_pending(pending.count);
            group.wait();
            pending = {g, count, 0};
            if (grids == 1) {
                write_pending(count);
            }
        }
    }
    write_pending(pending.count);
    codes_->finish();
}

DistinctValues StripStore::scan_distinct(const AltitudeCodes& codes)
{
    // Runs of rows twice as high each time, read on the pool: the ten values are most often in
    // the first rows.
    // The first of the drawing's grids holds them.
    CodeGrid& part = parts_.front();
    const std::int32_t most = part.nb_lig();
    FirstCodes first_found;
    std::int32_t rows = std::min<std::int32_t>(most, 64);
    for (std::int32_t first = 0; first < geometry_.nb_lig && first_found.size() < distinct_wanted;
         first += rows, rows = static_cast<std::int32_t>(
                            std::min<std::int64_t>(most, 2 * std::int64_t{rows}))) {
        const auto last = static_cast<std::int32_t>(
            std::min<std::int64_t>(geometry_.nb_lig, std::int64_t{first} + rows));
        in_work_shares(pool_, last - first, [&](std::int32_t from, std::int32_t to) {
            read_rows(*codes_, part, from, first + from, first + to);
        });
        merge_first_codes(first_found, first_codes(part, 0, last - first));
    }
    return distinct_values(first_found, codes);
}

RasterStore::RunRoom StripStore::prepare_runs()
{
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    const int threads = pool_.threads();
    // Two grids where there are threads to make a run while the one before is written and the
    // budget holds a few rows; beside them, the schedule's rows: the row below the run and, for
    // each share of the work on the run (eight rows at least), copies of the two rows at its
    // edges, three rows beside each share at most.
    const std::int32_t budget_rows = std::max<std::int32_t>(1, run_rows(planes_, 0));
    const int grids = threads > 1 && budget_rows >= 32 ? 2 : 1;
    const auto shares_for = [threads](std::int32_t count) {
        return std::min(work_share_count(count, threads), std::max(1, count / 8));
    };
    const std::int32_t per_grid = budget_rows / grids;
    std::int32_t rows =
        std::min(nb_lig, std::max<std::int32_t>(1, per_grid - 3 * shares_for(per_grid * 8 / 11)));
    // The drawing's grids, where there are as many: every byte of a run's rows is read into
    // them.
    std::vector<CodeGrid>& parts = parts_;
    if (static_cast<int>(parts.size()) != grids) {
        parts.clear();
        for (int g = 0; g < grids; ++g) {
            parts.push_back(part_grid(rows, nb_col, planes_, pool_));
        }
    }
    return {std::min(rows, parts.front().nb_lig()), grids};
}

RunPlace StripStore::place(int place, const RowRun& /*run*/)
{
    return {&parts_[static_cast<std::size_t>(place)], 0};
}

void StripStore::load(int place, const RowRun& run, std::int32_t first, std::int32_t last)
{
    read_rows(*codes_, parts_[static_cast<std::size_t>(place)], first - run.first, first, last);
}

void StripStore::load_row(std::int32_t row, CodeGrid& into, std::int32_t at)
{
    read_rows(*codes_, into, at, row, row + 1);
}

void StripStore::release()
{
    codes_->remove();
    parts_.clear();
}

} // namespace isoline
