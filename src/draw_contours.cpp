// The record loop.
#include "draw_contours.h"

#include "errors.h"
#include "numbers.h"
#include "trace_droite.h"

namespace isoline {

double draw_contours(ContourReader& reader, const GridGeometry& geometry, AltitudeGrid& dtab)
{
    double min_dyn = min_dyn_start;
    double alti = 0.0;
    bool has_alti = false;
    bool has_point = false;
    std::int32_t ideb = 0;
    std::int32_t jdeb = 0;
    // The current point is kept on the raster: trace_droite would move it there anyway, and
    // doing it once per vertex lets the common short segment skip the general chain.
    // A record repeated by the end of the data would change nothing: a repeated altitude or
    // line start sets the same values, a repeated vertex draws one cell already drawn.
    for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
        for (const Record& record : batch) {
            const std::int32_t val = record.val;
            if (val == 7) {
                alti = record.dval2;
                if (!fits_int32(alti)) {
                    throw InputError(reader.path(), record.line,
                                     "the altitude " + shortest(alti) +
                                         " has no 32-bit integer part");
                }
                has_alti = true;
                if (alti < min_dyn) {
                    min_dyn = alti;
                }
            } else if (val == 1) {
                cell_of(geometry, record.dval1, record.dval2, ideb, jdeb);
                ideb = clamp_index(ideb, dtab.nb_lig());
                jdeb = clamp_index(jdeb, dtab.nb_col());
                has_point = true;
            } else if (val == 0) {
                if (!has_point || !has_alti) {
                    throw InputError(reader.path(), record.line,
                                     std::string("a vertex record (code 0) before any ") +
                                         (has_point ? "altitude record (code 7)"
                                                    : "line-start record (code 1)"));
                }
                std::int32_t ifin = 0;
                std::int32_t jfin = 0;
                cell_of(geometry, record.dval1, record.dval2, ifin, jfin);
                ifin = clamp_index(ifin, dtab.nb_lig());
                jfin = clamp_index(jfin, dtab.nb_col());
                trace_on_raster(dtab, ideb, jdeb, ifin, jfin, alti);
                ideb = ifin;
                jdeb = jfin;
            }
        }
    }
    return min_dyn;
}

} // namespace isoline
