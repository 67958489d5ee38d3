// Drawing of one straight segment of a contour line into the altitude grid.
//
// The running positions are double sums that gain their increment once per step; they are
// never recomputed from the step number, because the cells chosen depend on how those sums
// round. A position is rounded to the nearest index, halves upward, from its exact value:
// taking the integer part first and comparing the exact remainder with 0.5 keeps a position of
// 0.49999999999999994 at 0, where adding 0.5 in double precision would give 1.
#pragma once

#include "common/numbers.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace isoline {

// Nearest index of a running position, which never lies below -0.5.
inline std::int32_t nearest_index(double position)
{
    const std::int32_t whole = integer_part(position);
    return (position - whole >= 0.5) ? whole + 1 : whole;
}

// The chain of cells from (ideb, jdeb) to (ifin, jfin) on a raster of nb_lig x nb_col, row
// first: put(i, j) for each cell in order, one per index of the longer axis, 8-connected, start
// and end included. Endpoints outside the raster are first moved onto its nearest border row or
// column. The raster must have at least one row and one column.
template <typename Put>
void trace_chain(std::int32_t nb_lig, std::int32_t nb_col, std::int32_t ideb, std::int32_t jdeb,
                 std::int32_t ifin, std::int32_t jfin, Put&& put)
{
    ideb = clamp_index(ideb, nb_lig);
    jdeb = clamp_index(jdeb, nb_col);
    ifin = clamp_index(ifin, nb_lig);
    jfin = clamp_index(jfin, nb_col);

    const double a = jfin - jdeb;
    const double b = ifin - ideb;
    double icrrnt_d = ideb;
    double jcrrnt_d = jdeb;

    put(ideb, jdeb);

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
            put(nearest_index(icrrnt_d), jcrrnt);
        }
    } else {
        const std::int32_t distep = b > 0 ? 1 : -1;
        std::int32_t icrrnt = ideb;
        for (std::int32_t step = 0; step < steps; ++step) {
            icrrnt += distep;
            jcrrnt_d += djnext;
            put(icrrnt, nearest_index(jcrrnt_d));
        }
    }
}

// Writes a code into the planes of an altitude grid: one store per plane and cell.
template <std::size_t Planes> class CodePainter {
public:
    explicit CodePainter(CodeGrid& dtab)
    {
        for (std::size_t k = 0; k < Planes; ++k) {
            rows_[k] = dtab.plane(static_cast<int>(k)).rows();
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
        for (std::size_t k = 0; k < Planes; ++k) {
            rows_[k][i][j] = bytes_[k];
        }
    }

private:
    std::array<unsigned char**, Planes> rows_{};
    std::array<unsigned char, Planes> bytes_{};
};

// Writes `code` into the chain of cells from (ideb, jdeb) to (ifin, jfin) of dtab (see
// trace_chain); the cells lose what they held, so the segment drawn last wins a shared cell.
void trace_droite(CodeGrid& dtab, std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                  std::int32_t jfin, std::uint32_t code);

// trace_chain for endpoints already on the raster. Most segments of a contour line move at most
// one cell along each axis; their chain is just their two ends, written here without the setup
// of the general chain.
template <typename Put>
inline void trace_on_raster(std::int32_t nb_lig, std::int32_t nb_col, std::int32_t ideb,
                            std::int32_t jdeb, std::int32_t ifin, std::int32_t jfin, Put&& put)
{
    const auto near = [](std::int32_t d) { return static_cast<std::uint32_t>(d + 1) <= 2; };
    if (near(ifin - ideb) && near(jfin - jdeb)) {
        put(ideb, jdeb);
        put(ifin, jfin);
        return;
    }
    trace_chain(nb_lig, nb_col, ideb, jdeb, ifin, jfin, put);
}

// trace_on_raster for a grid of nb_lig x nb_col that is part of `frame`, its endpoints in the
// grid's rows and columns (on the frame, maybe beyond the grid): the chain is the one the frame
// draws, and put(i, j) gets those of its cells that the grid holds.
template <typename Put>
inline void trace_in_frame(const DrawingFrame& frame, std::int32_t nb_lig, std::int32_t nb_col,
                           std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                           std::int32_t jfin, Put&& put)
{
    // A chain stays within the rectangle of its ends.
    if ((ideb < 0 && ifin < 0) || (ideb >= nb_lig && ifin >= nb_lig) || (jdeb < 0 && jfin < 0) ||
        (jdeb >= nb_col && jfin >= nb_col)) {
        return;
    }
    const std::int32_t top = frame.top;
    const std::int32_t left = frame.left;
    trace_on_raster(frame.nb_lig, frame.nb_col, ideb + top, jdeb + left, ifin + top, jfin + left,
                    [&](std::int32_t i, std::int32_t j) {
                        i -= top;
                        j -= left;
                        if (static_cast<std::uint32_t>(i) < static_cast<std::uint32_t>(nb_lig) &&
                            static_cast<std::uint32_t>(j) < static_cast<std::uint32_t>(nb_col)) {
                            put(i, j);
                        }
                    });
}

// trace_on_raster on a grid, or trace_in_frame when it is part of a frame.
template <typename Put>
inline void trace_on_grid(const DrawingFrame* frame, std::int32_t nb_lig, std::int32_t nb_col,
                          std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                          std::int32_t jfin, Put&& put)
{
    if (frame != nullptr) {
        trace_in_frame(*frame, nb_lig, nb_col, ideb, jdeb, ifin, jfin, put);
        return;
    }
    trace_on_raster(nb_lig, nb_col, ideb, jdeb, ifin, jfin, put);
}

} // namespace isoline
