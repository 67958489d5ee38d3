// The record loop on one thread: every segment is drawn as its vertex record is met. It runs on
// a grid of one byte plane as long as the codes fit in a byte, and moves on to a wider grid at
// the altitude record that brings a code beyond the planes there are.
#include "read/draw_contours.h"

#include "common/text_format.h"
#include "grid/trace_droite.h"
#include "read/record_loop.h"

#include <utility>

namespace isoline {

namespace {

// Draws each segment at once, on a grid of Planes planes.
template <std::size_t Planes> class DirectSink {
public:
    DirectSink(CodeGrid& dtab, const GridGeometry& geometry)
        : paint_(dtab), frame_(geometry.frame ? &*geometry.frame : nullptr), nb_lig_(dtab.nb_lig()),
          nb_col_(dtab.nb_col())
    {
    }
    void set_code(std::uint32_t code) { paint_.set_code(code); }
    void segment(std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin, std::int32_t jfin)
    {
        trace_on_grid(frame_, nb_lig_, nb_col_, ideb, jdeb, ifin, jfin, paint_);
    }

private:
    CodePainter<Planes> paint_;
    const DrawingFrame* frame_;
    std::int32_t nb_lig_;
    std::int32_t nb_col_;
};

std::size_t draw_direct(std::span<const Record> batch, std::size_t first,
                        const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                        LoopState& s, const std::string& path)
{
    const auto run = [&](auto sink) {
        return run_records(batch, first, geometry, dtab.planes(), codes, s, sink, path);
    };
    switch (dtab.planes()) {
    case 1:
        return run(DirectSink<1>(dtab, geometry));
    case 2:
        return run(DirectSink<2>(dtab, geometry));
    case 3:
        return run(DirectSink<3>(dtab, geometry));
    default:
        return run(DirectSink<4>(dtab, geometry));
    }
}

} // namespace

InputError grid_too_wide(const AltitudeCodes& codes, int planes, std::uint64_t needed,
                         const MemoryLimit& memory, const std::string& path, long line)
{
    return {
        path, line,
        format("with %zu distinct truncated altitudes the altitude grid needs %d bytes a cell, ",
               codes.size() - 1, planes) +
            size_text(needed) + ", more than the " + size_text(memory.bytes) + " of " +
            memory.name};
}

std::optional<InputError> widen(CodeGrid& dtab, const AltitudeCodes& codes,
                                const MemoryLimit& memory, const std::string& path, long line)
{
    const int planes = dtab.planes() + 1;
    const std::uint64_t needed = grid_bytes(dtab.nb_lig(), dtab.nb_col(), planes);
    if (needed > memory.bytes) {
        return grid_too_wide(codes, planes, needed, memory, path, line);
    }
    dtab.add_plane();
    return std::nullopt;
}

Drawn draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                    AltitudeCodes& codes, const MemoryLimit& memory)
{
    LoopState s;
    for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
        for (std::size_t n = 0;
             (n = draw_direct(batch, n, geometry, dtab, codes, s, reader.path())) < batch.size();) {
            if (auto refused = widen(dtab, codes, memory, reader.path(), batch[n].line)) {
                return {s.min_dyn, std::move(refused)};
            }
        }
    }
    return {s.min_dyn, std::nullopt};
}

double draw_contours(RecordSource& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes)
{
    return draw_contours(reader, geometry, dtab, codes, effective_memory_limit()).or_throw();
}

} // namespace isoline
