// A whole conversion in memory: the first line of the input holds the answers (pixel size and
// interval), the rest is the contour file. Outputs go to the null device.
#include "app/dialogue.h"
#include "app/treatment.h"
#include "convert.h"
#include "fuzz_support.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace isoline;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) {
        return 0;
    }
    const std::string_view contour = bytes.substr(line_end + 1);
    std::istringstream in{std::string(bytes.substr(0, line_end))};
    std::ostringstream out;
    std::ostringstream err;
    Console console(in, out, err);
    fuzz::expect_clean([&] {
        RunState state;
        state.nomim1 = "fuzz.cvl";
        // Two threads take the parallel paths; more would only share the coverage counters,
        // cache line by cache line, and slow each run down many times over.
        state.settings.threads = 2;
        state.set_pixel_size(ask_pixel_size(console));
        {
            // Keep the grids small: the fuzzer's memory is limited, the machine's is not, and
            // under its instrumentation a grid of a few million cells takes seconds.
            MemorySource probe(contour);
            const GridGeometry g =
                size_grid(read_contour_header(probe, state.nomim1), state.pix_size, state.nomim1);
            if (grid_bytes(g.nb_lig, g.nb_col) > (std::uint64_t{1} << 20)) {
                return;
            }
        }
        state.f2 = OutputFile("/dev/null", OutputFile::Mode::binary);
        state.f2d = OutputFile("/dev/null", OutputFile::Mode::text);
        state.f3d = OutputFile("/dev/null", OutputFile::Mode::text);
        MemorySource source(contour);
        run_treatment(state, source, console);
    });
    return 0;
}
