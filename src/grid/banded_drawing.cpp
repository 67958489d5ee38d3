// The bands of a raster.
#include "grid/banded_drawing.h"

#include "common/worker_pool.h"

namespace isoline {

Bands::Bands(int nb_lig, int bands) : first_(static_cast<std::size_t>(bands) + 1)
{
    for (int band = 0; band <= bands; ++band) {
        first_[static_cast<std::size_t>(band)] = work_share_start(nb_lig, bands, band);
    }
    // Runs of 2^shift_ rows no higher than the lowest band (one row when some band is empty).
    const std::int64_t lowest = bands > 0 ? std::int64_t{nb_lig} / bands : 0;
    while ((std::int64_t{2} << shift_) <= lowest) {
        ++shift_;
    }
    const std::int64_t runs =
        nb_lig > 0 && bands > 0 ? ((std::int64_t{nb_lig} - 1) >> shift_) + 1 : 0;
    runs_.resize(static_cast<std::size_t>(runs));
    int band = 0;
    for (std::int64_t run = 0; run < runs; ++run) {
        const std::int64_t row = run << shift_;
        while (band + 1 < bands && first_[static_cast<std::size_t>(band) + 1] <= row) {
            ++band;
        }
        runs_[static_cast<std::size_t>(run)] = band;
    }
}

} // namespace isoline
