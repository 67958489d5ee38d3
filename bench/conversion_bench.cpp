// isoline_bench_run: the whole conversion on a generated contour file, phase by phase, beside
// the two references measured in the same run.
//
//   isoline_bench_run [--mb 250] [--rows 10000] [--cols 10000] [--step 10] [--seed 1]
//                     [--runs 5] [--input FILE.cvl] [--dir SCRATCH]
//
// Every measurement runs in a process of its own, as a conversion does, so each starts with
// cold grids and its peak resident memory is its own. The conversion takes the real path: a
// working folder with images/bench/<file>.cvl, the answers on an in-memory standard input, the
// three output files written. Medians of all runs are printed as a table.
#include "contour_generator.h"
#include "conversion.h"
#include "dialogue.h"
#include "grid_setup.h"
#include "references.h"
#include "tool_main.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline {
namespace {

using Clock = std::chrono::steady_clock;
using Timings = std::map<std::string, double>; // phase name to seconds, plus "rss_mib"

struct Options {
    double mb = 250.0;
    int rows = 10000;
    int cols = 10000;
    int step = 10;
    std::uint64_t seed = 1;
    int runs = 5;
    std::string input;
    std::string dir;
};

// Runs this program again with `args` (a measurement mode, see child_main) in a fresh process,
// and returns the "name value" lines it printed, plus its peak resident memory.
Timings in_child(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        std::string self = "/proc/self/exe";
        argv.push_back(self.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a measured run failed");
    }
    Timings timings;
    std::istringstream lines(text);
    std::string name;
    double value = 0.0;
    while (lines >> name >> value) {
        timings[name] = value;
    }
    timings["rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return timings;
}

// One conversion with the program's own dialogue and phases, timed at the phase boundaries.
Timings convert(const std::filesystem::path& work, const std::string& name, double pix_size,
                long interval)
{
    std::filesystem::current_path(work);
    std::istringstream in("bench " + name + " run " + std::to_string(pix_size) + " " +
                          std::to_string(interval) + "\n");
    std::ostringstream out;
    std::ostringstream err;
    Console console(in, out, err);
    Timings timings;
    const auto start = Clock::now();
    auto last = start;
    std::string current = "dialogue";
    const auto hook = [&](const char* phase) {
        const auto now = Clock::now();
        timings[current] += std::chrono::duration<double>(now - last).count();
        last = now;
        current = phase;
    };
    RunState state;
    if (!run_opening(state, console)) {
        throw std::runtime_error("no contour file in " + work.string());
    }
    state.set_pixel_size(ask_pixel_size(console));
    run_treatment(state, console, hook);
    timings["total"] = std::chrono::duration<double>(Clock::now() - start).count();
    return timings;
}

double parse(const char* text) { return std::strtod(text, nullptr); }

void print(const Timings& timings)
{
    for (const auto& [name, value] : timings) {
        std::printf("%s %.9f\n", name.c_str(), value);
    }
}

// The measurement modes, each run in a process of its own by in_child.
int child_main(int argc, char** argv)
{
    const std::string mode = argv[1];
    if (mode == "--child-convert" && argc == 6) {
        print(convert(argv[2], argv[3], parse(argv[4]), static_cast<long>(parse(argv[5]))));
    } else if (mode == "--child-fscanf" && argc == 3) {
        print({{"total", reference_fscanf(argv[2]).seconds}});
    } else if (mode == "--child-floor" && argc == 5) {
        const FloorResult f = reference_floor(argv[2], parse(argv[3]), argv[4]);
        print({{"total", f.total_seconds()},
               {"read", f.read_seconds},
               {"allocate", f.allocate_seconds},
               {"fill", f.fill_seconds},
               {"write", f.write_seconds}});
    } else {
        throw std::invalid_argument("bad child arguments");
    }
    return 0;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--mb")
            o.mb = parse(value);
        else if (flag == "--rows")
            o.rows = static_cast<int>(parse(value));
        else if (flag == "--cols")
            o.cols = static_cast<int>(parse(value));
        else if (flag == "--step")
            o.step = static_cast<int>(parse(value));
        else if (flag == "--seed")
            o.seed = static_cast<std::uint64_t>(parse(value));
        else if (flag == "--runs")
            o.runs = static_cast<int>(parse(value));
        else if (flag == "--input")
            o.input = value;
        else if (flag == "--dir")
            o.dir = value;
        else
            throw std::invalid_argument("unknown flag " + flag);
    }
    return o;
}

int run(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]).rfind("--child-", 0) == 0) {
        return child_main(argc, argv);
    }
    const Options o = parse_options(argc, argv);
    const std::filesystem::path scratch =
        o.dir.empty()
            ? std::filesystem::temp_directory_path() / ("isoline_bench_" + std::to_string(getpid()))
            : std::filesystem::path(o.dir);
    const std::filesystem::path folder = scratch / "images" / "bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path cvl = folder / "big.cvl";

    GeneratorOptions g;
    g.rows = o.rows;
    g.cols = o.cols;
    g.step = o.step;
    g.seed = o.seed;
    GeneratorStats stats;
    if (o.input.empty()) {
        const auto start = Clock::now();
        g.spacing = spacing_for_size(g, o.mb);
        FileSink sink(cvl.string());
        stats = generate_contours(g, sink);
        sink.close();
        std::printf("generated %.1f MB, %llu vertices, %llu polylines in %.1f s\n",
                    static_cast<double>(stats.bytes) / 1e6,
                    static_cast<unsigned long long>(stats.vertices),
                    static_cast<unsigned long long>(stats.polylines),
                    std::chrono::duration<double>(Clock::now() - start).count());
    } else {
        std::filesystem::remove(cvl);
        std::filesystem::create_symlink(std::filesystem::absolute(o.input), cvl);
        stats.bytes = std::filesystem::file_size(cvl);
    }

    // Pixel size: the generator's, or one that gives the asked raster on a given file.
    double pix_size = g.pixel_size;
    {
        InputFile file = InputFile::open(cvl.string());
        ContourReader reader(file, cvl.string());
        const Header header = read_header(reader);
        if (!o.input.empty()) {
            pix_size = (header.max_x - header.min_x) / o.cols;
        }
        stats.lowest_level = static_cast<int>(header.min_alt);
        stats.highest_level = static_cast<int>(header.max_alt);
    }
    const long range = std::max(1, stats.highest_level - stats.lowest_level);
    const long many_levels = std::max(1L, (range + 252) / 253); // at most 254 levels
    const long few_levels = std::max(1L, range / 2);            // 3 levels

    std::vector<Timings> conversions, few, fscanf_runs, floors;
    const std::string pix = std::to_string(pix_size);
    // The order matters on a machine that gives transparent huge pages: a big allocation is
    // fast right after another process has freed its huge pages, and slow right after one that
    // only read a file. So the fscanf runs come first, and then every conversion and every
    // floor follows a run that freed its grids (all but the first, which the median absorbs).
    for (int r = 0; r < o.runs; ++r) {
        fscanf_runs.push_back(in_child({"--child-fscanf", cvl.string()}));
    }
    for (int r = 0; r < o.runs; ++r) {
        conversions.push_back(in_child(
            {"--child-convert", scratch.string(), "big", pix, std::to_string(many_levels)}));
        floors.push_back(
            in_child({"--child-floor", cvl.string(), pix, (scratch / "floor.raw").string()}));
        few.push_back(in_child(
            {"--child-convert", scratch.string(), "big", pix, std::to_string(few_levels)}));
        std::printf("run %d: conversion %.2f s, fscanf %.2f s, floor %.2f s\n", r + 1,
                    conversions.back()["total"], fscanf_runs[static_cast<std::size_t>(r)]["total"],
                    floors.back()["total"]);
    }
    const auto med = [](const std::vector<Timings>& runs, const std::string& key) {
        std::vector<double> values;
        for (const Timings& t : runs) {
            const auto it = t.find(key);
            values.push_back(it == t.end() ? 0.0 : it->second);
        }
        return median(values);
    };

    // Grid size of the run, for the rates and the memory bound.
    int nb_lig = 0, nb_col = 0;
    {
        InputFile file = InputFile::open(cvl.string());
        ContourReader reader(file, cvl.string());
        const GridGeometry geometry = size_grid(read_header(reader), pix_size, cvl.string());
        nb_lig = geometry.nb_lig;
        nb_col = geometry.nb_col;
    }
    const double cells = static_cast<double>(nb_lig) * nb_col;
    const double mb = static_cast<double>(stats.bytes) / 1e6;
    const double grids_mib = static_cast<double>(grid_bytes(nb_lig, nb_col)) / 1048576.0;

    std::printf("\nworkload: %.1f MB contour file, %d x %d raster, pixel %g, intervals %ld "
                "(%ld levels) and %ld (3 levels); medians of %d runs\n\n",
                mb, nb_lig, nb_col, pix_size, many_levels, range / many_levels + 1, few_levels,
                o.runs);
    std::printf("| phase | median s | rate |\n|---|---|---|\n");
    std::printf("| header, grid size, both grids allocated and filled | %.3f | |\n",
                med(conversions, "setup"));
    const double read = med(conversions, "read");
    std::printf("| read and draw | %.3f | %.0f MB/s", read, mb / read);
    if (stats.vertices > 0) {
        std::printf(", %.1f M vertices/s", static_cast<double>(stats.vertices) / read / 1e6);
    }
    std::printf(" |\n");
    std::printf("| distinct-value scan and dialogue | %.3f | |\n", med(conversions, "scan"));
    const double classify = med(conversions, "classify");
    std::printf("| classification, many levels | %.3f | %.0f M cells/s |\n", classify,
                cells / classify / 1e6);
    const double classify_few = med(few, "classify");
    std::printf("| classification, 3 levels | %.3f | %.0f M cells/s |\n", classify_few,
                cells / classify_few / 1e6);
    std::printf("| thinning | %.3f | %.0f M cells/s |\n", med(conversions, "thin"),
                cells / med(conversions, "thin") / 1e6);
    std::printf("| output | %.3f | |\n", med(conversions, "output"));
    const double total = med(conversions, "total");
    std::printf("| whole run | %.3f | |\n", total);
    const double fscanf_s = med(fscanf_runs, "total");
    std::printf("| reference: fscanf loop | %.3f | %.0f MB/s |\n", fscanf_s, mb / fscanf_s);
    const double floor_s = med(floors, "total");
    std::printf("| reference: floor | %.3f | read %.3f, allocate %.3f, fill %.3f, write %.3f |\n",
                floor_s, med(floors, "read"), med(floors, "allocate"), med(floors, "fill"),
                med(floors, "write"));
    const double rss = med(conversions, "rss_mib");
    std::printf("\n| target | measured |\n|---|---|\n");
    std::printf("| read and draw >= 10x faster than fscanf | %.1fx |\n", fscanf_s / read);
    std::printf("| whole run <= 1.5x the floor | %.2fx |\n", total / floor_s);
    std::printf("| classification 250 vs 3 levels within 10 %% | %+.1f %% |\n",
                (classify / classify_few - 1.0) * 100.0);
    std::printf("| peak RSS <= grids + 32 MiB | %.0f MiB, grids %.0f MiB (+%.0f MiB) |\n", rss,
                grids_mib, rss - grids_mib);

    if (o.dir.empty()) {
        std::filesystem::remove_all(scratch);
    }
    return 0;
}

} // namespace
} // namespace isoline

int main(int argc, char** argv)
{
    return isoline::tool_main("isoline_bench_run", isoline::run, argc, argv);
}
