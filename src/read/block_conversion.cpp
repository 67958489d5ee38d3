// The conversion of one block on a thread of the pool: its records through a loop of its own,
// which knows nothing of the blocks before, and its segments sorted by band.
#include "read/block_conversion.h"

#include <algorithm>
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

// The loop of one block's records: the record loop that knows nothing of the blocks before.
class BlockLoop {
public:
    BlockLoop(Block& block, const GridGeometry& geometry, const std::string& path)
        : block_(block), geometry_(geometry), path_(path)
    {
    }
    void take(const Record& record)
    {
        const std::int32_t val = record.val;
        const std::size_t ordinal = ordinal_++;
        if (val == altitude_record) {
            const double alti = record.dval2;
            if (!fits_int32(alti)) {
                throw InputError(path_, record.line,
                                 "the altitude " + shortest(alti) + " has no 32-bit integer part");
            }
            block_.made.events.push_back({integer_part(alti), alti, record.line, ordinal});
            event_ = static_cast<std::uint32_t>(block_.made.events.size() - 1);
        } else if (val == line_start_record) {
            cell(record, i_, j_);
            has_point_ = true;
        } else if (val == vertex_record) {
            if (block_.made.first_vertex_line == 0) {
                block_.made.first_vertex_line = record.line;
                block_.made.first_vertex_ordinal = ordinal;
                block_.made.first_vertex_needs_point = !has_point_;
                block_.made.first_vertex_needs_altitude = event_ == altitude_before;
            }
            std::int32_t ifin = 0;
            std::int32_t jfin = 0;
            cell(record, ifin, jfin);
            block_.made.segments.push_back(
                {has_point_ ? i_ : point_before, has_point_ ? j_ : 0, ifin, jfin, event_});
            i_ = ifin;
            j_ = jfin;
            has_point_ = true;
        }
    }
    void finish()
    {
        block_.made.has_point = has_point_;
        block_.made.end_i = i_;
        block_.made.end_j = j_;
    }

private:
    void cell(const Record& record, std::int32_t& i, std::int32_t& j) const
    {
        cell_of(geometry_, record.dval1, record.dval2, i, j);
        i = clamp_index(i, geometry_.nb_lig);
        j = clamp_index(j, geometry_.nb_col);
    }

    Block& block_;
    const GridGeometry& geometry_;
    const std::string& path_;
    bool has_point_ = false;
    std::int32_t i_ = 0;
    std::int32_t j_ = 0;
    std::uint32_t event_ = altitude_before;
    std::size_t ordinal_ = 0;
};

// Fields and line ends of a block's text, counted without converting it.
void count_text(Block& block);
// A counting sort of the block's segments by band, keeping their order within each band.
void sort_out(Block& block, const Bands& bands);

} // namespace

// A record of three fields kept as text, by the general rules and in the order of the one-thread
// reader: each field's length, then its value, field after field.
Record join_fields(const std::vector<Field>& fields, const std::string& path)
{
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
        BlockLoop loop(block, geometry, path);
        block.made.segments.reserve(block.text.size() / 20);
        std::vector<Field> fields;
        try {
            for (;;) {
                Record record;
                if (const char* after = scan_common_record(p, end, block.last, line, record)) {
                    loop.take(record);
                    ++records;
                    p = after;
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
    sort_out(block, bands);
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
    BlockLoop loop(block, geometry, path);
    block.made.segments.reserve(records.size());
    try {
        for (const Record& record : records) {
            loop.take(record);
        }
    } catch (const InputError&) {
        block.made.error = std::current_exception();
    }
    loop.finish();
    sort_out(block, bands);
}

namespace {

void sort_out(Block& block, const Bands& bands)
{
    const auto count = static_cast<std::size_t>(bands.count());
    const std::vector<Segment>& segments = block.made.segments;
    block.made.floating = !segments.empty() && segments.front().ideb == point_before;
    const std::size_t first = block.made.floating ? 1 : 0;
    block.made.band_start.assign(count + 1, 0);
    for (std::size_t n = first; n < segments.size(); ++n) {
        const auto [low, high] = bands.range(segments[n].ideb, segments[n].ifin);
        for (int band = low; band <= high; ++band) {
            ++block.made.band_start[static_cast<std::size_t>(band) + 1];
        }
    }
    for (std::size_t band = 0; band < count; ++band) {
        block.made.band_start[band + 1] += block.made.band_start[band];
    }
    block.made.band_index.resize(block.made.band_start[count]);
    std::vector<std::uint32_t> next(block.made.band_start.begin(), block.made.band_start.end() - 1);
    for (std::size_t n = first; n < segments.size(); ++n) {
        const auto [low, high] = bands.range(segments[n].ideb, segments[n].ifin);
        for (int band = low; band <= high; ++band) {
            block.made.band_index[next[static_cast<std::size_t>(band)]++] =
                static_cast<std::uint32_t>(n);
        }
    }
}

} // namespace

} // namespace isoline::parallel_read
