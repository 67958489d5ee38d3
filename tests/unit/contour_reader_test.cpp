// The contour file reader: fields separated by any white space, CR dropped wherever it stands,
// Ctrl-Z ending the data, chunk boundaries anywhere, and the errors of a damaged file.
#include "read/contour_reader.h"

#include "common/errors.h"
#include "common/numbers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace isoline {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The values of one Record without its line number, so that layouts which put the same record on
// different lines can compare equal.
struct Fields {
    std::int32_t val;
    double dval1;
    double dval2;
    // The comparison of the doubles is exact, so "5e2" and "500" must give the very same value,
    // not a near one. Only a negative zero is forgiven: "-0" read as a real equals the 0 expected.
    bool operator==(const Fields&) const = default;
};

// GoogleTest finds this by its name and the argument's namespace. Without it a failed comparison
// would print the bytes of the struct instead of its values.
void PrintTo(const Fields& f, std::ostream* os)
{
    *os << "{" << f.val << ", " << f.dval1 << ", " << f.dval2 << "}";
}

// Every record of the data, read in chunks of `chunk` bytes from a source that hands out at
// most `step` bytes per read.
std::vector<Fields> read_all(std::string_view data,
                             std::size_t chunk = ContourReader::default_chunk,
                             std::size_t step = SIZE_MAX)
{
    MemorySource source(data, step);
    ContourReader reader(source, "m.cvl", chunk);
    std::vector<Fields> records;
    Record record;
    // An InputError leaves this function with the records read so far lost, so a test that expects
    // records fails on damaged data.
    while (reader.next(record)) {
        records.push_back({record.val, record.dval1, record.dval2});
    }
    // One more call after the end must again say false. As this stands in the common helper, each
    // test that reads its data through here to the end checks it too.
    EXPECT_FALSE(reader.next(record)) << "the end of the data is not final";
    return records;
}

// The message of the InputError that reading all of `data` throws, "" when none is thrown.
std::string read_error(std::string_view data, std::size_t chunk = ContourReader::default_chunk)
{
    // Only InputError is turned into text. Another exception goes through and fails the test that
    // called.
    try {
        read_all(data, chunk);
    } catch (const InputError& error) {
        return error.what();
    }
    return "";
}

// The first three records have the shape of a header, but next() gives them as plain records; only
// read_header() treats them by position.
const std::vector<Fields> six_records = {
    {0, 500, 300}, {0, 600, 350}, {5, 0, 400}, {7, 0, 350}, {1, 500, 350}, {0, 540, 340},
};

// The name goes into the failure trace, since the data of two layouts can look alike when printed.
struct Layout {
    std::string name;
    std::string data;
};

// The same six records, laid out every way the format allows.
const std::vector<Layout> layouts = {
    {"one record a line", "0 500 300\n0 600 350\n5 0 400\n7 0 350\n1 500 350\n0 540 340\n"},
    {"no final line end", "0 500 300\n0 600 350\n5 0 400\n7 0 350\n1 500 350\n0 540 340"},
    {"all on one line", "0 500 300 0 600 350 5 0 400 7 0 350 1 500 350 0 540 340"},
    {"one field a line",
     "0\n500\n300\n0\n600\n350\n5\n0\n400\n7\n0\n350\n1\n500\n350\n0\n540\n340\n"},
    {"split between any fields", "0 500\n300 0\n600 350 5 0\n400\n7\n0 350 1 500 350 0 540\n340"},
    {"CR LF line ends",
     "0 500 300\r\n0 600 350\r\n5 0 400\r\n7 0 350\r\n1 500 350\r\n0 540 340\r\n"},
    {"CR LF, no final line end",
     "0 500 300\r\n0 600 350\r\n5 0 400\r\n7 0 350\r\n1 500 350\r\n0 540 340"},
    {"tabs, runs of blanks, blank lines",
     "\n\n  \t0\t500   300\n\n\n0 600\t\t350\n \f5 0 400\v7 0 350\n1 500 350\n0 540 340  \n\n\t "},
    {"CR inside numbers",
     "0 5\r00 3\r\r00\n0 600 350\n5 0 400\n\r7 0 3\r50\n1 500 350\n0 5\r40 34\r0\r"},
    {"other spellings of the same numbers",
     "+0 5e2 300.0\n-0 6.0E2 3.5e+2\n05 -0 4000e-1\n7 .0 350.\n1 +500 0350\n00 5.4e2 34e1\n"},
    {"Ctrl-Z after the last record, junk after it",
     "0 500 300\n0 600 350\n5 0 400\n7 0 350\n1 500 350\n0 540 340\n\x1A junk 1 2 3 !!\n"},
    {"Ctrl-Z right after the last digit",
     "0 500 300 0 600 350 5 0 400 7 0 350 1 500 350 0 540 340\x1A"
     "0 1 2"},
    {"Ctrl-Z, then a cut record", "0 500 300 0 600 350 5 0 400 7 0 350 1 500 350 0 540 340\n\x1A"
                                  "0 1"},
};

