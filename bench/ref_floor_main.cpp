// isoline_ref_floor: times the floors of a conversion on a contour file, the I/O floor (one
// byte a cell) and the two-grid floor (a grid of doubles beside the raster), in that order.
//
//   isoline_ref_floor FILE.cvl [--pixel D] [--raster OUT.raw] [--repeat N]
//
// Without --raster the raster goes to a file in the temporary folder, removed at the end.
#include "references.h"
#include "tool_main.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace isoline {
namespace {

int run(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0) {
        std::fputs("usage: isoline_ref_floor FILE.cvl [--pixel D] [--raster OUT.raw] "
                   "[--repeat N]\n",
                   stderr);
        return 2;
    }
    double pix_size = 10.0;
    int repeat = 1;
    std::string raster;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string_view value = argv[i + 1];
        if (flag == "--raster") {
            raster = value;
            continue;
        }
        const char* end = value.data() + value.size();
        const auto parsed = flag == "--pixel" ? std::from_chars(value.data(), end, pix_size)
                            : flag == "--repeat"
                                ? std::from_chars(value.data(), end, repeat)
                                : std::from_chars_result{value.data(), std::errc::invalid_argument};
        if (parsed.ec != std::errc{} || parsed.ptr != end) {
            throw std::invalid_argument("bad option " + std::string(flag) + " " +
                                        std::string(value));
        }
    }
    const bool scratch = raster.empty();
    if (scratch) {
        raster = (std::filesystem::temp_directory_path() / "isoline_ref_floor.raw").string();
    }
    struct Floor {
        const char* name;
        FloorResult (*run)(const std::string&, double, const std::string&);
        std::vector<double> totals;
    };
    Floor floors[] = {{"I/O floor", reference_io_floor, {}},
                      {"two-grid floor", reference_two_grid_floor, {}}};
    for (int i = 0; i < std::max(1, repeat); ++i) {
        for (Floor& floor : floors) {
            const FloorResult r = floor.run(argv[1], pix_size, raster);
            floor.totals.push_back(r.total_seconds());
            std::printf("%s  %d x %d  read %.3f (%llu bytes)  allocate %.3f  fill %.3f  "
                        "write %.3f  = %.3f s  (release %.3f)\n",
                        floor.name, r.nb_lig, r.nb_col, r.read_seconds,
                        static_cast<unsigned long long>(r.bytes_read), r.allocate_seconds,
                        r.fill_seconds, r.write_seconds, r.total_seconds(), r.release_seconds);
        }
    }
    for (const Floor& floor : floors) {
        std::printf("%s  median of %zu: %.3f s\n", floor.name, floor.totals.size(),
                    median(floor.totals));
    }
    if (scratch) {
        std::filesystem::remove(raster);
    }
    return 0;
}

} // namespace
} // namespace isoline

int main(int argc, char** argv)
{
    return isoline::tool_main("isoline_ref_floor", isoline::run, argc, argv);
}
