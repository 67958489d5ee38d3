// The record loop. It runs on a grid of one byte plane as long as the codes fit in a byte, and
// moves on to a wider grid at the altitude record that brings a code beyond the planes there are.
//
// On one thread every segment is drawn as its vertex record is met. On several, the loop turns
// the records into segments, and the raster is drawn in horizontal bands, one task each: a band
// replays, in file order, every segment that touches its rows and writes only those rows. A
// segment's chain of cells is the same in every band (its running sums start at its first cell
// whichever band draws it), and each cell lies in one band, so every cell gets the same last
// writer as on one thread.
#include "draw_contours.h"

#include "errors.h"
#include "numbers.h"
#include "parallel_reader.h"
#include "text_format.h"
#include "trace_droite.h"

#include <algorithm>

namespace isoline {

namespace {

// What the loop carries from record to record.
struct LoopState {
    double min_dyn = min_dyn_start;
    bool has_alti = false;
    bool has_point = false;
    std::uint32_t code = 0; // of the current altitude
    std::int32_t ideb = 0;
    std::int32_t jdeb = 0;
};

// A segment between two cells of the raster, with the code of its altitude.
struct Segment {
    std::int32_t ideb, jdeb, ifin, jfin;
    std::uint32_t code;
};

// Draws each segment at once, on a grid of Planes planes.
template <std::size_t Planes> class DirectSink {
public:
    explicit DirectSink(CodeGrid& dtab)
        : paint_(dtab), nb_lig_(dtab.nb_lig()), nb_col_(dtab.nb_col())
    {
    }
    void set_code(std::uint32_t code) { paint_.set_code(code); }
    void segment(std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin, std::int32_t jfin)
    {
        trace_on_raster(nb_lig_, nb_col_, ideb, jdeb, ifin, jfin, paint_);
    }

private:
    CodePainter<Planes> paint_;
    std::int32_t nb_lig_;
    std::int32_t nb_col_;
};

// Keeps the segments for the bands, in whichever buffer is being filled.
class SegmentSink {
public:
    explicit SegmentSink(std::vector<Segment>* const& segments) : segments_(segments) {}
    void set_code(std::uint32_t code) { code_ = code; }
    void segment(std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin, std::int32_t jfin)
    {
        segments_->push_back({ideb, jdeb, ifin, jfin, code_});
    }

private:
    std::vector<Segment>* const& segments_;
    std::uint32_t code_ = 0;
};

// Runs the records of batch from `first` into the sink. Returns the index of the altitude record
// whose code needs more planes than `planes` (it is then taken again on the wider grid), or the
// size of the batch.
template <typename Sink>
std::size_t run_records(std::span<const Record> batch, std::size_t first,
                        const GridGeometry& geometry, int planes, AltitudeCodes& codes,
                        LoopState& s, Sink& sink, const std::string& path)
{
    sink.set_code(s.code);
    const std::int32_t nb_lig = geometry.nb_lig;
    const std::int32_t nb_col = geometry.nb_col;
    // The current point is kept on the raster: trace_droite would move it there anyway, and
    // doing it once per vertex lets the common short segment skip the general chain.
    // A record repeated by the end of the data would change nothing: a repeated altitude or
    // line start sets the same values, a repeated vertex draws one cell already drawn.
    for (std::size_t n = first; n < batch.size(); ++n) {
        const Record& record = batch[n];
        const std::int32_t val = record.val;
        if (val == 7) {
            const double alti = record.dval2;
            if (!fits_int32(alti)) {
                throw InputError(path, record.line,
                                 "the altitude " + shortest(alti) + " has no 32-bit integer part");
            }
            s.code = codes.code_of(integer_part(alti));
            if (CodeGrid::planes_for(codes.size()) > planes) {
                return n;
            }
            sink.set_code(s.code);
            s.has_alti = true;
            if (alti < s.min_dyn) {
                s.min_dyn = alti;
            }
        } else if (val == 1) {
            cell_of(geometry, record.dval1, record.dval2, s.ideb, s.jdeb);
            s.ideb = clamp_index(s.ideb, nb_lig);
            s.jdeb = clamp_index(s.jdeb, nb_col);
            s.has_point = true;
        } else if (val == 0) {
            if (!s.has_point || !s.has_alti) {
                throw InputError(
                    path, record.line,
                    std::string("a vertex record (code 0) before any ") +
                        (s.has_point ? "altitude record (code 7)" : "line-start record (code 1)"));
            }
            std::int32_t ifin = 0;
            std::int32_t jfin = 0;
            cell_of(geometry, record.dval1, record.dval2, ifin, jfin);
            ifin = clamp_index(ifin, nb_lig);
            jfin = clamp_index(jfin, nb_col);
            sink.segment(s.ideb, s.jdeb, ifin, jfin);
            s.ideb = ifin;
            s.jdeb = jfin;
        }
    }
    return batch.size();
}

std::size_t draw_direct(std::span<const Record> batch, std::size_t first,
                        const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                        LoopState& s, const std::string& path)
{
    const auto run = [&](auto sink) {
        return run_records(batch, first, geometry, dtab.planes(), codes, s, sink, path);
    };
    switch (dtab.planes()) {
    case 1:
        return run(DirectSink<1>(dtab));
    case 2:
        return run(DirectSink<2>(dtab));
    case 3:
        return run(DirectSink<3>(dtab));
    default:
        return run(DirectSink<4>(dtab));
    }
}

// Writes a code into the planes of the rows first_row to last_row - 1 only.
template <std::size_t Planes> class BandPainter {
public:
    BandPainter(CodeGrid& dtab, std::int32_t first_row, std::int32_t last_row)
        : paint_(dtab), first_row_(first_row),
          rows_(static_cast<std::uint32_t>(last_row - first_row))
    {
    }
    void set_code(std::uint32_t code) { paint_.set_code(code); }
    void operator()(std::int32_t i, std::int32_t j) const
    {
        if (static_cast<std::uint32_t>(i - first_row_) < rows_) {
            paint_(i, j);
        }
    }

private:
    CodePainter<Planes> paint_;
    std::int32_t first_row_;
    std::uint32_t rows_;
};

template <std::size_t Planes>
void draw_band(CodeGrid& dtab, const std::vector<Segment>& segments,
               std::span<const std::uint32_t> indices, std::int32_t first_row,
               std::int32_t last_row)
{
    BandPainter<Planes> paint(dtab, first_row, last_row);
    const std::int32_t nb_lig = dtab.nb_lig();
    const std::int32_t nb_col = dtab.nb_col();
    for (const std::uint32_t index : indices) {
        const Segment& s = segments[index];
        paint.set_code(s.code);
        trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin, paint);
    }
}

// Horizontal bands of the raster, and the segments of a pass sorted out to them.
class Bands {
public:
    Bands(int nb_lig, int bands) : first_(static_cast<std::size_t>(bands) + 1), band_of_row_()
    {
        for (int band = 0; band <= bands; ++band) {
            first_[static_cast<std::size_t>(band)] =
                static_cast<std::int32_t>(std::int64_t{nb_lig} * band / bands);
        }
        band_of_row_.resize(static_cast<std::size_t>(nb_lig));
        for (int band = 0; band < bands; ++band) {
            for (std::int32_t i = first_[static_cast<std::size_t>(band)];
                 i < first_[static_cast<std::size_t>(band) + 1]; ++i) {
                band_of_row_[static_cast<std::size_t>(i)] = band;
            }
        }
    }
    [[nodiscard]] int count() const { return static_cast<int>(first_.size()) - 1; }
    [[nodiscard]] std::int32_t first_row(int band) const
    {
        return first_[static_cast<std::size_t>(band)];
    }
    [[nodiscard]] int band_of(std::int32_t row) const
    {
        return band_of_row_[static_cast<std::size_t>(row)];
    }

