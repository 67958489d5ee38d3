// The segment rasterizer.
//
// The running positions are double sums that gain their increment once per step; they are
// never recomputed from the step number, because the cells chosen depend on how those sums
// round. A position is rounded to the nearest index, halves upward, from its exact value:
// taking the integer part first and comparing the exact remainder with 0.5 keeps a position of
// 0.49999999999999994 at 0, where adding 0.5 in double precision would give 1.
#include "trace_droite.h"

#include "numbers.h"

#include <cmath>

namespace isoline {

namespace {

// Nearest index of a running position, which never lies below -0.5.
inline std::int32_t nearest_index(double position)
{
    const std::int32_t whole = integer_part(position);
    return (position - whole >= 0.5) ? whole + 1 : whole;
}

} // namespace

void trace_droite(AltitudeGrid& dtab, std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                  std::int32_t jfin, double alti)
{
    const std::int32_t nb_lig = dtab.nb_lig();
    const std::int32_t nb_col = dtab.nb_col();
    ideb = clamp_index(ideb, nb_lig);
    jdeb = clamp_index(jdeb, nb_col);
    ifin = clamp_index(ifin, nb_lig);
    jfin = clamp_index(jfin, nb_col);

    const double a = jfin - jdeb;
    const double b = ifin - ideb;
    double icrrnt_d = ideb;
    double jcrrnt_d = jdeb;

    dtab[ideb][jdeb] = alti;

    const double rmax = std::abs(a) > std::abs(b) ? std::abs(a) : std::abs(b);
    if (rmax == 0.0) {
        return;
    }
    const double dinext = b / rmax;
    const double djnext = a / rmax;

    // The longer axis moves one whole cell per step: its increment is exactly +1 or -1, so its
    // running position is always a whole number and its index is simply counted. The shorter
    // axis, whose error stays far below half a cell, reaches its end at the same step, so the
    // loop that runs until the end cell is written runs exactly rmax steps.
    const auto steps = static_cast<std::int32_t>(rmax);
    if (std::abs(a) > std::abs(b)) {
        const std::int32_t djstep = a > 0 ? 1 : -1;
        std::int32_t jcrrnt = jdeb;
        for (std::int32_t step = 0; step < steps; ++step) {
            icrrnt_d += dinext;
            jcrrnt += djstep;
            const std::int32_t icrrnt = nearest_index(icrrnt_d);
            dtab[icrrnt][jcrrnt] = alti;
        }
    } else {
        const std::int32_t distep = b > 0 ? 1 : -1;
        std::int32_t icrrnt = ideb;
        for (std::int32_t step = 0; step < steps; ++step) {
            icrrnt += distep;
            jcrrnt_d += djnext;
            const std::int32_t jcrrnt = nearest_index(jcrrnt_d);
            dtab[icrrnt][jcrrnt] = alti;
        }
    }
}

} // namespace isoline
