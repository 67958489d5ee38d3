// The classification: every cell of the class raster whose truncated altitude equals one of the
// levels 1 to num_segment gets that level's number; every other cell keeps the background.
#pragma once

#include "grids.h"
#include "levels.h"

#include <functional>
#include <string>

namespace isoline {

// Rows between two progress reports of the classification.
inline constexpr int progress_step = 200;

// Called with the row number (counted from 1) before the rows 200, 400, ... are classified.
using RowProgress = std::function<void(int row)>;

// Gives every cell of tab its class, reporting progress before rows 200, 400, ...
void classify(const AltitudeGrid& dtab, const LevelTable& levels, ClassRaster& tab,
              const RowProgress& progress);

// The console's progress line: a tab, "line", the row number, and a lone CR that brings the
// next one back to the start of the same console line.
[[nodiscard]] std::string progress_line(int row);

} // namespace isoline
