// Number rules: truncation toward zero, its 32-bit range, and the integer and real forms of the
// contour file and the answers.
#include "common/numbers.h"
#include "common/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace isoline {
namespace {

// The two inputs next to 0.5 are the largest double below it and its negative. Adding 0.5 to that
// double in binary arithmetic rounds up to 1.0, so an implementation that adds a half before
// cutting would fail here. The last two cases lie past the 32-bit bounds by less than one, and
// still truncate onto them.
TEST(IntegerPart, TruncatesTowardZero)
{
    struct Case {
        double x;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {12.9, 12},
        {-3.7, -3},
        {0.5, 0},
        {-0.5, 0},
        {0.49999999999999994, 0},
        {-0.49999999999999994, 0},
        {1.0, 1},
        {-1.0, -1},
        {3.5, 3},
        {-1.5, -1},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
    };
    for (const Case& c : cases) {
        // The trace prints x in digits that read back as the same double, so 0.49999999999999994
        // is not shown as 0.5 when its case fails.
        SCOPED_TRACE(shortest(c.x));
        EXPECT_EQ(integer_part(c.x), c.expected);
    }
}

// What must fit is the truncated value, not x itself, so the range runs from -2147483649 to
// 2147483648 with both ends left out. Doubles just below 2^31 are 2^-22 apart, so
// 2147483647.9999998 is the last one that fits. On the negative side the step is 2^-21, and
// -2147483648.9999995 is the last.
TEST(IntegerPart, DefinedRangeIsOpenAtBothEnds)
{
    struct Case {
        double x;
        bool fits;
    };
    const std::vector<Case> cases = {
        {0.0, true},
        {2147483647.0, true},
        {2147483647.9999998, true},
        {2147483648.0, false},
        {-2147483648.0, true},
        {-2147483648.9999995, true},
        {-2147483649.0, false},
        {1e300, false},
        {-1e300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shortest(c.x));
        EXPECT_EQ(fits_int32(c.x), c.fits);
    }
}

// Between the bounds the result is plain truncation, even right beside them: -2147483647.5 gives
// -2147483647 and not INT32_MIN. From 2147483648.0 upward and from -2147483649.0 downward the
// value is held at the bound, up to the largest finite doubles.
TEST(IntegerPart, SaturatedHoldsFarValuesAtTheNearestBound)
{
    struct Case {
        double x;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {3.7, 3},
        {-3.7, -3},
        {-0.5, 0},
        {2147483646.5, 2147483646},
        {2147483647.0, INT32_MAX},
        {2147483647.5, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {1e300, INT32_MAX},
        {std::numeric_limits<double>::max(), INT32_MAX},
        {-2147483647.5, -2147483647},
        {-2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {-1e300, INT32_MIN},
        {std::numeric_limits<double>::lowest(), INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shortest(c.x));
        EXPECT_EQ(saturated_integer_part(c.x), c.expected);
    }
}

// Leading zeros are allowed, so the number of digits cannot decide whether a value fits: the
// zero-padded 2147483647 is accepted, while the ten digits of 2147483648 are refused. The text of
// 23 nines is beyond 64 bits too, so a wider accumulator needs its own overflow check.
TEST(ParseInt32, ReadsSignAndDigitsOfTheWholeText)
{
    struct Case {
        std::string text;
        // An empty optional means refused, which keeps a bad text apart from a valid 0.
        std::optional<std::int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"7", 7},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"007", 7},
        {"-0012", -12},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"+2147483647", INT32_MAX},
        {"0000000000002147483647", INT32_MAX},
        // beyond 32 bits
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967296", std::nullopt},
        {"4294967303", std::nullopt}, // 2^32 + 7 must not wrap to 7
        {"99999999999999999999999", std::nullopt},
        // not the integer form
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"1.", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"a12", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(parse_int32(c.text), c.expected);
    }
}

