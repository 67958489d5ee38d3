// The contour reader's record scanner, which takes the common record in one pass once enough
// data lies ahead: it must give the same values as the general conversion, and hand out a
// batch without moving an error ahead of the records before it.
#include "read/contour_reader.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "reader_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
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
    // Mantissas beyond 2^53 that lie on a midpoint between two doubles (ties go to the even
    // one), next to one, or at the edge of a binade, where the unit below is half the one above.
    for (const char* text :
         {"9007199254740995", "9007199254740994", "18014398509481986", "18014398509481990",
          "18014398509481983", "18014398509481985", "18014398509481982", "9007199254740993.00",
          "900719925474099.30", "9007199254740993.0000000", "1844674407370955161.5",
          "9999999999999999999", "1000000000000000000.0", "0.9007199254740993",
          "0.0000000000000000001", "4503599627370497.5", "741216.27949917779", "4036397.355885101",
          "-0.10000000000000001"}) {
        texts.emplace_back(text);
    }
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

// Texts of the reals a record may hold: every length on both sides of the point up to past the
// nineteen digits of an exact mantissa, leading zeros, signs, exponents, and forms that are not
// reals at all.
std::string random_real(std::mt19937& random)
{
    const auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    const auto digits = [&](unsigned count, bool leading_zeros) {
        std::string text;
        for (unsigned n = 0; n < count; ++n) {
            text += static_cast<char>('0' + (leading_zeros && pick(2) == 0 ? 0 : pick(10)));
        }
        return text;
    };
    std::string text;
    switch (pick(6)) {
    case 0: // a coordinate with all its decimals, as contour tracers write them
        text = digits(5 + pick(3), false) + "." + digits(9 + pick(5), false);
        break;
    case 1: // a short coordinate
        text = digits(1 + pick(8), false) + (pick(3) == 0 ? "" : "." + digits(pick(4), false));
        break;
    default: { // anything up to 24 digits a side
        const std::string sign[] = {"", "", "-", "+"};
        text = sign[pick(4)] + digits(pick(25), pick(3) == 0);
        if (pick(4) != 0) {
            text += "." + digits(pick(25), pick(4) == 0);
        }
        if (pick(12) == 0) {
            text += std::string(pick(2) == 0 ? "e" : "E") + (pick(2) == 0 ? "-" : "") +
                    digits(1 + pick(3), false);
        }
        break;
    }
    }
    if (pick(3) == 0 && text[0] != '-' && text[0] != '+') {
        text.insert(0, "-");
    }
    if (pick(150) == 0) {
        text += pick(2) == 0 ? "x" : ".";
    }
    return text.empty() || text == "-" || text == "+" ? text + "0" : text;
}

std::string random_code(std::mt19937& random)
{
    static const std::string codes[] = {"0",         "0",          "0",          "0",         "1",
                                        "7",         "3",          "-1",         "+0",        "007",
                                        "123456789", "-987654321", "2147483647", "0000000000"};
    return codes[random() % std::size(codes)];
}

std::string random_blank(std::mt19937& random)
{
    static const std::string blanks[] = {" ",  " ",    " ",    "\t", "  ",
                                         "\n", "\r\n", " \n ", "\v", "\f"};
    return blanks[random() % std::size(blanks)];
}

