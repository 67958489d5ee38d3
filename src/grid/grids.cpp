// Allocation and start values of the two grids.
#include "grid/grids.h"

#include "common/errors.h"
#include "common/text_format.h"

#include <algorithm>
#include <cstring>

namespace isoline {

// Each plane counts its cells, margin included, plus one row pointer per row: with 8-byte
// pointers, 100 by 200 at one plane gives 110 * (210 + 8) = 23980.
std::uint64_t grid_bytes(std::int64_t nb_lig, std::int64_t nb_col, int planes)
{
    // In long double, so that no count of two 32-bit dimensions can wrap around.
    const auto rows = static_cast<long double>(nb_lig) + grid_margin;
    const auto cols = static_cast<long double>(nb_col) + grid_margin;
    const long double total = planes * rows * (cols + sizeof(unsigned char*));
    // Converting a floating value beyond 64 bits is undefined, so such a total is held at
    // UINT64_MAX.
    return total >= 18446744073709551615.0L ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

void allocation_failed(std::uint64_t bytes, const char* what)
{
    throw RunError("cannot obtain " + size_text(bytes) + " of memory for " + what);
}

void fill_rows(unsigned char* const* rows, int first, int last, std::size_t width,
               unsigned char value, WorkerPool* pool)
{
    const auto fill = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            std::memset(rows[i], value, width);
        }
    };
    const int count = last - first;
    if (pool == nullptr || pool->threads() == 1 || count < 2) {
        fill(first, last);
        return;
    }
    const int bands = work_share_count(count, pool->threads());
    parallel_for(*pool, bands, [&](int band) {
        // A band ends where the next one starts, so the threads write disjoint rows and leave no
        // gap.
        fill(first + work_share_start(count, bands, band),
             first + work_share_start(count, bands, band + 1));
    });
}

CodeGrid::CodeGrid(int nb_lig, int nb_col, WorkerPool* pool)
    : nb_lig_(nb_lig), nb_col_(nb_col), pool_(pool)
{
    planes_.emplace_back(nb_lig, nb_col, grid_margin, "the altitude grid", pool_);
}

int CodeGrid::planes_for(std::size_t count)
{
    int planes = 1;
    // Code 0 is part of count: 256 still fits one plane, 257 needs two.
    while (planes < max_planes && count > (std::uint64_t{1} << (8 * planes))) {
        ++planes;
    }
    return planes;
}

void CodeGrid::add_plane()
{
    // Growing the vector may move the BytePlane objects, so references from plane() go stale,
    // though their row tables stay put.
    planes_.emplace_back(nb_lig_, nb_col_, grid_margin, "a byte plane of the altitude grid", pool_);
}

BytePlane CodeGrid::release_to_first_plane()
{
    // Moving first empties the source's row pointer, so clear() frees only the other planes.
    BytePlane first = std::move(planes_.front());
    planes_.clear();
    return first;
}

ClassRaster::ClassRaster(int nb_lig, int nb_col, WorkerPool* pool)
    : Grid(nb_lig, nb_col, 0, "the class raster", pool, background_class)
{
}

} // namespace isoline
