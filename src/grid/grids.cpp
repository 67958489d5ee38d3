// Allocation and start values of the two grids.
#include "grid/grids.h"

#include "common/errors.h"
#include "common/text_format.h"

#include <algorithm>
#include <cstring>

namespace isoline {

// Sizes the altitude grid for a given plane count, then creates it with one plane and adds more as
// codes need them. planes_for tells how many planes a code count takes, and release_to_first_plane
// ends the grid's life by handing over plane 0.
std::uint64_t grid_bytes(std::int64_t nb_lig, std::int64_t nb_col, int planes)
{
    // In long double, so that no count of two 32-bit dimensions can wrap around.
    const auto rows = static_cast<long double>(nb_lig) + grid_margin;
    const auto cols = static_cast<long double>(nb_col) + grid_margin;
    const long double total = planes * rows * (cols + sizeof(unsigned char*));
    // Capped first, because converting a long double beyond the 64-bit range is undefined.
    return total >= 18446744073709551615.0L ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

void allocation_failed(std::uint64_t bytes, const char* what)
{
    throw RunError("cannot obtain " + size_text(bytes) + " of memory for " + what);
}

CodeGrid::CodeGrid(int nb_lig, int nb_col) : nb_lig_(nb_lig), nb_col_(nb_col)
{
    planes_.emplace_back(nb_lig, nb_col, grid_margin, "the altitude grid");
}

int CodeGrid::planes_for(std::size_t count)
{
    int planes = 1;
    // The count includes code 0, so 256 codes end at 255 and fit one plane, while 257 need two.
    // The bound on planes also keeps the shift at 24 bits or less.
    while (planes < max_planes && count > (std::uint64_t{1} << (8 * planes))) {
        ++planes;
    }
    return planes;
}

void CodeGrid::add_plane()
{
    planes_.emplace_back(nb_lig_, nb_col_, grid_margin, "a byte plane of the altitude grid");
}

BytePlane CodeGrid::release_to_first_plane()
{
    // Moved out before clear(), which would free its rows; the grid has no planes afterwards.
    BytePlane first = std::move(planes_.front());
    planes_.clear();
    return first;
}

ClassRaster::ClassRaster(int nb_lig, int nb_col) : Grid(nb_lig, nb_col, 0, "the class raster")
{
    for (int i = 0; i < nb_lig; ++i) {
        std::memset((*this)[i], background_class, static_cast<std::size_t>(nb_col));
    }
}

} // namespace isoline