TEST(RecordScanner, GivesTheGeneralRulesValuesOnRandomRecords)
{
    // Each record alone at the end of the data, followed by the '\0' and the slack the scanner
    // may load, or, every other time, by more records, so that the scanner's look at a whole
    // record at once has the bytes it needs: what it takes must be what the general rules make of
    // the three fields, bit for bit, and it must take every common record of at most nineteen
    // digits a real.
    std::mt19937 random(20270103);
    std::size_t taken = 0;
    for (int n = 0; n < 20000; ++n) {
        const std::string fields[3] = {random_code(random), random_real(random),
                                       random_real(random)};
        const std::string before = random() % 2 == 0 ? "" : random_blank(random);
        std::string text = before + fields[0] + random_blank(random) + fields[1] +
                           random_blank(random) + fields[2];
        const bool data_ended = random() % 2 == 0;
        if (!data_ended) {
            text += random_blank(random);
        }
        const std::string more =
            !data_ended && n % 2 == 0 ? "0 1.5 2.5\n0 3 4\n0 5.25 6.125\n" : "";
        SCOPED_TRACE(text + more);
        std::string buffer = text + more + std::string(17, '\0');
        long line = 1;
        Record record;
        const char* const after = scan_common_record(
            buffer.data(), buffer.data() + text.size() + more.size(), data_ended, line, record);
        // sign? digits (. digits?)? | sign? . digits, nineteen digits at most.
        const auto plain = [](const std::string& real) {
            const std::size_t body = real[0] == '-' || real[0] == '+' ? 1 : 0;
            const std::size_t point = real.find('.');
            const auto count = std::count_if(real.begin(), real.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
            const std::size_t others = real.size() - body - static_cast<std::size_t>(count);
            return count >= 1 && count <= 19 &&
                   (others == 0 || (others == 1 && point != std::string::npos));
        };
        const bool common = fields[0].size() <= 9 && plain(fields[1]) && plain(fields[2]);
        if (after == nullptr) {
            EXPECT_FALSE(common);
            continue;
        }
        ++taken;
        const std::size_t used = static_cast<std::size_t>(after - buffer.data());
        EXPECT_TRUE(used == text.size() || (used < text.size() && is_space(text[used])));
        EXPECT_EQ(record.val, code_value(fields[0], 1, 0, "m.cvl"));
        const double reals[2] = {real_value(fields[1], 1, 0, record.val, 0, "m.cvl"),
                                 real_value(fields[2], 1, 0, record.val, 1, "m.cvl")};
        EXPECT_EQ(std::memcmp(&record.dval1, &reals[0], sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&record.dval2, &reals[1], sizeof(double)), 0);
        EXPECT_EQ(line,
                  1 + static_cast<long>(std::count(
                          text.begin(), text.begin() + static_cast<std::ptrdiff_t>(used), '\n')));
    }
    EXPECT_GT(taken, 5000U);
}

TEST(RecordScanner, RandomFilesReadAsTheGeneralPathReadsThem)
{
    // Files of random records, CR bytes anywhere and now and then a Ctrl-Z, read in batches
    // over chunks and reads of every size (records cut at any place) and by the general path.
    using testing_support::describe;
    using testing_support::ReadingWay;
    std::mt19937 random(20270104);
    for (int file = 0; file < 150; ++file) {
        std::string data = "0 500 300\n0 600 350\n0 100 400\n";
        const int records = 1 + static_cast<int>(random() % 60);
        for (int n = 0; n < records; ++n) {
            data += random_code(random) + random_blank(random) + random_real(random) +
                    random_blank(random) + random_real(random) + random_blank(random);
        }
        for (int n = static_cast<int>(random() % 4); n > 0; --n) {
            data.insert(random() % data.size(), "\r");
        }
        if (random() % 8 == 0) {
            data.insert(random() % data.size(), "\x1a");
        }
        SCOPED_TRACE(data);
        const auto general = testing_support::read_outcome(data, ReadingWay::general_byte_by_byte);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{33},
                                        std::size_t{300}, ContourReader::default_chunk}) {
            const std::size_t step = 1 + random() % 97;
            const auto fast = testing_support::read_outcome(data, ReadingWay::batches, chunk, step);
            EXPECT_TRUE(fast.same_as(general))
                << "chunk " << chunk << " step " << step << ": " << describe(fast)
                << "\nbut the general path: " << describe(general);
        }
    }
}

TEST(RecordScanner, LongMantissasOnAndNextToMidpointsRoundAsTheGeneralPath)
{
    // Mantissas beyond 2^53 that stand on the midpoint between two doubles, or one unit of the
    // last decimal away from it, above and below the first mantissa of a binade: the scanner
    // must give the correctly rounded double that the general path gives.
    __extension__ using Wide = unsigned __int128;
    std::mt19937_64 random(20270105);
    int checked = 0;
    for (int n = 0; n < 20000; ++n) {
        const std::uint64_t top = std::uint64_t{1} << 53;
        const std::uint64_t mantissa = n % 8 == 0 ? top / 2 : top / 2 + random() % (top / 2);
        const int exponent = static_cast<int>(random() % 24) - 12; // the double is mantissa 2^e
        // The midpoint above, (2 mantissa + 1) 2^(e - 1), or below the binade's first mantissa,
        // (4 mantissa - 1) 2^(e - 2), as an integer over 10^decimals.
        const bool below = n % 8 == 0 && random() % 2 == 0;
        const Wide odd = below ? 4 * Wide{mantissa} - 1 : 2 * Wide{mantissa} + 1;
        const int shift = exponent - (below ? 2 : 1);
        int decimals = std::max(0, -shift) + static_cast<int>(random() % 3);
        Wide digits = odd;
        for (int d = 0; d < decimals; ++d) {
            digits *= 10;
        }
        digits = shift >= 0 ? digits << shift : digits >> -shift;
        digits += static_cast<Wide>(random() % 3) - 1; // on the midpoint, or a unit beside it
        std::string text;
        for (Wide v = digits; v != 0; v /= 10) {
            text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        }
        if (text.size() > 19 || digits <= Wide{top}) {
            continue;
        }
        if (decimals >= static_cast<int>(text.size())) {
            text = "." + std::string(static_cast<std::size_t>(decimals) - text.size(), '0') + text;
        } else if (decimals > 0) {
            text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
        }
        SCOPED_TRACE(text);
        const std::string data = "0 " + text + " -" + text + "\n" + std::string(17, '\0');
        long line = 1;
        Record record;
        ASSERT_NE(
            scan_common_record(data.data(), data.data() + data.size() - 17, false, line, record),
            nullptr);
        const double expected = *parse_real(text);
        EXPECT_EQ(record.dval1, expected);
        EXPECT_EQ(record.dval2, -expected);
        ++checked;
    }
    EXPECT_GT(checked, 5000);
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