// The part before the exponent needs at least one digit, on either side of the point, so "1." and
// ".5" pass while "." and ".e5" fail. An exponent letter needs a digit after it as well. Infinity,
// NaN and hexadecimal forms are refused here although strtod would read them.
TEST(IsRealForm, AcceptsOnlySignDigitsPointAndExponent)
{
    struct Case {
        std::string text;
        bool real;
    };
    const std::vector<Case> cases = {
        {"1", true},      {"-1", true},     {"+1", true},        {"1.", true},     {".5", true},
        {"-.5", true},    {"1.5", true},    {"007.50", true},    {"1e5", true},    {"1E5", true},
        {"1e+5", true},   {"1e-5", true},   {"1.e3", true},      {"-.5e-3", true}, {"350.25", true},
        {"1e0400", true}, // the form only; the value is parse_real's matter
        {"", false},      {".", false},     {"-", false},        {"+", false},     {"-.", false},
        {"e5", false},    {".e5", false},   {"1e", false},       {"1e+", false},   {"1e-", false},
        {"1,5", false},   {"1.5.2", false}, {"1e5.0", false},    {"1e5e5", false}, {"--1", false},
        {"+-1", false},   {"1 ", false},    {" 1", false},       {"1f", false},    {"1d0", false},
        {"inf", false},   {"-inf", false},  {"infinity", false}, {"nan", false},   {"NaN", false},
        {"0x10", false},  {"0x1p3", false}, {"x1.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(is_real_form(c.text), c.real);
    }
}

// The comparison is exact, so a result one unit off in the last place fails. 2^53 + 1 lies midway
// between 2^53 and 2^53 + 2 and goes to the even neighbour below; 2^53 + 3 goes to the one above.
// The smallest positive double is about 4.94e-324, so 3e-324 is over half of it and rounds up to
// it, while 2e-324 rounds to 0.
TEST(ParseReal, GivesTheCorrectlyRoundedDouble)
{
    // The expected values are the compiler's own readings of the same decimal literals.
    struct Case {
        std::string text;
        double expected;
    };
    const std::vector<Case> cases = {
        {"0", 0.0},
        {"1", 1.0},
        {"-1", -1.0},
        {"+2.5", 2.5},
        {"0.1", 0.1},
        {"350.25", 350.25},
        {"-3.7", -3.7},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e5", 1e5},
        {"1E-5", 1e-5},
        {"-.5e-3", -0.5e-3},
        {"007.50", 7.5},
        {"500000.123456789", 500000.123456789},
        {"4000000.5", 4000000.5},
        {"9007199254740993", 9007199254740992.0}, // 2^53 + 1, a tie: to even
        {"9007199254740995", 9007199254740996.0},
        {"0.30000000000000004", 0.30000000000000004},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1.7976931348623158e308", std::numeric_limits<double>::max()},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.000000000000000000000000000001", 1e-30},
        // too small for a double: the nearest double, as strtod gives it
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"3e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-400", 0.0},
        {"2e-324", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const std::optional<double> value = parse_real(c.text);
        // The value is dereferenced next, which is undefined for an empty optional, so the test
        // has to stop here.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(ParseReal, KeepsTheSignOfZero)
{
    for (const std::string text : {"-0", "-0.0", "-1e-400"}) {
        SCOPED_TRACE(text);
        const std::optional<double> value = parse_real(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, 0.0);
        // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept, also for
        // -1e-400, which underflows to zero.
        EXPECT_TRUE(std::signbit(*value));
    }
}

// Overflow gives no value rather than infinity, unlike underflow, which gives the nearest double.
// 1.7976931348623158e308 still rounds down to the largest double, but with a final 9 it is past
// the halfway point and is refused. The last text is 10^400 written out, which overflows without
// any exponent.
TEST(ParseReal, RefusesValuesBeyondADouble)
{
    for (const std::string& text :
         std::vector<std::string>{"1e309", "-1e309", "1.7976931348623159e308", "1e400", "-1e99999",
                                  "1" + std::string(400, '0')}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(parse_real(text), std::nullopt);
    }
}

// The unit is chosen from the byte count before the number is rounded: 1048575 is below 2^20, so
// it stays in KiB and reads "1024 KiB", not "1 MiB". There is no GiB step, so MiB serves up to
// 2^40 - 1 bytes.
TEST(SizeText, InTheUnitThatShowsTheSize)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1000, "1000 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {524288, "512 KiB"},
        {1048575, "1024 KiB"},
        {1048576, "1 MiB"},
        {std::uint64_t{768} << 20, "768 MiB"},
        {(std::uint64_t{1} << 40) - 1, "1048576 MiB"},
        {std::uint64_t{4} << 40, "4 TiB"},
        {std::uint64_t{1} << 60, "1048576 TiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(size_text(c.bytes), c.text);
    }
}

TEST(Shortest, ReadsBackAsTheSameValue)
{
    struct Case {
        double x;
        std::string text;
    };
    const std::vector<Case> cases = {
        {5.0, "5"}, {-3.5, "-3.5"}, {350.25, "350.25"}, {0.1, "0.1"}, {500.0, "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortest(c.x), c.text);
    }
    // These values are checked by reading the text back instead of by fixed digits. 0.1 + 0.2, for
    // one, is not the double 0.3 and needs 17 significant digits to return unchanged.
    for (const double x : {0.1 + 0.2, 1.0 / 3.0, 1e300, -2.2250738585072014e-308, 4000000.5}) {
        const std::string text = shortest(x);
        SCOPED_TRACE(text);
        EXPECT_EQ(std::stod(text), x);
    }
}

} // namespace
} // namespace isoline