    // Sorts the segments out to the bands they touch, keeping their order, in slices side by
    // side: each slice counts its segments per band, the counts give every slice its place in
    // every band's list, and each slice writes its part.
    void sort_out(const std::vector<Segment>& segments, WorkerPool& pool)
    {
        const int bands = count();
        const int slices = pool.threads();
        const std::size_t total = segments.size();
        const auto slice_begin = [&](int slice) {
            return total * static_cast<std::size_t>(slice) / static_cast<std::size_t>(slices);
        };
        const auto range = [&](const Segment& s) {
            const auto [low, high] = std::minmax(s.ideb, s.ifin);
            return std::pair{band_of(low), band_of(high)};
        };
        counts_.assign(static_cast<std::size_t>(slices) * static_cast<std::size_t>(bands), 0);
        parallel_for(pool, slices, [&](int slice) {
            std::size_t* const count = &counts_[static_cast<std::size_t>(slice * bands)];
            for (std::size_t n = slice_begin(slice); n < slice_begin(slice + 1); ++n) {
                const auto [low, high] = range(segments[n]);
                for (int band = low; band <= high; ++band) {
                    ++count[band];
                }
            }
        });
        start_.assign(static_cast<std::size_t>(bands) + 1, 0);
        std::size_t at = 0;
        for (int band = 0; band < bands; ++band) {
            start_[static_cast<std::size_t>(band)] = at;
            for (int slice = 0; slice < slices; ++slice) {
                std::size_t& count = counts_[static_cast<std::size_t>(slice * bands + band)];
                const std::size_t n = count;
                count = at; // from here on: where the slice writes in the band's list
                at += n;
            }
        }
        start_[static_cast<std::size_t>(bands)] = at;
        indices_.resize(at);
        parallel_for(pool, slices, [&](int slice) {
            std::size_t* const next = &counts_[static_cast<std::size_t>(slice * bands)];
            for (std::size_t n = slice_begin(slice); n < slice_begin(slice + 1); ++n) {
                const auto [low, high] = range(segments[n]);
                for (int band = low; band <= high; ++band) {
                    indices_[next[band]++] = static_cast<std::uint32_t>(n);
                }
            }
        });
    }
    [[nodiscard]] std::span<const std::uint32_t> segments_of(int band) const
    {
        return {indices_.data() + start_[static_cast<std::size_t>(band)],
                start_[static_cast<std::size_t>(band) + 1] -
                    start_[static_cast<std::size_t>(band)]};
    }

private:
    std::vector<std::int32_t> first_;
    std::vector<int> band_of_row_;
    std::vector<std::size_t> counts_;
    std::vector<std::size_t> start_;
    std::vector<std::uint32_t> indices_;
};

// Draws the segments in bands, all bands at once.
void draw_bands(CodeGrid& dtab, const std::vector<Segment>& segments, Bands& bands,
                WorkerPool& pool)
{
    if (segments.empty()) {
        return;
    }
    bands.sort_out(segments, pool);
    parallel_for(pool, bands.count(), [&](int band) {
        const std::int32_t first_row = bands.first_row(band);
        const std::int32_t last_row = bands.first_row(band + 1);
        const auto indices = bands.segments_of(band);
        switch (dtab.planes()) {
        case 1:
            draw_band<1>(dtab, segments, indices, first_row, last_row);
            break;
        case 2:
            draw_band<2>(dtab, segments, indices, first_row, last_row);
            break;
        case 3:
            draw_band<3>(dtab, segments, indices, first_row, last_row);
            break;
        default:
            draw_band<4>(dtab, segments, indices, first_row, last_row);
            break;
        }
    });
}

// Segments kept before the bands draw them: enough that a band's pass is worth starting, few
// enough to stay a few megabytes.
constexpr std::size_t segments_per_pass = std::size_t{1} << 18;

// A code beyond the planes of the grid: one more plane, zero, converts every cell.
void widen(CodeGrid& dtab, const AltitudeCodes& codes, const MemoryLimit& memory,
           const std::string& path, long line)
{
    const int planes = dtab.planes() + 1;
    const std::uint64_t needed = grid_bytes(dtab.nb_lig(), dtab.nb_col(), planes);
    if (needed > memory.bytes) {
        throw InputError(
            path, line,
            format("with %zu distinct truncated altitudes the altitude grid needs %d bytes a cell, "
                   "%.0f MiB, more than the %.0f MiB of %s",
                   codes.size() - 1, planes, static_cast<double>(needed) / 1048576.0,
                   static_cast<double>(memory.bytes) / 1048576.0, memory.name.c_str()));
    }
    dtab.add_plane();
}

} // namespace

double draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes, const MemoryLimit& memory, WorkerPool* pool)
{
    LoopState s;
    if (pool == nullptr || pool->threads() == 1) {
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            for (std::size_t n = 0; (n = draw_direct(batch, n, geometry, dtab, codes, s,
                                                     reader.path())) < batch.size();) {
                widen(dtab, codes, memory, reader.path(), batch[n].line);
            }
        }
        return s.min_dyn;
    }
    // The bands draw one pass of segments while the loop makes the next: two buffers, and at
    // most one pass drawing at a time. A pass draws on the grid as it is when it starts, so the
    // grid is widened only once no pass is drawing.
    Bands bands(dtab.nb_lig(), std::min(dtab.nb_lig(), 2 * pool->threads()));
    std::vector<Segment> buffers[2];
    for (auto& buffer : buffers) {
        buffer.reserve(segments_per_pass + 256);
    }
    int filling = 0;
    std::vector<Segment>* target = &buffers[0];
    SegmentSink sink(target);
    TaskGroup drawing(*pool);
    const auto finish_drawing = [&] { drawing.wait(); };
    const auto start_drawing = [&] {
        finish_drawing();
        std::vector<Segment>& full = buffers[filling];
        drawing.run(1, [&dtab, &full, &bands, pool](int) { draw_bands(dtab, full, bands, *pool); });
        filling ^= 1;
        buffers[filling].clear();
        target = &buffers[filling];
    };
    try {
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            for (std::size_t n = 0; (n = run_records(batch, n, geometry, dtab.planes(), codes, s,
                                                     sink, reader.path())) < batch.size();) {
                start_drawing(); // the segments before it
                finish_drawing();
                widen(dtab, codes, memory, reader.path(), batch[n].line);
            }
            if (buffers[filling].size() >= segments_per_pass) {
                start_drawing();
            }
        }
    } catch (const InputError&) {
        start_drawing(); // every record before the error is drawn
        finish_drawing();
        throw;
    }
    start_drawing();
    finish_drawing();
    return s.min_dyn;
}

double draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes)
{
    return draw_contours(reader, geometry, dtab, codes, effective_memory_limit(), nullptr);
}

double read_and_draw(ContourReader& reader, ByteSource& rest, const GridGeometry& geometry,
                     CodeGrid& dtab, AltitudeCodes& codes, WorkerPool& pool)
{
    const MemoryLimit memory = effective_memory_limit();
    if (pool.threads() == 1) {
        return draw_contours(reader, geometry, dtab, codes, memory, nullptr);
    }
    ParallelReader records(reader, rest, pool);
    return draw_contours(records, geometry, dtab, codes, memory, &pool);
}

} // namespace isoline