TEST(ContourReader, EveryLayoutGivesTheSameRecords)
{
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        EXPECT_EQ(read_all(layout.data), six_records);
    }
}

TEST(ContourReader, ChunkBoundariesAnywhereGiveTheSameRecords)
{
    for (const Layout& layout : layouts) {
        for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
            // `chunk` is what the reader asks for and `step` the most the source gives, so at
            // chunk 16 and step 3 a read comes back short although data remain. A short read must
            // not be taken for the end.
            for (const std::size_t step : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
                SCOPED_TRACE(layout.name + ", chunk " + std::to_string(chunk) + ", step " +
                             std::to_string(step));
                EXPECT_EQ(read_all(layout.data, chunk, step), six_records);
            }
        }
    }
}

TEST(ContourReader, LongNumbersCutByTinyChunks)
{
    // The third field has over thirty characters, so no chunk tried here can hold it whole. The
    // codes are the two ends of the 32-bit range, and the last real is the largest finite double,
    // so the limits themselves must be accepted.
    const std::string data = "-2147483648 123456.789e-2 -0.000000000000000000000000000001\r\n"
                             "2147483647\t98765432109876543210 1.7976931348623157e308";
    const std::vector<Fields> expected = {
        {INT32_MIN, 1234.56789, -1e-30},
        {INT32_MAX, 98765432109876543210.0, 1.7976931348623157e308},
    };
    for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_EQ(read_all(data, chunk), expected);
    }
}

TEST(ContourReader, CarriageReturnInsideANumberIsDropped)
{
    // 12<CR>3 is 123: the text-mode read drops the CR before the number is scanned.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, ContourReader::default_chunk}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // Without the CRs the fields are "123", "45.5" and "-6e1", which is -60: a CR may stand
        // next to a sign, a decimal point or an exponent mark as well as between digits.
        EXPECT_EQ(read_all("12\r3 4\r5.\r5 -\r6\re\r1", chunk),
                  (std::vector<Fields>{{123, 45.5, -60.0}}));
    }
}

// If the CR separated fields, the data would be five of them: the record 1, 2, 3 and a second one
// cut after 4 and 5, which is an error.
TEST(ContourReader, LoneCarriageReturnIsNoSeparator)
{
    // A CR alone does not end a line: "2\r3" is the one number 23.
    EXPECT_EQ(read_all("1 2\r3 4\r5"), (std::vector<Fields>{{1, 23, 45}}));
}

TEST(ContourReader, CtrlZEndsTheDataWhereverItStands)
{
    struct Case {
        std::string name;
        std::string data;
        // Left empty and not compared for the case that must throw.
        std::vector<Fields> expected;
    };
    // The literals break off after \x1A because a hexadecimal escape takes in every hexadecimal
    // digit that follows, so a "1" or "5" directly behind it would become part of the escape. The
    // last case gives its length, 11, because a string built from the bare literal would stop at
    // the NUL.
    const std::vector<Case> cases = {
        {"at the start",
         "\x1A"
         "1 2 3",
         {}},
        {"between records",
         "1 2 3\n\x1A"
         "4 5 6\n",
         {{1, 2, 3}}},
        {"inside a number",
         "1 2 34\x1A"
         "5 6 7 8",
         {{1, 2, 34}}},
        {"inside the next record's code",
         "1 2 3 4\x1A"
         "0 5 6",
         {}},
        {"binary junk after it", std::string("1 2 3\x1A\0\xff\x1A\r\n", 11), {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, ContourReader::default_chunk}) {
            SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
            // The case that throws is picked by its name, so the two strings must be changed
            // together. Otherwise the case goes to the other branch, where the InputError leaves
            // read_all() and fails the test.
            if (c.name == "inside the next record's code") {
                // "4" is a code whose reals are cut off by the Ctrl-Z.
                EXPECT_THAT(read_error(c.data, chunk), HasSubstr("the data end inside a record"));
            } else {
                EXPECT_EQ(read_all(c.data, chunk), c.expected);
            }
        }
    }
}

