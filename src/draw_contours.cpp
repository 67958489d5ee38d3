// The record loop. It runs on a grid of one byte plane as long as the codes fit in a byte, and
// moves on to a wider grid at the altitude record that brings a code beyond the planes there are.
#include "draw_contours.h"

#include "errors.h"
#include "numbers.h"
#include "text_format.h"
#include "trace_droite.h"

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

// Draws the records of batch from `first` on a grid of `Planes` planes. Returns the index of the
// altitude record whose code needs another plane (it is then taken again on the wider grid), or
// the size of the batch.
template <std::size_t Planes>
std::size_t draw_records(std::span<const Record> batch, std::size_t first,
                         const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                         LoopState& s, const std::string& path)
{
    CodePainter<Planes> paint(dtab);
    paint.set_code(s.code);
    const std::int32_t nb_lig = dtab.nb_lig();
    const std::int32_t nb_col = dtab.nb_col();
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
            if (static_cast<std::size_t>(CodeGrid::planes_for(codes.size())) > Planes) {
                return n;
            }
            paint.set_code(s.code);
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
            trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, ifin, jfin, paint);
            s.ideb = ifin;
            s.jdeb = jfin;
        }
    }
    return batch.size();
}

std::size_t draw_on(int planes, std::span<const Record> batch, std::size_t first,
                    const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                    LoopState& s, const std::string& path)
{
    switch (planes) {
    case 1:
        return draw_records<1>(batch, first, geometry, dtab, codes, s, path);
    case 2:
        return draw_records<2>(batch, first, geometry, dtab, codes, s, path);
    case 3:
        return draw_records<3>(batch, first, geometry, dtab, codes, s, path);
    default:
        return draw_records<4>(batch, first, geometry, dtab, codes, s, path);
    }
}

} // namespace

double draw_contours(ContourReader& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes, const MemoryLimit& memory)
{
    LoopState s;
    for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
        for (std::size_t n = 0; (n = draw_on(dtab.planes(), batch, n, geometry, dtab, codes, s,
                                             reader.path())) < batch.size();) {
            // A code beyond the planes of the grid: one more plane, zero, converts every cell.
            const int planes = dtab.planes() + 1;
            const std::uint64_t needed = grid_bytes(dtab.nb_lig(), dtab.nb_col(), planes);
            if (needed > memory.bytes) {
                throw InputError(
                    reader.path(), batch[n].line,
                    format("with %zu distinct truncated altitudes the altitude grid needs %d "
                           "bytes a cell, %.0f MiB, more than the %.0f MiB of %s",
                           codes.size() - 1, planes, static_cast<double>(needed) / 1048576.0,
                           static_cast<double>(memory.bytes) / 1048576.0, memory.name.c_str()));
            }
            dtab.add_plane();
        }
    }
    return s.min_dyn;
}

double draw_contours(ContourReader& reader, const GridGeometry& geometry, CodeGrid& dtab,
                     AltitudeCodes& codes)
{
    return draw_contours(reader, geometry, dtab, codes, effective_memory_limit());
}

} // namespace isoline
