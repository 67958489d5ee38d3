// The conversion of one block on a thread of the pool: its records through a loop of its own,
// which knows nothing of the blocks before, and its segments sorted by band.
#include "read/block_conversion.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace isoline::parallel_read {

namespace {

// The loop of one block's records: the record loop that knows nothing of the blocks before. It
// keeps the segments as runs of cells, a run going on while the polyline goes on at the same
// altitude within the same bands.
class BlockLoop {
public:
    BlockLoop(Block& block, const GridGeometry& geometry, const Bands& bands,
              const std::string& path)
        : block_(block), geometry_(geometry), bands_(bands), path_(path)
    {
    }
    // Takes the records in order, the loop's state held in locals over them. Each record adds
    // at most two cells, written through a pointer into room made for the whole batch.
    void take(std::span<const Record> records)
    {
        BlockConversion& made = block_.made;
        State s = state_;
        std::vector<Cell>& cells = made.cells;
        const std::size_t used = cells.size();
        cells.resize(used + 2 * records.size());
        Cell* out = cells.data() + used;
        const auto keep = [&] {
            cells.resize(static_cast<std::size_t>(out - cells.data()));
            state_ = s;
        };
        for (const Record& record : records) {
            const std::int32_t val = record.val;
            const std::size_t ordinal = s.ordinal++;
            if (val == altitude_record) {
                const double alti = record.dval2 * geometry_.altitude_scale;
                if (!fits_int32(alti)) {
                    keep();
                    throw InputError(path_, record.line,
                                     "the altitude " + shortest(alti) +
                                         " has no 32-bit integer part");
                }
                made.events.push_back({integer_part(alti), alti, record.line, ordinal});
                s.event = static_cast<std::uint32_t>(made.events.size() - 1);
                s.in_run = false;
            } else if (val == line_start_record) {
                cell(record, s.i, s.j);
                find_band(s, s.i);
                s.has_point = true;
                s.in_run = false;
            } else if (val == vertex_record) {
                if (made.first_vertex_line == 0) {
                    made.first_vertex_line = record.line;
                    made.first_vertex_ordinal = ordinal;
                    made.first_vertex_needs_point = !s.has_point;
                    made.first_vertex_needs_altitude = s.event == altitude_before;
                }
                std::int32_t ifin = 0;
                std::int32_t jfin = 0;
                cell(record, ifin, jfin);
                const int before = s.band;
                find_band(s, ifin);
                const int band = s.band;
                if (s.has_point) {
                    // The run goes on, or a run starts at the current point.
                    const auto [low, high] = std::minmax(before, band);
                    if (!s.in_run || s.low != low || s.high != high) {
                        made.runs.push_back({static_cast<std::uint32_t>(out - cells.data()), 0,
                                             s.event, low, high});
                        *out++ = {s.i, s.j};
                        s.in_run = true;
                        s.low = low;
                        s.high = high;
                    }
                    *out++ = {ifin, jfin};
                    ++made.runs.back().count;
                } else {
                    made.floating = true;
                    made.floating_segment = {point_before, 0, ifin, jfin, s.event};
                }
                s.i = ifin;
                s.j = jfin;
                s.has_point = true;
            }
        }
        keep();
    }
    void take(const Record& record) { take(std::span(&record, 1)); }
    void finish()
    {
        block_.made.has_point = state_.has_point;
        block_.made.end_i = state_.i;
        block_.made.end_j = state_.j;
    }

private:
    // What the loop carries from record to record.
    struct State {
        bool has_point = false;
        bool in_run = false; // the last segment ends at the current point and ends the last run
        std::int32_t i = 0;
        std::int32_t j = 0;
        int band = 0; // of the current point's row, whose rows are from band_first to band_end
        std::int32_t band_first = 0;
        std::int32_t band_end = 0;
        int low = 0; // the bands of the last run
        int high = 0;
        std::uint32_t event = altitude_before;
        std::size_t ordinal = 0;
    };

    // The band of row i in s.band: a polyline stays in a band for many vertices, so the band's
    // rows are checked first.
    void find_band(State& s, std::int32_t i) const
    {
        if (i < s.band_first || i >= s.band_end) {
            // A row above the grid of a window (on its frame) counts in the first band.
            s.band = bands_.band_of(std::max(i, 0));
            s.band_first = bands_.first_row(s.band);
            s.band_end = bands_.first_row(s.band + 1);
        }
    }
    void cell(const Record& record, std::int32_t& i, std::int32_t& j) const
    {
        grid_cell_of(geometry_, record.dval1, record.dval2, i, j);
    }