TEST(ContourReader, EmptyOrBlankDataHasNoRecord)
{
    // The data must end quietly here, with next() false on the first call; an InputError would
    // pass through read_all() and fail the test.
    for (const std::string data : {"", "\n", " \t\r\n\r\n  ", "\x1A", "\r"}) {
        EXPECT_TRUE(read_all(data).empty());
    }
}

TEST(ContourReader, RecordLineIsTheLineOfItsCode)
{
    const std::string data = "0 500 300\r\n\r\n7\r\n0\r\n350 1 500\n350\n\n\n  0 540 340";
    // With at most two bytes a read, the line count has to carry over from one read to the next.
    MemorySource source(data, 2);
    ContourReader reader(source, "m.cvl", 3);
    std::vector<long> lines;
    Record record;
    while (reader.next(record)) {
        lines.push_back(record.line);
    }
    EXPECT_EQ(lines, (std::vector<long>{1, 3, 5, 9}));
}

// Shared by the damaged-field cases and the header cases below.
struct ErrorCase {
    std::string name;
    std::string data;
    std::string message; // the whole message
};

// Errors carry the path, the line of the offending field and the offending text quoted.
TEST(ContourReader, ReportsDamagedFields)
{
    const std::vector<ErrorCase> cases = {
        {"text for a real", "1 500 300\n1 2 x1.5\n",
         "m.cvl:2: expected a real number as the Y of a line-start record, found \"x1.5\""},
        {"text for a vertex X", "0\n\nabc 1",
         "m.cvl:3: expected a real number as the X of a vertex record, found \"abc\""},
        {"comma decimal", "7 0 350,5",
         "m.cvl:1: expected a real number as the altitude of an altitude record, found "
         "\"350,5\""},
        {"first real of an altitude record", "7 inf 350",
         "m.cvl:1: expected a real number as the first real of an altitude record, found "
         "\"inf\""},
        {"other code", "2 1 nan",
         "m.cvl:1: expected a real number as the second real of a record with code 2, found "
         "\"nan\""},
        {"real for a code", "1 2 3\n\n1.5 2 3",
         "m.cvl:3: expected an integer as a record code, found \"1.5\""},
        {"hexadecimal code", "0x1 2 3",
         "m.cvl:1: expected an integer as a record code, found \"0x1\""},
        {"word for a code", "1 2 3 end",
         "m.cvl:1: expected an integer as a record code, found \"end\""},
        {"control bytes quoted", "1 2 3 \x01z",
         "m.cvl:1: expected an integer as a record code, found \"\\x01z\""},
        {"code beyond 32 bits", "1 2 3\n2147483648 0 0",
         "m.cvl:2: the code \"2147483648\" does not fit in 32 bits"},
        {"negative code beyond 32 bits", "-2147483649 0 0",
         "m.cvl:1: the code \"-2147483649\" does not fit in 32 bits"},
        {"code far beyond 32 bits", "+99999999999999999999 0 0",
         "m.cvl:1: the code \"+99999999999999999999\" does not fit in 32 bits"},
        {"real overflowing a double", "1 2 3\n7 0\n1e309",
         "m.cvl:3: the altitude of an altitude record \"1e309\" is beyond the range of a double"},
        {"negative real overflowing a double", "0 -1.8e308 0",
         "m.cvl:1: the X of a vertex record \"-1.8e308\" is beyond the range of a double"},
        {"record cut after its code", "1 2 3\n0",
         "m.cvl:2: the data end inside a record: the X of a vertex record is missing"},
        {"record cut after its X", "1 2 3\n0 540\n\n",
         "m.cvl:2: the data end inside a record: the Y of a vertex record is missing"},
        {"record cut by Ctrl-Z", "1 500\x1A 350",
         "m.cvl:1: the data end inside a record: the Y of a line-start record is missing"},
    };
    for (const ErrorCase& c : cases) {
        // Chunks of 1 and 5 cut most of the quoted fields, so the message must be built from the
        // whole field and not from the part in the current chunk.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, ContourReader::default_chunk}) {
            SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(read_error(c.data, chunk), c.message);
        }
    }
}

TEST(ContourReader, LongTextIsQuotedShort)
{
    const std::string word(100, 'q');
    // Of the 100 letters 40 are quoted, and the dots that mark the cut stand outside the closing
    // quote.
    const std::string message = read_error("1 2 " + word);
    EXPECT_EQ(message, "m.cvl:1: expected a real number as the Y of a line-start record, found \"" +
                           std::string(40, 'q') + "\"...");
}

