// The parallel reading and drawing. A coordinator thread reads the text, cuts it into blocks and
// has the pool convert them, and queues the waves in file order; the caller's thread joins the
// blocks in file order (the records that span blocks, the codes, the first error) and has the
// pool draw each wave in bands while the next waves are converted.
#include "read/parallel_draw.h"

#include "common/errors.h"
#include "grid/banded_drawing.h"
#include "read/record_loop.h"

#include "read/joiner.h"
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
// before the block, and the block's segments of the band; emit(segment, code) for each.
template <typename Emit> void wave_band(const Wave& wave, const Bands& bands, int band, Emit&& emit)
{
    const auto touches = [&](std::int32_t i0, std::int32_t i1) {
        const auto [low, high] = bands.range(i0, i1);
        return low <= band && band <= high;
    };
    for (const Block& block : wave) {
        const auto code_of = [&block](const Segment& s) {
            return s.code == altitude_before ? block.join.code_before
                                             : block.join.event_codes[s.code];
        };
        for (const Segment& s : block.join.spanning) {
            if (touches(s.ideb, s.ifin)) {
                emit(s, s.code);
            }
        }
        if (block.made.floating) {
            Segment s = block.made.segments.front();
            s.ideb = block.join.i_before;
            s.jdeb = block.join.j_before;
            if (touches(s.ideb, s.ifin)) {
                emit(s, code_of(s));
            }
        }
        const auto b = static_cast<std::size_t>(band);
        for (std::uint32_t at = block.made.band_start[b]; at < block.made.band_start[b + 1]; ++at) {
            const Segment& s = block.made.segments[block.made.band_index[at]];
            emit(s, code_of(s));
        }
    }
}

// Reads the records on the pool, joins each wave, and hands it to `take_wave` (which queues
// its work on `drawing`, waited for before the next wave is handed over).
template <typename TakeWave>
Drawn read_waves(const ContourReader& reader, ByteSource& source, const GridGeometry& geometry,
                 AltitudeCodes& codes, const MemoryLimit& memory, int planes, WorkerPool& pool,
                 std::size_t block, const Bands& bands, TakeWave&& take_wave)
{
    Joiner joiner(geometry, codes, memory, planes, reader.path());
    // One wave is taken while the caller joins the next; the coordinator converts the waves
    // after.
    Wave taken;
    Wave joined;
    TaskGroup work(pool);
    WaveProducer producer(reader, source, geometry, bands, pool, block);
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

} // namespace

Drawn draw_in_parallel(const ContourReader& reader, ByteSource& source,
                       const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                       const MemoryLimit& memory, WorkerPool& pool, std::size_t block)
{
    const Bands bands(dtab.nb_lig(), work_band_count(dtab.nb_lig(), pool.threads()));
    const auto draw = [&](const Wave& wave, int planes, TaskGroup& work) {
        while (dtab.planes() < planes) {
            dtab.add_plane();
        }
        work.run(bands.count(), [&dtab, &wave, &bands](int band) {
            with_band_painter(
                dtab, bands.first_row(band), bands.first_row(band + 1), [&](auto& paint) {
                    const std::int32_t nb_lig = dtab.nb_lig();
                    const std::int32_t nb_col = dtab.nb_col();
                    wave_band(wave, bands, band, [&](const Segment& s, std::uint32_t code) {
                        paint.set_code(code);
                        trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin, paint);
                    });
                });
        });
    };
    return read_waves(reader, source, geometry, codes, memory, dtab.planes(), pool, block, bands,
                      draw);
}

double spill_in_parallel(const ContourReader& reader, ByteSource& source,
                         const GridGeometry& geometry, AltitudeCodes& codes, WorkerPool& pool,
                         std::size_t block, const Bands& bands, const SegmentKeeper& spill)
{
    std::vector<std::vector<Segment>> buffers(static_cast<std::size_t>(bands.count()));
    const auto keep = [&](const Wave& wave, int, TaskGroup& work) {
        work.run(bands.count(), [&wave, &bands, &buffers, &spill](int band) {
            std::vector<Segment>& buffer = buffers[static_cast<std::size_t>(band)];
            buffer.clear();
            wave_band(wave, bands, band, [&buffer](const Segment& s, std::uint32_t code) {
                buffer.push_back({s.ideb, s.jdeb, s.ifin, s.jfin, code});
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
