// The contour file (.cvl): text records of three fields, an integer code and two reals,
// separated by any white space; lines carry no meaning, so a record may span lines and a line
// may hold several records. The first three records are the header:
//   1: any code, min_x min_y        2: any code, max_x max_y        3: any code, min_alt max_alt
// then coded records: 7 = altitude record (second real is the altitude of what follows),
// 1 = line-start record (X Y: first vertex of a polyline), 0 = vertex record (X Y: a segment
// from the current point to here), any other code is skipped with its two reals.
//
// The file is read as text: every CR byte is dropped wherever it stands, and a byte 0x1A
// (Ctrl-Z) ends the data.
#pragma once

#include "common/byte_source.h"
#include "grid/grid_setup.h"
#include "read/records.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoline {

// The byte that ends the data wherever it stands (Ctrl-Z).
inline constexpr char ctrl_z = 0x1A;

// The white space that separates fields: blank, tab, line feed, vertical tab, form feed, and the
// CR, which the reader drops before it looks for fields.
inline constexpr std::array<bool, 256> space_table = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();
inline bool is_space(char c) { return space_table[static_cast<unsigned char>(c)]; }

// Reads records from a byte source in chunks of fixed size: its memory does not grow with the
// file. Throws InputError for text that is not a number of the expected kind, a number out of
// range, or a record cut short by the end of the data.
class ContourReader final : public RecordSource {
public:
    static constexpr std::size_t default_chunk = std::size_t{1} << 20;
    // Longest field accepted; a longer run of characters is reported, not read.
    static constexpr std::size_t max_field = 4096;

    // Which ways of reading a record the reader may take. The record scanner is the fast way
    // of the common record; the general path alone reads every record the same, and serves as
    // its reference in the tests.
    enum class Paths { all, general_only };

    ContourReader(ByteSource& source, std::string path, std::size_t chunk = default_chunk,
                  Paths paths = Paths::all);

    // The next record; false at the end of the data (only between records). `header` (1 to 3)
    // names a header record in messages; 0 is a coded record.
    bool next(Record& record, int header = 0);
    // The next coded records, as many as come in a row in the common form, and at least one;
    // empty at the end of the data. The records stay valid until the next call. A record that
    // fails to read throws only once those before it have been handed out.
    std::span<const Record> next_batch() override;

    [[nodiscard]] const std::string& path() const override { return path_; }
    [[nodiscard]] long line() const { return line_; }

    // What the reader holds and has not read: the text after the last record it handed out (its
    // CR bytes already dropped, cut at a Ctrl-Z), and whether the data end after it. Another
    // reader may go on from there with the rest of the source.
    [[nodiscard]] std::string_view unread() const { return {buffer_.data() + pos_, end_ - pos_}; }
    [[nodiscard]] bool data_ended() const { return data_ended_; }

private:
    // Moves to the first byte of the next field and makes sure the whole field is in the
    // buffer (a field has at most max_field characters). False at the end of the data.
    bool seek_field();
    // The field at the current position, up to the next white space; moves past it.
    std::string_view take_field();
    // A record in its common form, in one pass, when it lies within the buffer.
    bool fast_record(Record& record);
    // Bytes ahead in the buffer that let a common record be taken in one pass.
    static constexpr std::size_t record_view = 256;
    // Room after the data: the '\0' that stops the record scanner and the bytes it may load
    // eight at a time.
    static constexpr std::size_t load_slack = 16;
    bool refill();

    ByteSource& source_;
    std::string path_;
    std::size_t chunk_;
    bool scanner_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool data_ended_ = false;
    long line_ = 1;
    long field_line_ = 1;
    // The records of next_batch(): few enough to stay in the first-level cache.
    std::array<Record, 256> batch_;
};

// The general rules for one field, with the reader's messages: every way of reading a contour
// file takes its fields through them. `header` (1 to 3) names a header record, 0 a coded record;
// `which` is 0 for the first real, 1 for the second.
[[nodiscard]] std::int32_t code_value(std::string_view field, long line, int header,
                                      const std::string& path);
[[nodiscard]] double real_value(std::string_view field, long line, int header, std::int32_t code,
                                int which, const std::string& path);
[[noreturn]] void real_missing(long record_line, int header, std::int32_t code, int which,
                               const std::string& path);
[[noreturn]] void field_too_long(std::string_view field, long line, const std::string& path);

// The record scanner: the common record at p (a code of at most nine plain digits, two plain
// reals of up to nineteen digits, each field followed by white space, or by `end` when the data
// end there). The bytes from `end` on must hold a '\0' and eight more, which stop the scans
// without a bounds test. Returns the position after the record and moves `line` over its line
// ends, or returns null for anything else, which the general rules then take.
const char* scan_common_record(const char* p, const char* end, bool data_ended, long& line,
                               Record& record);
// The record scanner over as many common records as come in a row, into `records`, each begun
// before `stop`. Moves p and `line` past them and returns their count.
std::size_t scan_common_records(const char*& p, const char* stop, const char* end, bool data_ended,
                                long& line, std::span<Record> records);

// Reads the three header records, the altitudes of the third times `altitude_scale` (as the
// record loop takes them: GridGeometry::altitude_scale). Throws InputError when the data end
// before them, or when the highest altitude so counted has no 32-bit integer part.
Header read_header(ContourReader& reader, double altitude_scale = 1.0);

} // namespace isoline
