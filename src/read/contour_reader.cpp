// The contour file reader. The buffer holds at most one chunk plus the start of a field cut by
// the chunk's end; the text-mode rules (CR dropped, Ctrl-Z ends the data) are applied to each
// chunk as it comes in, so the field scanner sees plain text.
#include "read/contour_reader.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text_format.h"
#include "platform/compiler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace isoline {

namespace {

// Names of the two reals of a record, for messages.
std::string real_name(int header, std::int32_t code, int which)
{
    static const char* const header_names[3][2] = {
        {"min_x", "min_y"}, {"max_x", "max_y"}, {"min_alt", "max_alt"}};
    if (header >= 1 && header <= 3) {
        return format("the %s of header record %d", header_names[header - 1][which], header);
    }
    switch (code) {
    case 7:
        return which == 0 ? "the first real of an altitude record"
                          : "the altitude of an altitude record";
    case 1:
        return which == 0 ? "the X of a line-start record" : "the Y of a line-start record";
    case 0:
        return which == 0 ? "the X of a vertex record" : "the Y of a vertex record";
    default:
        return format("the %s real of a record with code %d", which == 0 ? "first" : "second",
                      code);
    }
}

std::string code_name(int header)
{
    return header >= 1 ? format("the code of header record %d", header) : "a record code";
}

} // namespace

ContourReader::ContourReader(ByteSource& source, std::string path, std::size_t chunk, Paths paths)
    : source_(source), path_(std::move(path)), chunk_(chunk), scanner_(paths == Paths::all),
      buffer_(chunk + max_field + 1 + load_slack) // zero-filled: a stop byte before any data
{
}

bool ContourReader::refill()
{
    if (data_ended_) {
        return false;
    }
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    // The stop byte moves with the data at once: whatever happens next, the bytes after the
    // new end are left over from the old window and must never be read as data.
    buffer_[end_] = '\0';
    char* const fresh = buffer_.data() + end_;
    std::size_t n = source_.read(fresh, std::min(chunk_, buffer_.size() - load_slack - end_));
    if (n == 0) {
        data_ended_ = true;
        return false;
    }
    if (const void* z = std::memchr(fresh, ctrl_z, n)) {
        n = static_cast<std::size_t>(static_cast<const char*>(z) - fresh);
        data_ended_ = true;
    }
    if (std::memchr(fresh, '\r', n) != nullptr) {
        n = static_cast<std::size_t>(std::remove(fresh, fresh + n, '\r') - fresh);
    }
    end_ += n;
    buffer_[end_] = '\0'; // a stop for the record scanner, which is neither digit nor space
    return true;
}

bool ContourReader::seek_field()
{
    for (;;) {
        const char* data = buffer_.data();
        while (pos_ < end_ && is_space(data[pos_])) {
            line_ += data[pos_] == '\n';
            ++pos_;
        }
        if (pos_ < end_) {
            break;
        }
        if (!refill()) {
            return false;
        }
    }
    field_line_ = line_;
    // One byte more than the longest field, so that a field's end is always seen.
    while (end_ - pos_ <= max_field && refill()) {
    }
    return true;
}

std::string_view ContourReader::take_field()
{
    const char* data = buffer_.data();
    std::size_t at = pos_;
    while (at < end_ && !is_space(data[at])) {
        ++at;
    }
    const std::string_view field(data + pos_, at - pos_);
    if (field.size() > max_field) {
        field_too_long(field, field_line_, path_);
    }
    pos_ = at;
    return field;
}

void field_too_long(std::string_view field, long line, const std::string& path)
{
    throw InputError(
        path, line,
        format("a field of more than %zu characters, starting ", ContourReader::max_field) +
            quote_text(field));
}

