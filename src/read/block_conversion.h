// The conversion of one block of the parallel reader, on a thread of the pool, and the record
// that the join makes of fields kept as text.
#pragma once

#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "read/block.h"
#include "read/contour_reader.h"

#include <span>
#include <string>
#include <vector>

namespace isoline::parallel_read {

// A record of three fields kept as text, by the general rules and in the order of the one-thread
// reader: each field's length, then its value, field after field.
[[nodiscard]] Record join_fields(const std::vector<Field>& fields, const std::string& path);

// Converts a block from its phase and first line: the fields that finish the record begun
// before it, its whole records through its own loop, and the fields of the record that goes on
// after it; and counts its fields and line ends. Its segments are kept as runs of cells, each
// with the bands it touches.
void convert_block(Block& block, const GridGeometry& geometry, const Bands& bands,
                   const std::string& path);

// Converts a part of coded records given as records, as a block that begins a record and a line
// and holds them: its segments, its altitude records and what it takes over from before it.
void convert_records(std::span<const Record> records, Block& block, const GridGeometry& geometry,
                     const Bands& bands, const std::string& path);

} // namespace isoline::parallel_read
