// The units of the levels' altitudes.
#include "level_units.h"

#include "common/errors.h"
#include "common/numbers.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace isoline {

// Multipliers are tried from smallest to largest, and the first that makes both values whole is
// used. Interval 0.25 with offset 0.5 fails at 1 and 2 and settles at 4, giving 1 and 2. With both
// absent, 1 is accepted at once.
LevelUnits level_units(const std::optional<double>& interval, const std::optional<double>& offset,
                       const char* interval_name, const char* offset_name)
{
    const auto whole = [](const std::optional<double>& x, double n) {
        if (!x) {
            return true;
        }
        const double v = *x * n;
        // The tolerance is 1e-9 up to a magnitude of 1 and grows with larger products, whose
        // rounding error grows too.
        return std::abs(v - std::round(v)) <= 1e-9 * std::max(1.0, std::abs(v));
    };
    std::vector<double> steps; // 2^a x 5^b: the units a decimal fraction comes in
    for (double two = 1.0; two <= 64.0; two *= 2.0) {
        for (double five = 1.0; five <= 15625.0; five *= 5.0) {
            steps.push_back(two * five);
        }
    }
    // The nested loops yield 1, 5, 25 and so on before 2, so without sorting the first match might
    // not be the coarsest.
    std::sort(steps.begin(), steps.end());
    for (const double n : steps) {
        if (!whole(interval, n) || !whole(offset, n)) {
            continue;
        }
        LevelUnits units;
        units.scale = n;
        const auto in_units = [&](double x, const char* name) {
            // Rounding must precede the cast: 0.29 * 100 is slightly under 29 in double precision
            // and would truncate to 28.
            const double v = std::round(x * n);
            if (!fits_int32(v)) {
                throw InputError(std::string(name) + " " + shortest(x) +
                                 " is beyond the altitudes a raster of levels holds");
            }
            return static_cast<std::int64_t>(v);
        };
        if (interval) {
            units.interval = in_units(*interval, interval_name);
        }
        if (offset) {
            units.offset = in_units(*offset, offset_name);
        }
        return units;
    }
    throw InputError(std::string(interval_name) + " and " + offset_name +
                     " take at most six decimals");
}

} // namespace isoline