std::int32_t code_value(std::string_view field, long line, int header, const std::string& path)
{
    const auto code = parse_int32(field);
    if (!code) {
        if (is_real_form(field) && field.find_first_of(".eE") == std::string_view::npos) {
            throw InputError(path, line,
                             "the code " + quote_text(field) + " does not fit in 32 bits");
        }
        throw InputError(path, line,
                         "expected an integer as " + code_name(header) + ", found " +
                             quote_text(field));
    }
    return *code;
}

double real_value(std::string_view field, long line, int header, std::int32_t code, int which,
                  const std::string& path)
{
    if (!is_real_form(field)) {
        throw InputError(path, line,
                         "expected a real number as " + real_name(header, code, which) +
                             ", found " + quote_text(field));
    }
    const auto value = parse_real(field);
    if (!value) {
        throw InputError(path, line,
                         real_name(header, code, which) + " " + quote_text(field) +
                             " is beyond the range of a double");
    }
    return *value;
}

void real_missing(long record_line, int header, std::int32_t code, int which,
                  const std::string& path)
{
    throw InputError(path, record_line,
                     "the data end inside a record: " + real_name(header, code, which) +
                         " is missing");
}

namespace {
// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> exact_powers = [] {
    std::array<double, 23> powers{};
    double p = 1.0;
    for (double& value : powers) {
        value = p;
        p *= 10.0;
    }
    return powers;
}();
} // namespace

