// The records of a contour file as the pipeline takes them: a code and two reals, with the line
// they stand on, and a source that hands them out in batches. The reader of the text makes them
// (contour_reader.h); a record feed gives them for lines that are not text (record_feed.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace isoline {

// The codes of the records after the header; a record of any other code is skipped with its two
// reals.
enum RecordCode : std::int32_t {
    vertex_record = 0,     // X Y: a segment from the current point to here
    line_start_record = 1, // X Y: the first vertex of a polyline
    altitude_record = 7,   // the second real is the altitude of what follows
};

struct Record {
    std::int32_t val = 0;
    double dval1 = 0.0;
    double dval2 = 0.0;
    long line = 0; // line of the code field, counted from 1
};

// Where the record loop takes its coded records from: batches in file order. A record that
// fails to read throws only once those before it have been handed out.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The next coded records, at least one; empty at the end of the data. The records stay
    // valid until the next call.
    virtual std::span<const Record> next_batch() = 0;
    [[nodiscard]] virtual const std::string& path() const = 0;
};

} // namespace isoline
