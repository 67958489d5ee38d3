// The run's table of distinct truncated altitudes. Every later phase reads a drawn cell only
// through its altitude truncated to an integer, so the grid holds, per cell, a small code into
// this table instead of the altitude: codes are given in the order the altitude records meet
// their altitudes, from 1 on, and code 0 stands for an empty cell and for the truncated altitude
// -99999 alike, which every phase treats the same.
#pragma once

#include "common/formats.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace isoline {

// Where the lowest altitude drawn starts: an altitude record at or above it does not lower it.
inline constexpr double min_dyn_start = 10000.0;

class AltitudeCodes {
public:
    AltitudeCodes() : values_{empty_altitude} {}

    // The code of a truncated altitude, given it on first sight.
    std::uint32_t code_of(std::int32_t truncated)
    {
        if (truncated == last_value_ && last_code_ != 0) {
            return last_code_; // consecutive altitude records often repeat an altitude
        }
        if (truncated == empty_altitude) {
            return 0;
        }
        const auto [at, added] =
            index_.try_emplace(truncated, static_cast<std::uint32_t>(values_.size()));
        if (added) {
            values_.push_back(truncated);
        }
        last_value_ = truncated;
        last_code_ = at->second;
        return last_code_;
    }

    // The truncated altitude of a code (empty_altitude for code 0).
    [[nodiscard]] std::int32_t value(std::uint32_t code) const { return values_[code]; }

    // Codes in use, code 0 included: the highest code is size() - 1.
    [[nodiscard]] std::size_t size() const { return values_.size(); }

private:
    std::vector<std::int32_t> values_;
    std::unordered_map<std::int32_t, std::uint32_t> index_;
    std::int32_t last_value_ = empty_altitude;
    std::uint32_t last_code_ = 0;
};

} // namespace isoline
