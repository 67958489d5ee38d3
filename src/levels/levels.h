// Altitude levels: the default interval from the distinct altitudes of the grid, the number of
// levels an interval gives, the level table and its slice table file.
//
// Level k (1 for the lowest) is the integer altitude val_minimo + (k - 1) x intervalo, for
// k = 1 to num_segment + 1, where num_segment = (val_maximo - val_minimo) / intervalo truncated.
// A pixel whose truncated altitude equals one of the levels 1 to num_segment gets that level's
// number; the top level is listed in the slice table but never assigned; every other pixel keeps
// the background class.
#pragma once

#include "common/formats.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/grids.h"

#include <cstdint>
#include <string>
#include <vector>

namespace isoline {

// The ninth and tenth distinct truncated altitudes of the grid in row-major order (0 where
// there are fewer), the only ones the default interval looks at. Empty cells, and cells of the
// altitude -99999, are skipped: both have code 0.
struct DistinctValues {
    std::int32_t tabval9 = 0;
    std::int32_t tabval10 = 0;
};
DistinctValues scan_distinct(const CodeGrid& dtab, const AltitudeCodes& codes,
                             WorkerPool* pool = nullptr);

// How many distinct values the scan looks for.
inline constexpr std::size_t distinct_wanted = 10;

// The first ten distinct codes (code 0 skipped) of rows first_row to last_row - 1 in row-major
// order, fewer where there are fewer. The scan of a grid is the merge of its bands' scans in
// band order, keeping each code the first time it comes.
using FirstCodes = std::vector<std::uint32_t>;
[[nodiscard]] FirstCodes first_codes(const CodeGrid& dtab, int first_row, int last_row);
void merge_first_codes(FirstCodes& into, const FirstCodes& band);
[[nodiscard]] DistinctValues distinct_values(const FirstCodes& first, const AltitudeCodes& codes);

// |tabval[10] - tabval[9]|.
[[nodiscard]] std::int64_t default_interval(const DistinctValues& values);

// (val_maximo - val_minimo) / intervalo, truncated toward zero; intervalo must not be 0.
[[nodiscard]] std::int64_t count_segments(std::int32_t val_minimo, std::int32_t val_maximo,
                                          std::int64_t intervalo);

// Most intervals that a level table may have.
inline constexpr std::int64_t max_segments = max_levels - 1;

struct LevelTable {
    std::int32_t val_minimo = 0;
    std::int64_t intervalo = 1;
    std::int64_t num_segment = -1;
    std::vector<std::int64_t> tabord; // tabord[k] for k = 1 to num_segment + 1; [0] unused

    // The class of a truncated altitude: its level number, or the background class.
    [[nodiscard]] unsigned char class_of(std::int32_t v) const
    {
        if (num_segment < 1) {
            return background_class;
        }
        const std::int64_t diff = std::int64_t{v} - val_minimo;
        const std::int64_t q = diff / intervalo;
        if (q * intervalo != diff || q < 0 || q >= num_segment) {
            return background_class;
        }
        return static_cast<unsigned char>(q + 1);
    }
};

// num_segment must be at most max_segments (any negative value gives no level).
LevelTable level_table(std::int32_t val_minimo, std::int64_t intervalo, std::int64_t num_segment);

} // namespace isoline
