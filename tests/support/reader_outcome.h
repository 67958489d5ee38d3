// What a reader makes of some bytes: every record it hands out, and the error it ends with, if
// any. Two ways of reading the same bytes must give the same outcome.
#pragma once

#include "byte_source.h"
#include "contour_reader.h"
#include "errors.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoline::testing_support {

struct ReaderOutcome {
    std::vector<Record> records;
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

// The default reading (batches, as the record loop takes them), or one record at a time by the
// general path alone from tiny chunks and reads.
enum class ReadingWay { batches, general_byte_by_byte };

inline ReaderOutcome read_outcome(std::string_view data, ReadingWay way,
                                  std::size_t chunk = ContourReader::default_chunk,
                                  std::size_t step = SIZE_MAX)
{
    ReaderOutcome outcome;
    const bool general = way == ReadingWay::general_byte_by_byte;
    MemorySource source(data, general ? 1 : step);
    ContourReader reader(source, "m.cvl", general ? 1 : chunk,
                         general ? ContourReader::Paths::general_only : ContourReader::Paths::all);
    try {
        if (general) {
            Record record;
            while (reader.next(record)) {
                outcome.records.push_back(record);
            }
        } else {
            for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
                outcome.records.insert(outcome.records.end(), batch.begin(), batch.end());
            }
        }
    } catch (const InputError& error) {
        outcome.error = error.what();
    }
    return outcome;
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
