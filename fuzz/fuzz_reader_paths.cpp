// Any bytes as a contour file, read two ways: the record loop's default reading (the record
// scanner in batches, over chunks whose size the input picks) and the general path alone, one
// byte at a time. Both must hand out the same records and end in the same error. Then the record
// scanner alone, tried at the start of every field of the text: each record it takes must hold
// what the general rules make of its three fields, bit for bit.
#include "fuzz_support.h"
#include "reader_outcome.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace isoline;

void check_scanner(std::string_view bytes)
{
    // The text as the reader hands it to the scanner: cut at a Ctrl-Z, CR bytes dropped, then a
    // '\0' and the bytes the scanner may load.
    std::string text(bytes.substr(0, bytes.find(ctrl_z)));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const std::size_t size = text.size();
    text.append(17, '\0');
    const char* const end = text.data() + size;
    long line = 1;
    for (const char* p = text.data(); p < end;) {
        long after_line = line;
        Record record;
        const char* const after = scan_common_record(p, end, true, after_line, record);
        if (after != nullptr) {
            // The record's three fields by the general rules.
            std::string_view fields[3];
            const char* q = p;
            long field_line = line;
            long lines[3] = {};
            for (int n = 0; n < 3; ++n) {
                while (is_space(*q)) {
                    field_line += *q == '\n' ? 1 : 0;
                    ++q;
                }
                const char* const start = q;
                while (q < after && !is_space(*q)) {
                    ++q;
                }
                fields[n] = {start, static_cast<std::size_t>(q - start)};
                lines[n] = field_line;
            }
            try {
                const std::int32_t code = code_value(fields[0], lines[0], 0, "f.cvl");
                const double x = real_value(fields[1], lines[1], 0, code, 0, "f.cvl");
                const double y = real_value(fields[2], lines[2], 0, code, 1, "f.cvl");
                if (q != after || code != record.val || record.line != lines[0] ||
                    after_line != field_line || std::memcmp(&x, &record.dval1, sizeof x) != 0 ||
                    std::memcmp(&y, &record.dval2, sizeof y) != 0) {
                    std::abort();
                }
            } catch (const InputError&) {
                std::abort(); // the scanner took what the general rules refuse
            }
        }
        // On to the next field.
        while (p < end && is_space(*p)) {
            line += *p == '\n' ? 1 : 0;
            ++p;
        }
        while (p < end && !is_space(*p)) {
            ++p;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace isoline::testing_support;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the chunk: tiny, a few hundred bytes (the scanner's view), just over
    // the longest field, or the default.
    static constexpr std::size_t chunks[] = {1, 7, 64, 300, 4097, ContourReader::default_chunk};
    const std::size_t chunk = size == 0 ? ContourReader::default_chunk : chunks[data[0] % 6];
    const std::size_t step = size < 2 ? SIZE_MAX : 1 + data[1] * 37u;
    const ReaderOutcome fast = read_outcome(bytes, ReadingWay::batches, chunk, step);
    const ReaderOutcome general = read_outcome(bytes, ReadingWay::general_byte_by_byte);
    if (!fast.same_as(general)) {
        std::abort();
    }
    check_scanner(bytes);
    return 0;
}
