// Level arithmetic: distinct values, the default interval, the level table.
#include "levels.h"

#include "numbers.h"
#include "text_format.h"

#include <array>
#include <cstdlib>

namespace isoline {

// Derives the slice levels from the drawn altitudes and prints them. The scan, in row order,
// yields the ninth and tenth distinct values, whose distance is the default interval; range and
// interval then give the segment count and the table.
DistinctValues scan_distinct(const AltitudeGrid& dtab)
{
    std::array<std::int32_t, 10> tabval{};
    int jco = 0;
    for (int i = 0; i < dtab.nb_lig() && jco < 10; ++i) {
        const double* row = dtab[i];
        for (int j = 0; j < dtab.nb_col(); ++j) {
            if (row[j] == empty_cell) {
                continue;
            }
            // Values are compared by integer part, so 12.3 and 12.9 count as one.
            const std::int32_t v = integer_part(row[j]);
            if (v == empty_altitude) {
                continue;
            }
            bool known = false;
            for (int k = 0; k < jco; ++k) {
                known = known || tabval[static_cast<std::size_t>(k)] == v;
            }
            if (!known) {
                tabval[static_cast<std::size_t>(jco++)] = v;
                if (jco == 10) {
                    // Leaves only the inner loop; the outer condition on jco then ends the scan.
                    break;
                }
            }
        }
    }
    // Slots not reached keep their initial 0.
    return {tabval[8], tabval[9]};
}

std::int64_t default_interval(const DistinctValues& values)
{
    // Widened first, as the difference of two 32-bit values may overflow 32 bits.
    return std::llabs(std::int64_t{values.tabval10} - values.tabval9);
}

std::int64_t count_segments(std::int32_t val_minimo, std::int32_t val_maximo,
                            std::int64_t intervalo)
{
    // The interval must not be zero. The division drops the remainder: 100 to 250 by 40 gives 3.
    return (std::int64_t{val_maximo} - val_minimo) / intervalo;
}

LevelTable level_table(std::int32_t val_minimo, std::int64_t intervalo, std::int64_t num_segment)
{
    LevelTable levels;
    levels.val_minimo = val_minimo;
    levels.intervalo = intervalo;
    levels.num_segment = num_segment;
    levels.tabord.assign(1, 0);
    // Starts one interval low because the loop adds before it stores. Minimum 100, interval 40 and
    // 3 segments give 0, 100, 140, 180, 220, where the leading 0 makes the index equal the level
    // number.
    std::int64_t val_deb = val_minimo - intervalo;
    for (std::int64_t k = 1; k <= num_segment + 1; ++k) {
        val_deb += intervalo;
        levels.tabord.push_back(val_deb);
    }
    return levels;
}

std::string slice_table_text(const LevelTable& levels)
{
    std::string text;
    for (std::size_t k = 1; k < levels.tabord.size(); ++k) {
        text += format(" %zu %lld \n", k, static_cast<long long>(levels.tabord[k]));
    }
    return text;
}

} // namespace isoline
