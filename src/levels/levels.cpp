// Level arithmetic: distinct values, the default interval, the level table.
#include "levels/levels.h"

#include "common/numbers.h"
#include "common/text_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace isoline {

namespace {

bool known(const FirstCodes& list, std::uint32_t code)
{
    for (const std::uint32_t c : list) {
        if (c == code) {
            return true;
        }
    }
    return false;
}
} // namespace

// Codes are kept in the order they are first met, row by row, and the scan ends as soon as
// distinct_wanted of them are found. That order matters, because distinct_values picks entries by
// position.
FirstCodes first_codes(const CodeGrid& dtab, int first_row, int last_row)
{
    FirstCodes found;
    const auto width = static_cast<std::size_t>(dtab.nb_col());
    const BytePlane& low = dtab.plane(0);
    for (int i = first_row; i < last_row; ++i) {
        const unsigned char* row = low[i];
        for (std::size_t j = 0; j < width; ++j) {
            // Most cells are empty; with one plane a cell is empty exactly when its byte is 0,
            // and eight of them are passed at once.
            if (dtab.planes() == 1 && j + 8 <= width) {
                // memcpy reads the eight bytes whatever the alignment of row + j; the test on
                // width keeps the read inside the row.
                std::uint64_t eight = 0;
                std::memcpy(&eight, row + j, sizeof eight);
                if (eight == 0) {
                    // The loop's own ++j supplies the eighth step.
                    j += 7;
                    continue;
                }
            }
            const std::uint32_t code = dtab.code(i, static_cast<int>(j));
            if (code != 0 && !known(found, code)) {
                found.push_back(code);
                if (found.size() == distinct_wanted) {
                    return found;
                }
            }
        }
    }
    return found;
}

// Bands must be merged from the top down. A code among the grid's first distinct_wanted is also
// among the first of the band where it first appears, so the result equals that of a single scan.
void merge_first_codes(FirstCodes& into, const FirstCodes& band)
{
    for (const std::uint32_t code : band) {
        if (into.size() == distinct_wanted) {
            return;
        }
        if (!known(into, code)) {
            into.push_back(code);
        }
    }
}

// With exactly nine codes found, the second value is 0; with fewer than nine, both are.
DistinctValues distinct_values(const FirstCodes& first, const AltitudeCodes& codes)
{
    // tabval[9] and tabval[10], counted from 1; an entry never filled counts as 0.
    const auto value = [&](std::size_t n) { return n < first.size() ? codes.value(first[n]) : 0; };
    return {value(8), value(9)};
}

DistinctValues scan_distinct(const CodeGrid& dtab, const AltitudeCodes& codes, WorkerPool* pool)
{
    if (pool == nullptr || pool->threads() == 1) {
        return distinct_values(first_codes(dtab, 0, dtab.nb_lig()), codes);
    }
    const int nb_lig = dtab.nb_lig();
    const int bands = work_share_count(nb_lig, pool->threads());
    // One slot per band lets the threads store their results without a lock, and keeps them in row
    // order for the merge.
    std::vector<FirstCodes> found(static_cast<std::size_t>(bands));
    parallel_for(*pool, bands, [&](int band) {
        found[static_cast<std::size_t>(band)] = first_codes(
            dtab, work_share_start(nb_lig, bands, band), work_share_start(nb_lig, bands, band + 1));
    });
    FirstCodes first;
    for (const FirstCodes& band : found) {
        merge_first_codes(first, band);
    }
    return distinct_values(first, codes);
}

// Widened to 64 bits before subtracting, since two 32-bit altitudes can differ by more than 32
// bits hold. The result is 0 when both values are equal.
std::int64_t default_interval(const DistinctValues& values)
{
    return std::llabs(std::int64_t{values.tabval10} - values.tabval9);
}

// intervalo must not be 0. The division drops the remainder: from 100 to 355 at 50, 255 / 50 gives
// 5 segments.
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
    // Entry 0 is a filler, so that levels are indexed from 1.
    levels.tabord.assign(1, 0);
    // Starts one interval low because the loop adds before it stores, which makes entry 1
    // val_minimo itself.
    std::int64_t val_deb = val_minimo - intervalo;
    // One entry more than num_segment is stored: from 100 at 50 with 5 segments, entries 1 to 6
    // run from 100 to 350.
    for (std::int64_t k = 1; k <= num_segment + 1; ++k) {
        val_deb += intervalo;
        levels.tabord.push_back(val_deb);
    }
    return levels;
}

} // namespace isoline
