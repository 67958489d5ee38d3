// The parallel reading and drawing. A coordinator thread reads the text, cuts it into blocks and
// has the pool convert them, and queues the waves in file order; the caller's thread joins the
// blocks in file order (the records that span blocks, the codes, the first error) and has the
// pool draw each wave in bands while the next waves are converted.
#include "read/parallel_draw.h"

#include "common/errors.h"
#include "grid/banded_drawing.h"
#include "read/record_loop.h"

#include "read/joiner.h"
#include "read/record_feed.h"
#include "read/wave_producer.h"
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace isoline {

namespace {

using namespace parallel_read;

// Band b's part of a joined wave, in file order: for each block, the segment of the record
// spanning it and the block before, the block's first segment when it starts from the point
// before the block, and the block's runs of segments that touch the band; emit(segment, code)
// for each.
template <typename Emit> void wave_band(const Wave& wave, const Bands& bands, int band, Emit&& emit)
{
    const auto touches = [&](std::int32_t i0, std::int32_t i1) {
        const auto [low, high] = bands.range(i0, i1);
        return low <= band && band <= high;
    };
    for (const Block& block : wave) {
        const auto code_of = [&block](std::uint32_t event) {
            return event == altitude_before ? block.join.code_before
                                            : block.join.event_codes[event];
        };
        for (const Segment& s : block.join.spanning) {
            if (touches(s.ideb, s.ifin)) {
                emit(s, s.code);
            }
        }
        if (block.made.floating) {
            Segment s = block.made.floating_segment;
            s.ideb = block.join.i_before;
            s.jdeb = block.join.j_before;
            if (touches(s.ideb, s.ifin)) {
                emit(s, code_of(s.code));
            }
        }
        const Cell* const cells = block.made.cells.data();
        for (const SegmentRun& run : block.made.runs) {
            if (run.low > band || band > run.high) {
                continue;
            }
            const std::uint32_t code = code_of(run.code);
            const Cell* c = cells + run.first;
            for (const Cell* const last = c + run.count; c < last; ++c) {
                emit(Segment{c[0].i, c[0].j, c[1].i, c[1].j, code}, code);
            }
        }
    }
}

// Reads the records on the pool, joins each wave, and hands it to `take_wave` (which queues
// its work on `drawing`, waited for before the next wave is handed over).
// The producer gives the converted waves in file order (next) and takes back those done with
// (recycle).
template <typename Producer, typename TakeWave>
Drawn join_waves(Producer& producer, const GridGeometry& geometry, AltitudeCodes& codes,
                 const MemoryLimit& memory, int planes, WorkerPool& pool, const std::string& path,
                 TakeWave&& take_wave)
{
    Joiner joiner(geometry, codes, memory, planes, path);
    // One wave is taken while the caller joins the next; the coordinator converts the waves
    // after.
    Wave taken;
    Wave joined;
    TaskGroup work(pool);
    // Hands over the first `count` blocks of `joined`.
    const auto take = [&](std::size_t count) {
        work.wait();
        producer.recycle(taken);
        taken = std::move(joined);
        joined.clear();
        taken.resize(std::min(count, taken.size()));
        take_wave(taken, joiner.planes(), work);
    };
    try {
        while (producer.next(joined)) {
            for (std::size_t n = 0; n < joined.size(); ++n) {
                try {
                    if (auto refused = joiner.join(joined[n])) {
                        take(n); // the blocks before the one the codes outgrew the memory in
                        work.wait();
                        return {joiner.min_dyn(), std::move(refused)};
                    }
                } catch (const InputError&) {
                    take(n); // the blocks before the error's
                    throw;
                }
            }
            take(joined.size());
        }
        joiner.finish();
    } catch (const InputError&) {
        work.wait();
        throw;
    }
    work.wait();
    return {joiner.min_dyn(), std::nullopt};
}

template <typename TakeWave>
Drawn read_waves(const ContourReader& reader, ByteSource& source, const GridGeometry& geometry,
                 AltitudeCodes& codes, const MemoryLimit& memory, int planes, WorkerPool& pool,
                 std::size_t block, const Bands& bands, TakeWave&& take_wave)
{
    WaveProducer producer(reader, source, geometry, bands, pool, block);
    return join_waves(producer, geometry, codes, memory, planes, pool, reader.path(), take_wave);
}

// The waves of a record feed: a part of records a block, converted side by side.
class RecordWaves {
public:
    RecordWaves(RecordFeed& feed, const GridGeometry& geometry, const Bands& bands,
                WorkerPool& pool)
        : feed_(feed), geometry_(geometry), bands_(bands), pool_(pool),
          parts_(static_cast<std::size_t>(pool.threads()))
    {
    }
    bool next(Wave& wave)
    {
        const std::size_t n = feed_.next_parts(parts_, pool_);
        if (n == 0) {
            return false;
        }
        // A block of at most records_a_block records, so that a large part is converted on
        // several threads.
        pieces_.clear();
        for (std::size_t k = 0; k < n; ++k) {
            const std::span<const Record> part = parts_[k];
            for (std::size_t at = 0; at == 0 || at < part.size(); at += records_a_block) {
                pieces_.push_back(part.subspan(at, std::min(records_a_block, part.size() - at)));
            }
        }
        wave.clear();
        for (std::size_t k = 0; k < pieces_.size(); ++k) {
            if (spare_.empty()) {
                wave.emplace_back();
            } else {
                wave.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        parallel_for(pool_, static_cast<int>(pieces_.size()), [&](int k) {
            const auto at = static_cast<std::size_t>(k);
            convert_records(pieces_[at], wave[at], geometry_, bands_, feed_.path());
        });
        return true;
    }
    void recycle(Wave& wave)
    {
        for (Block& block : wave) {
            spare_.push_back(std::move(block));
        }
        wave.clear();
    }

private:
    RecordFeed& feed_;
    const GridGeometry& geometry_;
    const Bands& bands_;
    WorkerPool& pool_;
    static constexpr std::size_t records_a_block = std::size_t{1} << 16;
    std::vector<std::vector<Record>> parts_;
    std::vector<std::span<const Record>> pieces_;
    std::vector<Block> spare_;
};

} // namespace

namespace {

// Draws each wave into dtab in bands, the grid widened first to the planes its codes need.
auto wave_drawer(CodeGrid& dtab, const Bands& bands, const GridGeometry& geometry)
{
    const DrawingFrame* const frame = geometry.frame ? &*geometry.frame : nullptr;
    return [&dtab, &bands, frame](const Wave& wave, int planes, TaskGroup& work) {
        while (dtab.planes() < planes) {
            dtab.add_plane();
        }
        work.run(bands.count(), [&dtab, &wave, &bands, frame](int band) {
            with_band_painter(
                dtab, bands.first_row(band), bands.first_row(band + 1), [&](auto& paint) {
                    const std::int32_t nb_lig = dtab.nb_lig();
                    const std::int32_t nb_col = dtab.nb_col();
                    wave_band(wave, bands, band, [&](const Segment& s, std::uint32_t code) {
                        paint.set_code(code);
                        trace_on_grid(frame, nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin, paint);
                    });
                });
        });
    };
}

} // namespace

Drawn draw_in_parallel(const ContourReader& reader, ByteSource& source,
                       const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                       const MemoryLimit& memory, WorkerPool& pool, std::size_t block)
{
    const Bands bands(dtab.nb_lig(), work_share_count(dtab.nb_lig(), pool.threads()));
    return read_waves(reader, source, geometry, codes, memory, dtab.planes(), pool, block, bands,
                      wave_drawer(dtab, bands, geometry));
}

Drawn draw_records_in_parallel(RecordFeed& feed, const GridGeometry& geometry, CodeGrid& dtab,
                               AltitudeCodes& codes, const MemoryLimit& memory, WorkerPool& pool)
{
    const Bands bands(dtab.nb_lig(), work_share_count(dtab.nb_lig(), pool.threads()));
    RecordWaves producer(feed, geometry, bands, pool);
    return join_waves(producer, geometry, codes, memory, dtab.planes(), pool, feed.path(),
                      wave_drawer(dtab, bands, geometry));
}

double spill_in_parallel(const ContourReader& reader, ByteSource& source,
                         const GridGeometry& geometry, AltitudeCodes& codes, WorkerPool& pool,
                         std::size_t block, const Bands& bands, std::uint32_t longest_run,
                         const SegmentKeeper& spill)
{
    std::vector<SegmentRuns> buffers(static_cast<std::size_t>(bands.count()),
                                     SegmentRuns(longest_run));
    const auto keep = [&](const Wave& wave, int, TaskGroup& work) {
        work.run(bands.count(), [&wave, &bands, &buffers, &spill](int band) {
            SegmentRuns& buffer = buffers[static_cast<std::size_t>(band)];
            buffer.clear();
            wave_band(wave, bands, band, [&buffer](const Segment& s, std::uint32_t code) {
                buffer.add({s.ideb, s.jdeb, s.ifin, s.jfin, code});
            });
            spill(band, buffer);
        });
    };
    // The grid is drawn band by band afterwards, with the planes the codes then need.
    const MemoryLimit no_limit{UINT64_MAX, "no limit"};
    return read_waves(reader, source, geometry, codes, no_limit, CodeGrid::max_planes, pool, block,
                      bands, keep)
        .or_throw();
}

} // namespace isoline
