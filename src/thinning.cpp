// Corner thinning. Most of the raster is background, so the pass skips background cells eight at
// a time and reads neighbours only around cells that carry a class.
#include "thinning.h"

#include <cstdint>
#include <cstring>

namespace isoline {

int neighbour_mask(const ClassRaster& tab, int i, int j, unsigned char val)
{
    const unsigned char* up = tab[i - 1];
    const unsigned char* row = tab[i];
    const unsigned char* down = tab[i + 1];
    return (up[j - 1] == val ? bit_nw : 0) | (up[j] == val ? bit_n : 0) |
           (up[j + 1] == val ? bit_ne : 0) | (row[j + 1] == val ? bit_e : 0) |
           (down[j + 1] == val ? bit_se : 0) | (down[j] == val ? bit_s : 0) |
           (down[j - 1] == val ? bit_sw : 0) | (row[j - 1] == val ? bit_w : 0);
}

void thin_corners(ClassRaster& tab)
{
    const int nb_lig = tab.nb_lig();
    const int nb_col = tab.nb_col();
    constexpr std::uint64_t all_background = ~std::uint64_t{0};
    for (int i = 1; i < nb_lig - 1; ++i) {
        unsigned char* row = tab[i];
        int j = 1;
        while (j < nb_col - 1) {
            if (j + 8 <= nb_col - 1) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, row + j, sizeof eight);
                if (eight == all_background) {
                    j += 8;
                    continue;
                }
            }
            if (row[j] != background_class) {
                const unsigned char val = row[j];
                const int jval = neighbour_mask(tab, i, j, val);
                if (is_corner(jval)) {
                    row[j] = background_class;
                }
            }
            ++j;
        }
    }
}

} // namespace isoline