    Block& block_;
    const GridGeometry& geometry_;
    const Bands& bands_;
    const std::string& path_;
    State state_;
};

// Fields and line ends of a block's text, counted without converting it.
void count_text(Block& block);

} // namespace

// A record of three fields kept as text, by the general rules and in the order of the one-thread
// reader: each field's length, then its value, field after field.
Record join_fields(const std::vector<Field>& fields, const std::string& path)
{
    // Called just before each field's conversion, so a bad code in the first field is reported
    // ahead of a second field that is too long. The caller must supply at least three fields.
    const auto checked = [&path](const Field& field) -> const std::string& {
        if (field.text.size() > ContourReader::max_field) {
            field_too_long(field.text, field.line, path);
        }
        return field.text;
    };
    Record record;
    record.line = fields[0].line;
    record.val = code_value(checked(fields[0]), fields[0].line, 0, path);
    record.dval1 = real_value(checked(fields[1]), fields[1].line, 0, record.val, 0, path);
    record.dval2 = real_value(checked(fields[2]), fields[2].line, 0, record.val, 1, path);
    return record;
}

namespace {

void count_text(Block& block)
{
    const char* const data = block.text.data();
    std::size_t fields = 0;
    long newlines = 0;
    // Starting as if after white space counts a field that begins at the first byte: "0 12 7" and
    // a line end give three fields and one newline.
    bool in_space = true;
    for (std::size_t n = 0; n < block.text.size(); ++n) {
        const bool space = is_space(data[n]);
        fields += (in_space && !space) ? 1 : 0;
        newlines += data[n] == '\n' ? 1 : 0;
        in_space = space;
    }
    block.made.fields = fields;
    block.made.newlines = newlines;
}

} // namespace

void convert_block(Block& block, const GridGeometry& geometry, const Bands& bands,
                   const std::string& path)
{
    block.clear_results();

    const char* p = block.text.data();
    const char* const end = p + block.text.size();
    long line = block.first_line;
    const auto next_field = [&]() -> bool {
        while (p < end && is_space(*p)) {
            line += *p == '\n' ? 1 : 0;
            ++p;
        }
        return p < end;
    };
    const auto take_field = [&]() {
        const char* q = p;
        while (q < end && !is_space(*q)) {
            ++q;
        }
        Field field{std::string(p, q), line};
        p = q;
        return field;
    };

    const std::size_t head_count = (3 - block.phase) % 3;
    while (block.made.head.size() < head_count && next_field()) {
        block.made.head.push_back(take_field());
    }
    std::size_t records = 0;
    if (block.made.head.size() == head_count) {
        BlockLoop loop(block, geometry, bands, path);
        block.made.cells.reserve(block.text.size() / 20);
        std::vector<Field> fields;
        // The common records are scanned a batch at a time, as the one-thread reader does, and
        // the loop takes each batch in one go, its state in locals.
        std::array<Record, 256> batch;
        try {
            for (;;) {
                // Records may begin anywhere up to the end of the block's text.
                const std::size_t count =
                    scan_common_records(p, end + 1, end, block.last, line, batch);
                loop.take(std::span(batch.data(), count));
                records += count;
                if (count == batch.size()) {
                    continue;
                }
                fields.clear();
                while (fields.size() < 3 && next_field()) {
                    fields.push_back(take_field());
                }
                if (fields.size() < 3) {
                    block.made.tail = std::move(fields);
                    break;
                }
                loop.take(join_fields(fields, path));
                ++records;
            }
        } catch (const InputError&) {
            block.made.error = std::current_exception();
        }
        loop.finish();
    }
    if (block.made.error) {
        count_text(block); // what a reading that stopped early did not count
        return;
    }
    next_field(); // the white space after the last field
    block.made.fields = block.made.head.size() + 3 * records + block.made.tail.size();
    block.made.newlines = line - block.first_line;
}

void convert_records(std::span<const Record> records, Block& block, const GridGeometry& geometry,
                     const Bands& bands, const std::string& path)
{
    block.clear_results();
    block.phase = block.true_phase = 0;
    block.first_line = block.true_first_line = 1;
    BlockLoop loop(block, geometry, bands, path);
    block.made.cells.reserve(records.size() + 1);
    try {
        loop.take(records);
    } catch (const InputError&) {
        block.made.error = std::current_exception();
    }
    loop.finish();
}

} // namespace isoline::parallel_read
