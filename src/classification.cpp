// The classification. The class of a cell follows from its truncated altitude by one division,
// whatever the number of levels; empty cells, by far the most, share one class worked out once.
#include "classification.h"

#include "numbers.h"
#include "text_format.h"

#include <cstring>

namespace isoline {

std::string progress_line(int row) { return format("\tline %d        \r       ", row); }

namespace {
void classify_cells(const double* row, unsigned char* out, std::size_t count,
                    const LevelTable& levels, unsigned char empty_class)
{
    for (std::size_t j = 0; j < count; ++j) {
        const double d = row[j];
        out[j] = d == empty_cell ? empty_class : levels.class_of(integer_part(d));
    }
}
} // namespace

void classify(const AltitudeGrid& dtab, const LevelTable& levels, ClassRaster& tab,
              const RowProgress& progress)
{
    const unsigned char empty_class = levels.class_of(integer_part(empty_cell));
    const auto width = static_cast<std::size_t>(dtab.nb_col());
    for (int i = 0; i < dtab.nb_lig(); ++i) {
        if ((i + 1) % progress_step == 0 && progress) {
            progress(i + 1);
        }
        const double* row = dtab[i];
        unsigned char* out = tab[i];
        if (levels.num_segment < 1) {
            continue; // no level is ever assigned
        }
        // Most cells are empty: blocks of eight empty cells are found with one vector compare
        // and get the empty class (which the raster already holds when it is the background).
        constexpr std::size_t block = 8;
        std::size_t j = 0;
        for (; j + block <= width; j += block) {
            bool drawn = false;
            for (std::size_t k = 0; k < block; ++k) {
                drawn |= row[j + k] != empty_cell;
            }
            if (drawn) {
                classify_cells(row + j, out + j, block, levels, empty_class);
            } else if (empty_class != background_class) {
                std::memset(out + j, empty_class, block);
            }
        }
        classify_cells(row + j, out + j, width - j, levels, empty_class);
    }
}

} // namespace isoline
