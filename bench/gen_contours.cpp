// isoline_gencvl: writes a big synthetic contour file for the benchmarks.
//
//   isoline_gencvl -o OUT.cvl [--rows N] [--cols N] [--pixel D] [--step N] [--seed N]
//                  [--x0 D] [--y0 D] [--spacing D | --target-mb D] [--duplicates D] [--tile N]
//                  [--threads N]
//
// Write the file into a build or temporary folder: it can be gigabytes long.
#include "contour_generator.h"
#include "tool_main.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace isoline {
namespace {

// Turns command-line flags into generator options, writes the contour file through a FileSink and
// prints what was written and how long it took. Control goes once through run: read the flags,
// derive the spacing if a size is asked for, generate, close, report. Bad flags and numbers leave
// run as std::invalid_argument, while a missing output path prints the usage text and returns 2.
// Clock readings around the sizing and the writing split the reported time in two.
constexpr const char* usage =
    "usage: isoline_gencvl -o OUT.cvl [--rows N] [--cols N] [--pixel D] [--step N] [--seed N]\n"
    "                      [--x0 D] [--y0 D] [--spacing D | --target-mb D] [--duplicates D]\n"
    "                      [--tile N] [--threads N]\n"
    "  rows, cols   raster the extent is meant for (default 10000 x 10000)\n"
    "  pixel        pixel size in map units (default 10)\n"
    "  step         contour step in altitude units (default 10)\n"
    "  x0, y0       western and southern limits (default 500000 4100000)\n"
    "  spacing      sampling lattice spacing in map units (default: one pixel)\n"
    "  target-mb    pick the spacing that gives about this many MB (10^6 bytes)\n"
    "  duplicates   share of vertices written twice in a row (default 0.03)\n"
    "  tile         lattice cells per tile side (default 512)\n"
    "  threads      tracing threads (default: up to 8); the file does not depend on it\n";

// Takes the whole text or throws. from_chars stops at the first character it cannot use, so the
// end test refuses "10x", and ec reports an empty text or a value out of range for T. A leading
// blank or plus sign is refused too, and so is "-1" for the unsigned seed.
template <typename T> T parse_number(std::string_view flag, std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        throw std::invalid_argument(std::string(flag) + ": not a number: " + std::string(text));
    }
    return value;
}

int run(int argc, char** argv)
{
    GeneratorOptions options;
    std::string out_path;
    double target_mb = 0.0;
    // The index moves by two for a flag with its value, once here and once where the value is
    // taken. A flag given twice keeps the later value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "-h" || flag == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        // Help is tested before this because it stands without a value. An unknown flag in last
        // place is therefore reported as a missing value.
        if (i + 1 >= argc) {
            throw std::invalid_argument(std::string(flag) + ": missing value");
        }
        // The value is taken as it stands, so a negative number such as "--x0 -500" is not
        // mistaken for a flag.
        const std::string_view value = argv[++i];
        if (flag == "-o" || flag == "--out") {
            out_path = value;
        } else if (flag == "--rows") {
            options.rows = parse_number<int>(flag, value);
        } else if (flag == "--cols") {
            options.cols = parse_number<int>(flag, value);
        } else if (flag == "--pixel") {
            options.pixel_size = parse_number<double>(flag, value);
        } else if (flag == "--step") {
            options.step = parse_number<int>(flag, value);
        } else if (flag == "--seed") {
            options.seed = parse_number<std::uint64_t>(flag, value);
        } else if (flag == "--x0") {
            options.x0 = parse_number<double>(flag, value);
        } else if (flag == "--y0") {
            options.y0 = parse_number<double>(flag, value);
        } else if (flag == "--spacing") {
            options.spacing = parse_number<double>(flag, value);
        } else if (flag == "--target-mb") {
            target_mb = parse_number<double>(flag, value);
        } else if (flag == "--duplicates") {
            options.duplicate_rate = parse_number<double>(flag, value);
        } else if (flag == "--threads") {
            options.threads = parse_number<int>(flag, value);
        } else if (flag == "--tile") {
            options.tile = parse_number<int>(flag, value);
        } else {
            throw std::invalid_argument("unknown option " + std::string(flag));
        }
    }
    if (out_path.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    // Zero, the initial value, means that no size was asked for. This waits until all flags are
    // read, because the sizing works from the filled options, and its result replaces a --spacing
    // value whichever flag came first.
    if (target_mb > 0.0) {
        options.spacing = spacing_for_size(options, target_mb);
    }
    const auto traced = std::chrono::steady_clock::now();
    // Made after the sizing, so that no sink exists yet for the output path if spacing_for_size
    // throws.
    FileSink sink(out_path);
    const GeneratorStats stats = generate_contours(options, sink);
    // Closed before the end time is read, so that the cost of closing counts as writing, and
    // before the report, so that an exception from it prevents the report.
    sink.close();
    const auto end = std::chrono::steady_clock::now();

    const double sizing = std::chrono::duration<double>(traced - start).count();
    const double writing = std::chrono::duration<double>(end - traced).count();
    const double mb = static_cast<double>(stats.bytes) / 1e6;
    std::printf("%s\n", out_path.c_str());
    std::printf("  extent      %d x %d pixels of %g, origin %.2f %.2f\n", options.rows,
                options.cols, options.pixel_size, options.x0, options.y0);
    // A spacing of zero or less is shown as one pixel: with pixel 10 and no spacing given, the
    // line ends in 10.000.
    std::printf("  lattice     %lld x %lld cells, spacing %.3f\n",
                static_cast<long long>(stats.lattice_rows),
                static_cast<long long>(stats.lattice_cols),
                options.spacing > 0.0 ? options.spacing : options.pixel_size);
    std::printf("  levels      %d .. %d step %d\n", stats.lowest_level, stats.highest_level,
                options.step);
    std::printf("  bytes       %llu (%.1f MB)\n", static_cast<unsigned long long>(stats.bytes), mb);
    std::printf("  records     %llu\n", static_cast<unsigned long long>(stats.records));
    std::printf("  polylines   %llu (%llu closed)\n",
                static_cast<unsigned long long>(stats.polylines),
                static_cast<unsigned long long>(stats.closed));
    std::printf("  vertices    %llu (code 0 records, %llu repeated)\n",
                static_cast<unsigned long long>(stats.vertices),
                static_cast<unsigned long long>(stats.duplicates));
    // A writing time of zero prints 0 MB/s instead of dividing by it; 250 MB in 0.5 s prints 500.
    std::printf("  time        %.3f s sizing + %.3f s writing (%.0f MB/s)\n", sizing, writing,
                writing > 0.0 ? mb / writing : 0.0);
    return 0;
}

} // namespace
} // namespace isoline

int main(int argc, char** argv)
{
    return isoline::tool_main("isoline_gencvl", isoline::run, argc, argv);
}
