// The classification: every cell whose truncated altitude equals one of the levels 1 to
// num_segment gets that level's number; every other cell gets the background class. It works on
// codes: a table from code to class, built once from the level table, and the classes written
// over the first byte plane of the altitude grid, which then is the class raster.
#pragma once

#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/grids.h"
#include "levels/levels.h"

#include <functional>
#include <string>
#include <vector>

namespace isoline {

// Rows between two progress reports of the classification.
inline constexpr int progress_step = 200;

// Called with the row number (counted from 1) before the rows 200, 400, ... are classified.
using RowProgress = std::function<void(int row)>;

// The class of every code: its altitude's level number, or the background class.
[[nodiscard]] std::vector<unsigned char> class_table(const AltitudeCodes& codes,
                                                     const LevelTable& levels);

// Writes the class of every cell of rows first_row to last_row - 1 over plane 0 of dtab.
void classify_rows(CodeGrid& dtab, const std::vector<unsigned char>& table, int first_row,
                   int last_row);

// The whole classification, with progress reported for rows 200, 400, ...; the altitude grid
// becomes the class raster `tab`. With a pool, bands of rows are classified on its threads.
[[nodiscard]] ClassRaster classify(CodeGrid&& dtab, const AltitudeCodes& codes,
                                   const LevelTable& levels, const RowProgress& progress,
                                   WorkerPool* pool = nullptr);

// The console's progress line: a tab, "line", the row number, and a lone CR that brings the
// next one back to the start of the same console line.
[[nodiscard]] std::string progress_line(int row);

} // namespace isoline