TEST(ContourReader, FieldLengthLimit)
{
    // A real of exactly max_field characters is read; one character more is reported, however
    // the file comes in.
    const std::string longest = "0." + std::string(ContourReader::max_field - 3, '0') + "1";
    ASSERT_EQ(longest.size(), ContourReader::max_field);
    // The added 0 leaves the value as it was, so only the length can be the reason for the
    // refusal.
    const std::string too_long = longest + "0";
    // The field starts at byte 4, so even a chunk of max_field bytes ends inside it, while the
    // default chunk is tried as the reader is normally used.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{1000},
          ContourReader::max_field, ContourReader::default_chunk}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_EQ(read_error("1 2 " + longest + " ", chunk), "");
        // Whether a field is refused must not depend on where the chunk boundaries fall.
        EXPECT_THAT(read_error("1 2 " + too_long + " ", chunk),
                    StartsWith("m.cvl:1: a field of more than 4096 characters, starting \"0.000"));
    }
}

TEST(ReadHeader, ReadsTheExtentAndTheAltitudeRange)
{
    // The codes -3, 99 and 7 show that the three header records are known by their position alone.
    // In particular the 7 does not make the third one an altitude record.
    const std::string data = "-3 500 300\n99 600.5 350\n7 -12.5 400\n0 1 2\n";
    for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        MemorySource source(data);
        ContourReader reader(source, "m.cvl", chunk);
        const Header header = read_header(reader);
        EXPECT_EQ(header.min_x, 500.0);
        EXPECT_EQ(header.min_y, 300.0);
        EXPECT_EQ(header.max_x, 600.5);
        EXPECT_EQ(header.max_y, 350.0);
        EXPECT_EQ(header.min_alt, -12.5);
        EXPECT_EQ(header.max_alt, 400.0);
        // The coded records follow the header.
        Record record;
        // read_header() must stop right after its third record; a record read too far would be
        // lost to the caller.
        ASSERT_TRUE(reader.next(record));
        EXPECT_EQ((Fields{record.val, record.dval1, record.dval2}), (Fields{0, 1, 2}));
    }
}

TEST(ReadHeader, ReportsAMissingOrDamagedHeader)
{
    const std::vector<ErrorCase> cases = {
        {"empty file", "", "m.cvl:1: the data end before header record 1 (min_x and min_y)"},
        {"one record", "0 500 300\n",
         "m.cvl:2: the data end before header record 2 (max_x and max_y)"},
        {"two records", "0 500 300\n0 600 350\n",
         "m.cvl:3: the data end before header record 3 (min_alt and max_alt)"},
        {"two records, no line end", "0 500 300\n0 600 350",
         "m.cvl:2: the data end before header record 3 (min_alt and max_alt)"},
        {"two records, then Ctrl-Z",
         "0 500 300\n0 600 350\n\x1A"
         "0 0 400\n",
         "m.cvl:3: the data end before header record 3 (min_alt and max_alt)"},
        {"third record cut short", "0 500 300\n0 600 350\n0 0",
         "m.cvl:3: the data end inside a record: the max_alt of header record 3 is missing"},
        {"text in the header", "0 500 300\n0 x 350\n",
         "m.cvl:2: expected a real number as the max_x of header record 2, found \"x\""},
        {"text for a header code", "abc 500 300\n",
         "m.cvl:1: expected an integer as the code of header record 1, found \"abc\""},
        {"highest altitude beyond 32 bits", "0 500 300\n0 600 350\n\n0 0 2147483648\n",
         "m.cvl:4: the highest altitude 2147483648 of header record 3 has no 32-bit integer "
         "part"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.data);
        ContourReader reader(source, "m.cvl", 4);
        try {
            read_header(reader);
            // Reached only when read_header() returns, which none of these cases may do.
            ADD_FAILURE() << "no error";
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(ReadHeader, HighestAltitudeAtTheEdgeOf32Bits)
{
    // Only the integer part has to fit: 2147483647.5 truncates to 2147483647 and -2147483648.5 to
    // -2147483648, the two ends of the range.
    for (const double max_alt : {2147483647.5, -2147483648.5}) {
        // The second altitude lies below the lowest altitude 0 given before it, and the header
        // must still be accepted. The exact comparison below needs shortest() to write text that
        // reads back as the same double.
        const std::string data = "0 0 0 0 10 10 0 0 " + shortest(max_alt);
        MemorySource source(data);
        ContourReader reader(source, "m.cvl");
        EXPECT_EQ(read_header(reader).max_alt, max_alt);
    }
}

} // namespace
} // namespace isoline