namespace {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Past an optional sign at p; `negative` tells whether it was a minus.
inline const char* take_sign(const char* p, bool& negative)
{
    negative = *p == '-';
    return p + ((*p == '-' || *p == '+') ? 1 : 0);
}

// Eight characters at once, the first in the lowest byte.
inline std::uint64_t load8(const char* p) { return load_le64(p); }

// How many of the eight characters of v, from the first, are decimal digits. A byte that is
// not a digit disturbs only the bytes after it in the subtraction and the addition, so the
// first such byte is always found.
inline int leading_digits(std::uint64_t v)
{
    const std::uint64_t x = v - 0x3030303030303030ULL;
    const std::uint64_t not_digit = (x | (x + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    return not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
}

// The value of the first n (0 to 8) characters of v, all digits. They are moved to the top of
// the word, below them come zero digits, and three multiply-adds combine pairs, fours and eights.
// The shift is made in two halves, so that it stays below the width of the word for n = 0.
inline std::uint64_t digits_value(std::uint64_t v, int n)
{
    const int half = 4 * (8 - n);
    std::uint64_t x = ((v - 0x3030303030303030ULL) << half) << half;
    x = x * 10 + (x >> 8);
    return (((x & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
            (((x >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
           32;
}

constexpr std::uint64_t powers_of_ten[9] = {1,      10,      100,      1000,     10000,
                                            100000, 1000000, 10000000, 100000000};

// Takes the digits at p into m, eight at a time, and counts them (m is exact while the count
// is at most 19). Returns the position after them. Most runs of digits are shorter than eight:
// one load takes them.
inline const char* take_digits(const char* p, std::uint64_t& m, int& count)
{
    for (;;) {
        const std::uint64_t v = load8(p);
        const int n = leading_digits(v);
        m = m * powers_of_ten[n] + digits_value(v, n);
        count += n;
        p += n;
        if (n < 8) {
            return p;
        }
    }
}

// The value of a mantissa m with k decimals, where both are exact doubles.
inline double exact_quotient(std::uint64_t m, int k, bool negative)
{
    const double magnitude = static_cast<double>(m) / exact_powers[static_cast<std::size_t>(k)];
    return negative ? -magnitude : magnitude;
}

// An unsigned integer of 128 bits, as two words, for the exact comparisons of rounded_quotient().
struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// -1, 0 or 1 as a is less than, equal to or greater than b.
inline int compare_wide(Wide a, Wide b)
{
    if (a.high != b.high) {
        return a.high < b.high ? -1 : 1;
    }
    if (a.low != b.low) {
        return a.low < b.low ? -1 : 1;
    }
    return 0;
}

inline Wide wide_product(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t a0 = a & 0xFFFFFFFFU;
    const std::uint64_t a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFU;
    const std::uint64_t b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0;
    const std::uint64_t p01 = a0 * b1;
    const std::uint64_t p10 = a1 * b0;
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFU) + (p10 & 0xFFFFFFFFU);
    return {a1 * b1 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
            (middle << 32) | (p00 & 0xFFFFFFFFU)};
}

// w times 2^shift, for a shift of 0 to 127 that keeps the value within 128 bits.
inline Wide wide_shifted(Wide w, int shift)
{
    if (shift >= 64) {
        return {w.low << (shift - 64), 0};
    }
    if (shift == 0) {
        return w;
    }
    return {(w.high << shift) | (w.low >> (64 - shift)), w.low << shift};
}

// 10^0 to 10^19, every power of ten that 64 bits hold.
constexpr std::array<std::uint64_t, 20> powers_of_ten_64 = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (std::uint64_t& value : powers) {
        value = p;
        p *= 10;
    }
    return powers;
}();

// a - b, for a >= b.
inline Wide wide_difference(Wide a, Wide b)
{
    return {a.high - b.high - (a.low < b.low ? 1U : 0U), a.low - b.low};
}

// The double nearest to m / 10^k (ties to the even mantissa), for m > 2^53 and k from 0 to 19,
// where the quotient of two doubles may be a unit in the last place away. The quotient is the
// first guess, mantissa * 2^exponent; the value's distance to it, brought to an integer of at
// most 128 bits, is compared exactly with half a unit on its side, and the guess moves to its
// neighbour until the value lies within half a unit of it: the correctly rounded value,
// whatever the guess.
[[gnu::noinline]] double rounded_quotient(std::uint64_t m, int k)
{
    constexpr std::uint64_t hidden = std::uint64_t{1} << 52;
    const std::uint64_t power = powers_of_ten_64[static_cast<std::size_t>(k)];
    const double guess = static_cast<double>(m) / exact_powers[static_cast<std::size_t>(k)];
    const auto bits = std::bit_cast<std::uint64_t>(guess);
    std::uint64_t mantissa = (bits & (hidden - 1)) | hidden;
    int exponent = static_cast<int>(bits >> 52) - 1075;
    for (;;) {
        // value - guess = (m * 2^-exponent - mantissa * 10^k) / (10^k * 2^-exponent), and half a
        // unit is 2^(exponent - 1): twice the numerator against the unit's 10^k (times
        // 2^exponent where the exponent is positive).
        Wide value = {0, m};
        Wide at_guess = wide_product(mantissa, power);
        Wide unit = {0, power};
        if (exponent <= 0) {
            value = wide_shifted(value, -exponent);
        } else {
            at_guess = wide_shifted(at_guess, exponent);
            unit = wide_shifted(unit, exponent);
        }
        const bool odd = (mantissa & 1) != 0;
        const int side = compare_wide(value, at_guess);
        if (side > 0) {
            const int above = compare_wide(wide_shifted(wide_difference(value, at_guess), 1), unit);
            if (above < 0 || (above == 0 && !odd)) {
                break;
            }
            if (++mantissa == 2 * hidden) {
                mantissa = hidden;
                ++exponent;
            }
        } else if (side < 0) {
            // Below the lowest mantissa of a binade, the neighbour's unit is half as large.
            const int below = compare_wide(
                wide_shifted(wide_difference(at_guess, value), mantissa == hidden ? 2 : 1), unit);
            if (below < 0 || (below == 0 && !odd)) {
                break;
            }
            if (mantissa-- == hidden) {
                mantissa = 2 * hidden - 1;
                --exponent;
            }
        } else {
            break;
        }
    }
    return std::bit_cast<double>((static_cast<std::uint64_t>(exponent + 1075) << 52) |
                                 (mantissa & (hidden - 1)));
}

// The rest of a real of eight digits or more on a side of the point, from p: m holds the value
// of the n digits before the point and of the k after it taken so far, and `fraction` tells on
// which side p stands. Nineteen digits at most in all.
const char* scan_long_real(const char* p, std::uint64_t m, int n, int k, bool fraction,
                           bool negative, double& value)
{
    if (!fraction) {
        p = take_digits(p, m, n);
        if (*p == '.') {
            p = take_digits(p + 1, m, k);
        }
    } else {
        p = take_digits(p, m, k);
    }
    if (n + k > 19) {
        return nullptr;
    }
    const double magnitude =
        m > (std::uint64_t{1} << 53)
            ? rounded_quotient(m, k)
            : static_cast<double>(m) / exact_powers[static_cast<std::size_t>(k)];
    value = negative ? -magnitude : magnitude;
    return p;
}

// A real of digits with an optional fraction at p, nineteen digits at most. The digits make an
// integer m and the fraction k decimals; where m <= 2^53 both m and 10^k are exact doubles, and
// their quotient is the correctly rounded value of the text. A longer mantissa (a coordinate
// written with all its decimals) is rounded by exact comparisons, to the same value. Returns
// the position after it, or null for any other form.
inline const char* scan_plain_real(const char* p, double& value)
{
    bool negative = false;
    p = take_sign(p, negative);
    // Most reals have fewer than eight digits on each side of the point: one load a side takes
    // them, and fourteen digits at most always make an exact mantissa.
    const std::uint64_t whole = load8(p);
    const int n = leading_digits(whole);
    std::uint64_t m = digits_value(whole, n);
    if (n == 8) {
        return scan_long_real(p + 8, m, 8, 0, false, negative, value);
    }
    p += n;
    int k = 0;
    if (*p == '.') {
        const std::uint64_t fraction = load8(p + 1);
        k = leading_digits(fraction);
        m = m * powers_of_ten[k] + digits_value(fraction, k);
        p += 1 + k;
        if (k == 8) {
            // A coordinate with all its decimals: a second load takes up to eight more.
            const std::uint64_t more = load8(p);
            const int more_digits = leading_digits(more);
            m = m * powers_of_ten[more_digits] + digits_value(more, more_digits);
            if (more_digits == 8) {
                return scan_long_real(p + 8, m, n, 16, true, negative, value);
            }
            p += more_digits;
            k += more_digits;
            if (n + k > 19) {
                return nullptr;
            }
            if (m > (std::uint64_t{1} << 53)) {
                const double magnitude = rounded_quotient(m, k);
                value = negative ? -magnitude : magnitude;
                return p;
            }
        }
    }
    if (n + k == 0) {
        return nullptr;
    }
    value = exact_quotient(m, k, negative);
    return p;
}

inline const char* skip_space(const char* p, long& line)
{
    while (is_space(*p)) {
        line += *p == '\n';
        ++p;
    }
    return p;
}

#if defined(__SSE2__) || defined(_M_X64)
// The bytes a record is sought in at once.
constexpr int record_window = 32;

// A real without sign in a window, from column r: n digits, a point if `point`, then k digits;
// false unless it ends at column `stop` and has the form the record scanner takes in one pass
// (fewer than eight digits before the point, sixteen at most after it), whose value it then
// gives as that scanner would.
inline bool window_real(const char* w, std::uint64_t not_digit, std::uint64_t points, int r,
                        int stop, double& value)
{
    const int n = std::countr_zero(not_digit >> r);
    const int at = r + n;
    const bool point = ((points >> at) & 1U) != 0;
    const int k = point ? std::countr_zero(not_digit >> (at + 1)) : 0;
    if (at + (point ? 1 : 0) + k != stop || n > 7 || k > 15 || n + k == 0 || n + k > 19) {
        return false;
    }
    const int k1 = std::min(k, 8);
    std::uint64_t m = digits_value(load8(w + r), n);
    m = m * powers_of_ten[k1] + digits_value(load8(w + at + 1), k1);
    m = m * powers_of_ten[k - k1] + digits_value(load8(w + at + 9), k - k1);
    value = m > (std::uint64_t{1} << 53)
                ? rounded_quotient(m, k)
                : static_cast<double>(m) / exact_powers[static_cast<std::size_t>(k)];
    return true;
}

// The common record at p in its plainest form, found from one look at the 32 bytes from p: one
// white space, a code of one to eight digits, one white space, two reals without sign each
// followed by one white space (the last not taken). The field ends come from the masks of the
// bytes that are not digits, so that where a record ends does not wait for the fields to be
// read one after the other. Null for anything else, and when fewer than 32 bytes are left
// before the end of the data: scan_record() takes it then, to the same result.
inline const char* scan_window_record(const char* p, const char* end, long& line, Record& record)
{
    if (end - p < record_window) {
        return nullptr;
    }
    std::uint64_t not_digit = std::uint64_t{1} << record_window; // a stop for the counts
    std::uint64_t points = 0;
    for (int i = 0; i < record_window; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
        not_digit |= std::uint64_t{~static_cast<unsigned>(_mm_movemask_epi8(digit)) & 0xFFFFU} << i;
        points |= std::uint64_t{static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))))}
                  << i;
    }
    // The separators: the first four bytes that are neither digits nor points, the first at p.
    std::uint64_t seps = not_digit & ~points;
    if ((seps & 1U) == 0) {
        return nullptr;
    }
    seps &= seps - 1;
    const int s1 = std::countr_zero(seps);
    seps &= seps - 1;
    const int s2 = std::countr_zero(seps);
    seps &= seps - 1;
    const int s3 = std::countr_zero(seps);
    if (s3 >= record_window || !is_space(p[0]) || !is_space(p[s1]) || !is_space(p[s2]) ||
        !is_space(p[s3])) {
        return nullptr;
    }
    const int c = s1 - 1;
    if (c < 1 || c > 8 || std::countr_zero(not_digit >> 1) != c ||
        !window_real(p, not_digit, points, s1 + 1, s2, record.dval1) ||
        !window_real(p, not_digit, points, s2 + 1, s3, record.dval2)) {
        return nullptr;
    }
    record.val = static_cast<std::int32_t>(digits_value(load8(p + 1), c));
    record.line = line + (p[0] == '\n' ? 1 : 0);
    line = record.line + (p[s1] == '\n' ? 1 : 0) + (p[s2] == '\n' ? 1 : 0);
    return p + s3;
}

#endif

// The common record at p: a code of at most nine plain digits, whose value always fits, and
// two plain reals, each field followed by white space or by the end of all the data. The byte
// after the data is a '\0', so the scans stop there without a bounds test. Returns the
// position after the record, or null for anything else, which is then left unread.
inline const char* scan_record(const char* p, const char* end, bool data_ended, long& line,
                               Record& record)
{
#if defined(__SSE2__) || defined(_M_X64)
    if (const char* const after = scan_window_record(p, end, line, record); after != nullptr) {
        return after;
    }
#endif
    long at = line;
    p = skip_space(p, at);
    record.line = at;

    bool negative = false;
    p = take_sign(p, negative);
    const char* const digits = p;
    std::int32_t code = 0;
    while (is_digit(*p) && p - digits < 9) {
        code = code * 10 + (*p - '0');
        ++p;
    }
    if (p == digits || !is_space(*p)) {
        return nullptr;
    }
    record.val = negative ? -code : code;

    // The code and the first real must be followed by white space, a second real coming after
    // them; its first byte is known to be one.
    at += *p == '\n' ? 1 : 0;
    p = scan_plain_real(skip_space(p + 1, at), record.dval1);
    if (p == nullptr || !is_space(*p)) {
        return nullptr;
    }
    at += *p == '\n' ? 1 : 0;
    p = scan_plain_real(skip_space(p + 1, at), record.dval2);
    if (p == nullptr || !(is_space(*p) || (p == end && data_ended))) {
        return nullptr;
    }
    line = at;
    return p;
}

} // namespace

const char* scan_common_record(const char* p, const char* end, bool data_ended, long& line,
                               Record& record)
{
    return scan_record(p, end, data_ended, line, record);
}

// The loop over the records in one function, so that the scanner's constants stay in registers
// from record to record.
std::size_t scan_common_records(const char*& p, const char* stop, const char* end, bool data_ended,
                                long& line, std::span<Record> records)
{
    // The position and the line in locals: the records' own lines could alias `line`.
    const char* at = p;
    long at_line = line;
    std::size_t count = 0;
    while (count < records.size() && at < stop) {
        const char* const after = scan_record(at, end, data_ended, at_line, records[count]);
        if (after == nullptr) {
            break;
        }
        at = after;
        ++count;
    }
    p = at;
    line = at_line;
    return count;
}

bool ContourReader::fast_record(Record& record)
{
    if (!scanner_) {
        return false;
    }
    const char* const data = buffer_.data();
    const char* const p = scan_common_record(data + pos_, data + end_, data_ended_, line_, record);
    if (p == nullptr) {
        return false;
    }
    pos_ = static_cast<std::size_t>(p - data);
    return true;
}

std::span<const Record> ContourReader::next_batch()
{
    const char* const data = buffer_.data();
    const char* p = data + pos_;
    std::size_t count = 0;
    if (scanner_ && end_ > record_view) {
        // A record is begun only with the scanner's view ahead of it.
        count = scan_common_records(p, data + end_ - record_view, data + end_, data_ended_, line_,
                                    batch_);
    }
    pos_ = static_cast<std::size_t>(p - data);
    if (count > 0) {
        return {batch_.data(), count};
    }
    // Where the record scanner stops, one record by the general path; its errors come only
    // now that every record before it has been handed out.
    if (!next(batch_[0])) {
        return {};
    }
    return {batch_.data(), 1};
}

bool ContourReader::next(Record& record, int header)
{
    // The record scanner skips the white space before the record itself. Where it gives up,
    // trying it again after seek_field() is worth it only if the buffer was too short for it.
    const bool in_view = end_ - pos_ > record_view;
    if (in_view && fast_record(record)) {
        return true;
    }
    if (!seek_field()) {
        return false;
    }
    record.line = field_line_;
    if (!in_view && end_ - pos_ > record_view && fast_record(record)) {
        return true;
    }
    record.val = code_value(take_field(), field_line_, header, path_);
    double* const reals[2] = {&record.dval1, &record.dval2};
    for (int which = 0; which < 2; ++which) {
        if (!seek_field()) {
            real_missing(record.line, header, record.val, which, path_);
        }
        *reals[which] = real_value(take_field(), field_line_, header, record.val, which, path_);
    }
    return true;
}

Header read_header(ContourReader& reader, double altitude_scale)
{
    static const char* const missing[3] = {"min_x and min_y", "max_x and max_y",
                                           "min_alt and max_alt"};
    Header header;
    Record record;
    double* const targets[3][2] = {{&header.min_x, &header.min_y},
                                   {&header.max_x, &header.max_y},
                                   {&header.min_alt, &header.max_alt}};
    for (int n = 1; n <= 3; ++n) {
        if (!reader.next(record, n)) {
            throw InputError(
                reader.path(), reader.line(),
                format("the data end before header record %d (%s)", n, missing[n - 1]));
        }
        const double scale = n == 3 ? altitude_scale : 1.0;
        *targets[n - 1][0] = record.dval1 * scale;
        *targets[n - 1][1] = record.dval2 * scale;
    }
    if (!fits_int32(header.max_alt)) {
        throw InputError(reader.path(), record.line,
                         "the highest altitude " + shortest(header.max_alt) +
                             " of header record 3 has no 32-bit integer part");
    }
    return header;
}

} // namespace isoline
