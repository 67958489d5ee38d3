// Allocation and start values of the two grids.
#include "grids.h"

#include "errors.h"
#include "text_format.h"

#include <algorithm>
#include <cstring>

namespace isoline {

// Sizes the altitude grid and the class raster together, and gives each its start value when it is
// made: the empty-cell value for altitudes, the background class for classes.
std::uint64_t grid_bytes(std::int64_t nb_lig, std::int64_t nb_col)
{
    // In long double, so that no count of two 32-bit dimensions can wrap around.
    const auto rows = static_cast<long double>(nb_lig);
    const auto cols = static_cast<long double>(nb_col);
    // Each row costs its cells plus one pointer in the row table. With a margin of 10 and 8-byte
    // pointers, a 1000 by 1000 raster takes 1010 * 8088 = 8168880 bytes here and 1008000 for the
    // classes.
    const long double altitude =
        (rows + grid_margin) * ((cols + grid_margin) * sizeof(double) + sizeof(double*));
    const long double classes = rows * (cols + sizeof(unsigned char*));
    const long double total = altitude + classes;
    return total >= 18446744073709551615.0L ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

void allocation_failed(std::uint64_t bytes, const char* what)
{
    throw RunError(format("cannot obtain %.1f MiB of memory for %s",
                          static_cast<double>(bytes) / 1048576.0, what));
}

AltitudeGrid::AltitudeGrid(int nb_lig, int nb_col)
    : Grid(nb_lig, nb_col, grid_margin, "the altitude grid")
{
    // Needed although new cells are zero, because 0 is a valid altitude and would not read as
    // empty.
    for (int i = 0; i <= nb_lig; ++i) {
        std::fill_n((*this)[i], nb_col + 1, empty_cell);
    }
}

ClassRaster::ClassRaster(int nb_lig, int nb_col) : Grid(nb_lig, nb_col, 0, "the class raster")
{
    for (int i = 0; i < nb_lig; ++i) {
        std::memset((*this)[i], background_class, static_cast<std::size_t>(nb_col));
    }
}

} // namespace isoline
