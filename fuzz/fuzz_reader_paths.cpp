// Any bytes as a contour file, read two ways: the record loop's default reading (the record
// scanner in batches, over chunks whose size the input picks) and the general path alone, one
// byte at a time. Both must hand out the same records and end in the same error.
#include "fuzz_support.h"
#include "reader_outcome.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace isoline;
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
    return 0;
}
