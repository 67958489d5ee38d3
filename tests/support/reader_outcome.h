// What a reader makes of some bytes: the header, every coded record it hands out, and the error
// it ends with, if any. Every way of reading the same bytes must give the same outcome.
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "read/contour_reader.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoline::testing_support {

struct ReaderOutcome {
    std::vector<Record> records; // the three header records first (codes 0, no lines)
    std::optional<std::string> error;

    [[nodiscard]] bool same_as(const ReaderOutcome& other) const
    {
        if (records.size() != other.records.size() || error != other.error) {
            return false;
        }
        for (std::size_t n = 0; n < records.size(); ++n) {
            const Record& a = records[n];
            const Record& b = other.records[n];
            // Bit patterns, so that -0.0 and 0.0 differ as they would in a grid.
            if (a.val != b.val || a.line != b.line ||
                std::memcmp(&a.dval1, &b.dval1, sizeof(double)) != 0 ||
                std::memcmp(&a.dval2, &b.dval2, sizeof(double)) != 0) {
                return false;
            }
        }
        return true;
    }
};

// The record loop's reading (batches), or the general path alone one record at a time from
// one-byte chunks and reads.
enum class ReadingWay { batches, general_byte_by_byte };

struct ReadingSetup {
    ReadingWay way = ReadingWay::batches;
    std::size_t chunk = ContourReader::default_chunk; // of the reader that reads the header
    std::size_t step = SIZE_MAX;                      // bytes the source hands out per read
};

inline ReaderOutcome read_outcome(std::string_view data, const ReadingSetup& setup)
{
    ReaderOutcome outcome;
    const bool general = setup.way == ReadingWay::general_byte_by_byte;
    MemorySource source(data, general ? 1 : setup.step);
    ContourReader reader(source, "m.cvl", general ? 1 : setup.chunk,
                         general ? ContourReader::Paths::general_only : ContourReader::Paths::all);
    const auto take = [&outcome](RecordSource& records) {
        for (std::span<const Record> batch; !(batch = records.next_batch()).empty();) {
            outcome.records.insert(outcome.records.end(), batch.begin(), batch.end());
        }
    };
    try {
        const Header h = read_header(reader);
        outcome.records.push_back({0, h.min_x, h.min_y, 0});
        outcome.records.push_back({0, h.max_x, h.max_y, 0});
        outcome.records.push_back({0, h.min_alt, h.max_alt, 0});
        if (general) {
            Record record;
            while (reader.next(record)) {
                outcome.records.push_back(record);
            }
        } else {
            take(reader);
        }
    } catch (const InputError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

inline ReaderOutcome read_outcome(std::string_view data, ReadingWay way,
                                  std::size_t chunk = ContourReader::default_chunk,
                                  std::size_t step = SIZE_MAX)
{
    ReadingSetup setup;
    setup.way = way;
    setup.chunk = chunk;
    setup.step = step;
    return read_outcome(data, setup);
}

// A short description of an outcome, for failure messages.
inline std::string describe(const ReaderOutcome& outcome)
{
    std::string text = std::to_string(outcome.records.size()) + " records";
    if (!outcome.records.empty()) {
        const Record& last = outcome.records.back();
        text += ", the last " + std::to_string(last.val) + " " + std::to_string(last.dval1) + " " +
                std::to_string(last.dval2) + " on line " + std::to_string(last.line);
    }
    return text + (outcome.error ? ", then: " + *outcome.error : ", no error");
}

} // namespace isoline::testing_support
