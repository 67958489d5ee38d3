// The record loop's pieces, shared by the one-thread loop and the loop of the blocks of the
// parallel reading: what the loop carries from record to record, the segments it makes, and
// where it sends them.
#pragma once

#include "common/errors.h"
#include "common/numbers.h"
#include "grid/altitude_codes.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "grid/trace_droite.h"
#include "platform/memory_limit.h"
#include "read/contour_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoline {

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

// Segments in order as runs, a few bytes a segment, for the spill files of a run in bands: the
// segments that each start where the one before ends, with one code, as a word of their count, a
// word of their code, then the cells of their vertices (count + 1), a row and a column word
// each. A contour line goes on from cell to cell, so a segment takes about 8 bytes.
class SegmentRuns {
public:
    // Runs of at most `longest` segments.
    explicit SegmentRuns(std::uint32_t longest) : longest_(longest) {}
    void add(const Segment& s)
    {
        if (segments_ > 0 && s.ideb == last_.ifin && s.jdeb == last_.jfin && s.code == last_.code &&
            words_[head_] < longest_) {
            ++words_[head_];
            words_.push_back(static_cast<std::uint32_t>(s.ifin));
            words_.push_back(static_cast<std::uint32_t>(s.jfin));
        } else {
            head_ = words_.size();
            words_.insert(words_.end(),
                          {1, s.code, static_cast<std::uint32_t>(s.ideb),
                           static_cast<std::uint32_t>(s.jdeb), static_cast<std::uint32_t>(s.ifin),
                           static_cast<std::uint32_t>(s.jfin)});
        }
        last_ = s;
        ++segments_;
    }
    void clear()
    {
        words_.clear();
        segments_ = 0;
    }
    [[nodiscard]] std::span<const std::uint32_t> words() const { return words_; }
    [[nodiscard]] std::uint64_t segments() const { return segments_; }
    // The words a run of `count` segments takes.
    [[nodiscard]] static std::size_t run_words(std::size_t count) { return 2 + 2 * (count + 1); }

private:
    std::vector<std::uint32_t> words_;
    std::uint64_t segments_ = 0;
    std::size_t head_ = 0; // where the last run's count stands
    Segment last_{};
    std::uint32_t longest_;
};

// Keeps the segments, in whichever buffer `segments` points to.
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

// A vertex record needs a current point and a current altitude: the error of one that has
// either missing, at `line` of `path`.
inline void check_vertex(bool has_point, bool has_alti, const std::string& path, long line)
{
    if (!has_point || !has_alti) {
        throw InputError(
            path, line,
            std::string("a vertex record (code 0) before any ") +
                (has_point ? "altitude record (code 7)" : "line-start record (code 1)"));
    }
}

// Runs the records of batch from `first` into the sink. Returns the index of the altitude record
// whose code needs more planes than `planes` (it is then taken again on the wider grid), or the
// size of the batch.
template <typename Sink>
std::size_t run_records(std::span<const Record> batch, std::size_t first,
                        const GridGeometry& geometry, int planes, AltitudeCodes& codes,
                        LoopState& s, Sink& sink, const std::string& path)
{
    sink.set_code(s.code);
    // The current point is kept on the raster: trace_droite would move it there anyway, and
    // doing it once per vertex lets the common short segment skip the general chain.
    // A record repeated by the end of the data would change nothing: a repeated altitude or
    // line start sets the same values, a repeated vertex draws one cell already drawn.
    for (std::size_t n = first; n < batch.size(); ++n) {
        const Record& record = batch[n];
        const std::int32_t val = record.val;
        if (val == altitude_record) {
            const double alti = record.dval2 * geometry.altitude_scale;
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
        } else if (val == line_start_record) {
            grid_cell_of(geometry, record.dval1, record.dval2, s.ideb, s.jdeb);
            s.has_point = true;
        } else if (val == vertex_record) {
            check_vertex(s.has_point, s.has_alti, path, record.line);
            std::int32_t ifin = 0;
            std::int32_t jfin = 0;
            grid_cell_of(geometry, record.dval1, record.dval2, ifin, jfin);
            sink.segment(s.ideb, s.jdeb, ifin, jfin);
            s.ideb = ifin;
            s.jdeb = jfin;
        }
    }
    return batch.size();
}

// How a drawing in memory ends: the lowest altitude drawn, or, when the codes outgrew the memory
// the grid may take, the error that says so. A run that can read its contour file again goes on
// in bands instead of reporting it.
struct Drawn {
    double min_dyn = min_dyn_start;
    std::optional<InputError> outgrown;
    // min_dyn, or the error of a grid that outgrew its memory thrown.
    [[nodiscard]] double or_throw() const
    {
        if (outgrown) {
            throw *outgrown;
        }
        return min_dyn;
    }
};

// The error of a grid of `planes` planes, `needed` bytes, that does not fit in `memory`, at the
// altitude record at `line` of `path`.
[[nodiscard]] InputError grid_too_wide(const AltitudeCodes& codes, int planes, std::uint64_t needed,
                                       const MemoryLimit& memory, const std::string& path,
                                       long line);

// A code beyond the planes of the grid: one more plane, zero, converts every cell; or, when the
// wider grid does not fit in `memory`, the error that says so (at `line` of `path`).
[[nodiscard]] std::optional<InputError> widen(CodeGrid& dtab, const AltitudeCodes& codes,
                                              const MemoryLimit& memory, const std::string& path,
                                              long line);

} // namespace isoline
