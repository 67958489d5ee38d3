// Drawing segments in horizontal bands of the raster, all bands at once: a band replays, in file
// order, the segments that touch its rows and writes only those. A segment's chain of cells is
// the same in every band (its running sums start at its first cell whichever band draws it),
// and each cell lies in one band, so every cell gets the same last writer as when the segments
// are drawn one after the other on one thread.
#pragma once

#include "grid/grids.h"
#include "grid/trace_droite.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace isoline {

// Horizontal bands of a raster: `bands` runs of rows as even as they can be.
class Bands {
public:
    Bands(int nb_lig, int bands);
    [[nodiscard]] int count() const { return static_cast<int>(first_.size()) - 1; }
    [[nodiscard]] std::int32_t first_row(int band) const
    {
        return first_[static_cast<std::size_t>(band)];
    }
    // The last band that starts at or before the row (-1 before the first row). The table is
    // by bands, not by rows, so that a raster of many rows in few bands costs nothing a row: it
    // holds the band of every run of 2^shift_ rows, a run no higher than any band, so that at
    // most one band starts within it.
    [[nodiscard]] int band_of(std::int32_t row) const
    {
        if (row < 0) {
            return -1;
        }
        const auto run = static_cast<std::size_t>(row) >> shift_;
        if (run >= runs_.size()) {
            return count() - 1;
        }
        const int band = runs_[run];
        return band + 1 < count() && row >= first_[static_cast<std::size_t>(band) + 1] ? band + 1
                                                                                       : band;
    }
    // The bands a segment between rows i0 and i1 touches, first and last.
    [[nodiscard]] std::pair<int, int> range(std::int32_t i0, std::int32_t i1) const
    {
        const auto [low, high] = std::minmax(i0, i1);
        // Rows above the grid of a window (on its frame) count in the first band.
        return {band_of(std::max(low, 0)), band_of(high)};
    }

private:
    std::vector<std::int32_t> first_;
    int shift_ = 0;
    std::vector<std::int32_t> runs_;
};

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

// Runs body(paint) for a painter of the band's rows, of the grid's number of planes.
template <typename Body>
void with_band_painter(CodeGrid& dtab, std::int32_t first_row, std::int32_t last_row, Body&& body)
{
    switch (dtab.planes()) {
    case 1: {
        BandPainter<1> paint(dtab, first_row, last_row);
        body(paint);
        break;
    }
    case 2: {
        BandPainter<2> paint(dtab, first_row, last_row);
        body(paint);
        break;
    }
    case 3: {
        BandPainter<3> paint(dtab, first_row, last_row);
        body(paint);
        break;
    }
    default: {
        BandPainter<4> paint(dtab, first_row, last_row);
        body(paint);
        break;
    }
    }
}

} // namespace isoline
