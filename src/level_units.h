// The units the altitudes are counted in for levels at an interval, or from an offset, with a
// fraction: the conversion truncates altitudes to whole numbers, so an interval of 0.5 counts
// them in half metres, one of 0.25 in quarter metres (ConvertRequest::altitude_scale).
#pragma once

#include <cstdint>
#include <optional>

namespace isoline {

struct LevelUnits {
    double scale = 1.0;                   // altitudes times scale are counted
    std::optional<std::int64_t> interval; // the interval and the offset in those units
    std::optional<std::int64_t> offset;
};

// The coarsest units 1/n, n = 2^a x 5^b up to 64 x 15625, in which the interval and the offset
// (either may be absent) are whole to 1e-9. InputError, naming them as the caller calls them,
// for a value with more than six decimals ("-interval and -off take at most six decimals"),
// or one beyond 32 bits in those units.
[[nodiscard]] LevelUnits level_units(const std::optional<double>& interval,
                                     const std::optional<double>& offset,
                                     const char* interval_name = "-interval",
                                     const char* offset_name = "-off");

} // namespace isoline
