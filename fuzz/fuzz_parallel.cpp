// Any bytes as a contour file, drawn on one thread and on several, with thread counts, block
// sizes and header chunks that the input picks: the grid, the codes, the lowest altitude and the
// error must be the same.
#include "draw_outcome.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace isoline::testing_support;
    if (size < 3) {
        return 0;
    }
    const int threads = 2 + data[0] % 4;
    const std::size_t block = std::size_t{1} << (2 + data[1] % 11);
    const std::size_t chunk = 1 + data[2] * 3u;
    const bool positional = (data[0] & 0x80) == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
    DrawOutcome one = draw_outcome(bytes, 1, 0, chunk, SIZE_MAX);
    DrawOutcome many = draw_outcome(bytes, threads, block, chunk, SIZE_MAX, 1.0, positional);
    if (one.error) {
        // What was drawn before an error is never written out.
        one.cells.clear();
        many.cells.clear();
        many.planes = one.planes;
    }
    if (!many.same_as(one)) {
        std::abort();
    }
    return 0;
}
