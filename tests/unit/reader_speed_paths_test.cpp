// The contour reader's record scanner, which takes the common record in one pass once enough
// data lies ahead: it must give the same values as the general conversion, and hand out a
// batch without moving an error ahead of the records before it.
#include "read/contour_reader.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "reader_outcome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace isoline {
namespace {

// Enough records after the one under test that the scanner always has its view ahead.
std::string padding()
{
    std::string text;
    for (int n = 0; n < 40; ++n) {
        text += "\n0 1.5 2.5";
    }
    return text + "\n";
}

TEST(RecordScanner, RealsOfEveryLengthConvertAsTheGeneralPath)
{
    // Both sides of the point from none to eleven digits, across the one-load limit of seven
    // and the exact-mantissa limit, with and without a sign.
    const std::string digits = "98765432109";
    std::vector<std::string> texts;
    for (std::size_t whole = 0; whole <= digits.size(); ++whole) {
        for (std::size_t fraction = 0; fraction <= digits.size(); ++fraction) {
            const std::string w = digits.substr(0, whole);
            const std::string f = digits.substr(digits.size() - fraction);
            if (whole + fraction > 0) {
                texts.push_back(w + "." + f);
                texts.push_back("-" + w + "." + f);
            }
            if (fraction == 0 && whole > 0) {
                texts.push_back("+" + w);
            }
        }
    }
    texts.push_back("9007199254740993"); // 2^53 + 1: not exact, so from the general path
    texts.push_back("0.1234567890123456789012");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string data = "0 " + text + " " + text + padding();
        MemorySource source(data);
        ContourReader reader(source, "m.cvl");
        const std::span<const Record> batch = reader.next_batch();
        ASSERT_FALSE(batch.empty());
        const auto expected = parse_real(text);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(batch[0].dval1, *expected);
        EXPECT_EQ(batch[0].dval2, *expected);
        EXPECT_EQ(std::signbit(batch[0].dval1), std::signbit(*expected));
    }
}

TEST(RecordScanner, BatchesGiveWhatSingleRecordsGive)
{
    // Codes of nine and ten digits, other number forms and blank runs between fast records,
    // all read both ways, in chunks small and large.
    std::string data = "999999999 1 2\n-999999999 3 4\n2147483647 5 6\n-2147483648 7e1 .5\n";
    data += padding() + "1 2.5e3 \t\n\n 3.\n7 0 -12.25" + padding();
    for (const std::size_t chunk : {std::size_t{7}, ContourReader::default_chunk}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        MemorySource one_source(data);
        ContourReader one(one_source, "m.cvl", chunk);
        MemorySource batch_source(data);
        ContourReader batched(batch_source, "m.cvl", chunk);
        Record expected;
        for (std::span<const Record> batch; !(batch = batched.next_batch()).empty();) {
            for (const Record& record : batch) {
                ASSERT_TRUE(one.next(expected));
                EXPECT_EQ(record.val, expected.val);
                EXPECT_EQ(record.dval1, expected.dval1);
                EXPECT_EQ(record.dval2, expected.dval2);
                EXPECT_EQ(record.line, expected.line);
            }
        }
        EXPECT_FALSE(one.next(expected));
    }
}

TEST(RecordScanner, NumbersThatWouldWrapItsArithmeticReadAsTheGeneralPath)
{
    // Ten digits of a code wrap 32 bits (4294967303 is 7 modulo 2^32); twenty of a mantissa
    // wrap 64 bits (18446744073709551716 is 100 modulo 2^64, so 1844674407370955171.6 is 10).
    // Each case stands before enough records that the scanner has its view ahead.
    using testing_support::describe;
    using testing_support::ReadingWay;
    struct Case {
        std::string record;
        std::string real; // the second real, as read; empty: the code is refused
    };
    const std::vector<Case> cases = {
        {"4294967303 0 50", ""},
        {"-4294967303 0 50", ""},
        {"7 0 1844674407370955171.6", "1844674407370955171.6"},
        {"7 0 -1844674407370955171.6", "-1844674407370955171.6"},
        {"7 0 18446744073709551617", "18446744073709551617"},
        {"7 0 0.18446744073709551617", "0.18446744073709551617"},
        {"1 5 18446744073709551617.5", "18446744073709551617.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string data = "0 500 300\n0 600 350\n0 100 400\n" + c.record + padding();
        const auto fast = testing_support::read_outcome(data, ReadingWay::batches);
        const auto general = testing_support::read_outcome(data, ReadingWay::general_byte_by_byte);
        EXPECT_TRUE(fast.same_as(general))
            << describe(fast) << "\nbut the general path: " << describe(general);
        if (c.real.empty()) {
            ASSERT_TRUE(fast.error.has_value());
            EXPECT_EQ(*fast.error, "m.cvl:4: the code \"" + c.record.substr(0, c.record.find(' ')) +
                                       "\" does not fit in 32 bits");
        } else {
            ASSERT_GE(fast.records.size(), 4U);
            EXPECT_EQ(fast.records[3].dval2, parse_real(c.real));
        }
    }
}

TEST(RecordScanner, AnErrorComesAfterTheRecordsBeforeIt)
{
    const std::string data = padding() + "0 1 x\n" + padding();
    MemorySource source(data);
    ContourReader reader(source, "m.cvl");
    std::size_t records = 0;
    try {
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            records += batch.size();
        }
        ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "m.cvl:42: expected a real number as the Y of a vertex record, found \"x\"");
    }
    EXPECT_EQ(records, 40U);
}

} // namespace
} // namespace isoline
