// Levels and classification. The class of a cell follows from its truncated altitude by one
// division, whatever the number of levels; empty cells, by far the most, share one class
// worked out once.
#include "levels.h"

#include "errors.h"
#include "numbers.h"
#include "text_format.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace isoline {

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
            const std::int32_t v = integer_part(row[j]);
            if (v == -99999) {
                continue;
            }
            bool known = false;
            for (int k = 0; k < jco; ++k) {
                known = known || tabval[static_cast<std::size_t>(k)] == v;
            }
            if (!known) {
                tabval[static_cast<std::size_t>(jco++)] = v;
                if (jco == 10) {
                    break;
                }
            }
        }
    }
    return {tabval[8], tabval[9], jco};
}

std::int64_t default_interval(const DistinctValues& values)
{
    return std::llabs(std::int64_t{values.tabval10} - values.tabval9);
}

std::int64_t count_segments(std::int32_t val_minimo, std::int32_t val_maximo,
                            std::int64_t intervalo)
{
    return (std::int64_t{val_maximo} - val_minimo) / intervalo;
}

LevelTable level_table(std::int32_t val_minimo, std::int64_t intervalo, std::int64_t num_segment)
{
    LevelTable levels;
    levels.val_minimo = val_minimo;
    levels.intervalo = intervalo;
    levels.num_segment = num_segment;
    levels.tabord.assign(1, 0);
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

std::int64_t ask_interval(Console& console, std::int64_t intervalo, std::int32_t val_minimo,
                          std::int32_t val_maximo)
{
    const auto read_interval = [&](bool needed) {
        std::int32_t answer = 0;
        switch (console.read_int(answer)) {
        case ReadStatus::ok:
            intervalo = answer;
            break;
        case ReadStatus::not_an_item:
            if (needed) {
                console.warn("the interval must be an integer, not " +
                             quote_text(console.rejected()));
            }
            break;
        case ReadStatus::end_of_input:
            if (needed) {
                throw InputError("standard input ended before the altimetric interval was given");
            }
            break;
        }
    };

    console.print("\n Define the altimetric interval (see original data) = ");
    read_interval(false);
    for (;;) {
        if (intervalo == 0) {
            console.warn("the altimetric interval must not be 0");
            console.print("\n Define the altimetric interval (see original data) = ");
            read_interval(true);
            continue;
        }
        const std::int64_t num_segment = count_segments(val_minimo, val_maximo, intervalo);
        if (num_segment <= max_segments) {
            return intervalo;
        }
        console.print(format("\n\n The total number of altimetric slices (% lld) is too large ",
                             static_cast<long long>(num_segment) + 1));
        console.print(format("\n Define another interval (multiple of %lld) ",
                             static_cast<long long>(intervalo)));
        read_interval(true);
    }
}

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
              Console& console)
{
    const unsigned char empty_class = levels.class_of(integer_part(empty_cell));
    const auto width = static_cast<std::size_t>(dtab.nb_col());
    for (int i = 0; i < dtab.nb_lig(); ++i) {
        if ((i + 1) % 200 == 0) {
            console.print(format("\tline %d        \r       ", i + 1));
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
