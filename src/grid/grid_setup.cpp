// Laying the raster over the extent: its rows and columns.
#include "grid/grid_setup.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text_format.h"
#include "grid/grids.h"

#include <cmath>

namespace isoline {

namespace {

// Largest count whose grid, margin included, still has an int for each dimension.
constexpr double max_count = 2147483647.0 - grid_margin;

// A count too large for a raster, whole up to fifteen digits, beyond them in three (1e+300).
std::string count_text(double count)
{
    return format(std::fabs(count) < 1e15 ? "%.0f" : "%.3g", count);
}

} // namespace

GridGeometry size_grid(const Header& header, double pix_size, const std::string& path,
                       double pix_height)
{
    const double height = pix_height > 0.0 ? pix_height : pix_size;
    const double dif_x = header.max_x - header.min_x;
    const double cols = dif_x / pix_size + 0.5;
    const double dif_y = header.max_y - header.min_y;
    const double rows = dif_y / height + 0.5;

    const std::string extent = "the extent " + shortest(header.min_x) + " to " +
                               shortest(header.max_x) + " by " + shortest(header.min_y) + " to " +
                               shortest(header.max_y) + " at pixel size " + shortest(pix_size) +
                               (height != pix_size ? " by " + shortest(height) : std::string());
    if (!(cols < max_count + 1.0) || !(rows < max_count + 1.0)) {
        throw InputError(path + ": " + extent + " gives " + count_text(cols - 0.5) +
                         " columns and " + count_text(rows - 0.5) +
                         " lines, more than a raster can hold");
    }
    GridGeometry g;
    g.min_x = header.min_x;
    g.min_y = header.min_y;
    g.pix_size = pix_size;
    g.pix_height = pix_height;
    g.nb_col = saturated_integer_part(cols);
    g.nb_lig = saturated_integer_part(rows);
    if (g.nb_col < 1 || g.nb_lig < 1) {
        throw InputError(path + ": " + extent +
                         format(" gives %d columns and %d lines; at least one of each is needed",
                                g.nb_col, g.nb_lig));
    }
    return g;
}

} // namespace isoline
