// The bands of a raster.
#include "grid/banded_drawing.h"

#include "common/worker_pool.h"

namespace isoline {

// Tabulates the first row of each band and the band of each row, so that a lookup either way is
// one array read.
Bands::Bands(int nb_lig, int bands) : first_(static_cast<std::size_t>(bands) + 1)
{
    // Runs one past the last band, so that first_row(band + 1) also ends that one.
    for (int band = 0; band <= bands; ++band) {
        first_[static_cast<std::size_t>(band)] = work_band_start(nb_lig, bands, band);
    }
    band_of_row_.resize(static_cast<std::size_t>(nb_lig));
    for (int band = 0; band < bands; ++band) {
        for (std::int32_t i = first_row(band); i < first_row(band + 1); ++i) {
            band_of_row_[static_cast<std::size_t>(i)] = band;
        }
    }
}

} // namespace isoline
