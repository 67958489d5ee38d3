// A block of the contour file's text, as the parallel reader cuts it, and what its conversion
// and its join make of it.
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "read/contour_reader.h"
#include "read/record_loop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace isoline::parallel_read {

// After a block's text: the '\0' that stops the record scanner and the bytes it may load.
inline constexpr std::size_t block_slack = 16;
// A segment's start that is the current point before its block, and a segment's altitude that
// is the current altitude before its block.
inline constexpr std::int32_t point_before = -1;
inline constexpr std::uint32_t altitude_before = UINT32_MAX;

// White space that ends a field; the CR, which the reader drops, does not.
inline bool is_separator(char c) { return is_space(c) && c != '\r'; }

// Bytes that grow without being zero-filled first (the reads fill them), with room after them
// for the '\0' that stops the record scanner and the bytes it may load.
class Text {
public:
    [[nodiscard]] char* data() { return data_.get(); }
    [[nodiscard]] const char* data() const { return data_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Room for n more bytes at data() + size(); commit() then counts those written.
    char* room(std::size_t n)
    {
        if (size_ + n + block_slack > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + n + block_slack);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void assign(const char* bytes, std::size_t n)
    {
        size_ = 0;
        if (n > 0) {
            std::memcpy(room(n), bytes, n);
        }
        size_ = n;
    }
    void cut(std::size_t n) { size_ = n; }
    // The stop after the text.
    void seal() { std::memset(room(0), 0, block_slack); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A field kept as text, with the line it stands on.
struct Field {
    std::string text;
    long line = 0;
};

// An altitude record of a block: its truncated altitude, its altitude, its line, and its place
// among the block's records.
struct AltitudeEvent {
    std::int32_t truncated;
    double alti;
    long line;
    std::size_t ordinal;
};

// Moves `from`, emptied, into `to`: the vector keeps its room for the next block.
template <typename T> void keep_room(std::vector<T>& to, std::vector<T>& from)
{
    from.clear();
    to = std::move(from);
}

// A cell of the raster, as a vertex's row and column.
struct Cell {
    std::int32_t i, j;
};

// Consecutive segments of a block, joined end to start, of one altitude and touching the same
// bands (first and last): segment k runs from cells[first + k] to cells[first + k + 1]. Its code
// is the index of its event (altitude_before: the altitude before the block).
struct SegmentRun {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t code;
    std::int32_t low;
    std::int32_t high;
};

// What the conversion of a block makes of its text. Lines are counted from the block's
// first_line.
struct BlockConversion {
    std::size_t fields = 0;
    long newlines = 0;
    std::vector<Field> head; // fields that finish the record begun before the block
    std::vector<Field> tail; // fields of a record that goes on after the block
    std::vector<AltitudeEvent> events;
    // The block's segments in their order, as runs of its vertices' cells: a polyline is kept
    // as its cells, 8 bytes a segment, and a band draws the runs that touch it. A first segment
    // that starts from the point before the block is kept apart (floating): its bands are
    // known only once the block is joined.
    std::vector<Cell> cells;
    std::vector<SegmentRun> runs;
    bool floating = false;
    Segment floating_segment{}; // its code the index of its event, as a run's
    long first_vertex_line = 0; // 0: no vertex record
    std::size_t first_vertex_ordinal = 0;
    bool first_vertex_needs_point = false; // no line-start record before it in the block
    bool first_vertex_needs_altitude = false;
    bool has_point = false; // a current point at the end, set within the block
    std::int32_t end_i = 0;
    std::int32_t end_j = 0;
    std::exception_ptr error; // the block's first error, after its records

    // Empties it for another block: every value as it starts, the vectors keeping their room (a
    // vector left out here would only lose its room).
    void clear()
    {
        BlockConversion fresh;
        keep_room(fresh.head, head);
        keep_room(fresh.tail, tail);
        keep_room(fresh.events, events);
        keep_room(fresh.cells, cells);
        keep_room(fresh.runs, runs);
        *this = std::move(fresh);
    }
};

// What the join of a block in file order gives it: the segment of a record spanning it and the
// block before, drawn before the block's own, and what its segments take over from before it.
struct BlockJoin {
    std::vector<Segment> spanning;
    std::uint32_t code_before = 0;
    std::int32_t i_before = 0;
    std::int32_t j_before = 0;
    std::vector<std::uint32_t> event_codes;

    // Empties it for another block, as BlockConversion::clear does.
    void clear()
    {
        BlockJoin fresh;
        keep_room(fresh.spanning, spanning);
        keep_room(fresh.event_codes, event_codes);
        *this = std::move(fresh);
    }
};

// One block of text as it is read, what its conversion made of it, and what its join gave it.
struct Block {
    Text text;           // sealed: a '\0' and room for the scanner's loads after it
    bool last = false;   // the data end with this block
    bool beyond = false; // the block lies after the end of the data: it is not part of it

    // Where the block is read from: its phase (fields of a record begun before it) and the line
    // it starts on. A first reading takes 0 and 1; the true ones follow from the blocks before.
    std::size_t phase = 0;
    long first_line = 1;
    std::size_t true_phase = 0;
    long true_first_line = 1;

    BlockConversion made;
    BlockJoin join;

    // Forgets what a conversion and a join made of the text.
    void clear_results()
    {
        made.clear();
        join.clear();
    }
};
using Wave = std::vector<Block>;

} // namespace isoline::parallel_read
