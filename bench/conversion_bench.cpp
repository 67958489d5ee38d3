// isoline_bench_run: the whole conversion on a generated contour file, phase by phase, beside
// the references measured in the same run; its scaling with threads and with a memory budget.
//
//   isoline_bench_run [--mb 250] [--rows 10000] [--cols 10000] [--step 10] [--seed 1]
//                     [--runs 5] [--input FILE.cvl] [--pixel D] [--dir SCRATCH]
//                     [--threads 1,2,4,8,all] [--no-gdal]
//                     [--large MB] [--large-rows 20000] [--large-cols 20000]
//                     [--sweep] [--huge DIR] [--huge-side 50000] [--huge-budgets 2G,...|none]
//                     [--budgets-only] [--interval N]
//
// Every measurement runs in a process of its own, as a conversion does, so each starts with
// cold grids and its peak resident memory is its own. The conversion takes the real path: a
// working folder with images/bench/<file>.cvl, the answers on an in-memory standard input, the
// three output files written. Medians of all runs are printed as tables. Runs that must give the
// same bytes (any thread count, any memory budget) are compared file by file, console included;
// a difference, a failed run or a spill file left behind makes the exit status 1. --interval sets
// the interval of the runs (default: the one that gives nearly the most levels a run accepts);
// on a file traced every N units, N classes every line.
#include "app/dialogue.h"
#include "app/treatment.h"
#include "child_process.h"
#include "contour_generator.h"
#include "convert.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "line_export.h"
#include "references.h"
#include "settings.h"
#include "tool_main.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Timings = std::map<std::string, double>; // phase name to seconds, plus "wall", "rss_mib"
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr double mib = 1048576.0;
constexpr const char* threads_variable = "ISOLINE_THREADS";
constexpr const char* memory_variable = "ISOLINE_MEMORY";

struct Options {
    double mb = 250.0;
    int rows = 10000;
    int cols = 10000;
    int step = 10;
    std::uint64_t seed = 1;
    int runs = 5;
    std::string input;
    double pixel = 0.0; // 0: the generator's, or the one that gives --cols on --input
    std::string dir;
    std::vector<int> threads; // empty: 1, 2, 4, 8 and all cores
    bool gdal = true;
    double large_mb = 0.0;
    int large_rows = 20000;
    int large_cols = 20000;
    bool sweep = false;
    std::string huge_dir;
    int huge_side = 50000;
    std::vector<std::string> huge_budgets = {"2G"};
    bool budgets_only = false; // the budget sweep and the huge raster alone
    long interval = 0;         // 0: the one that gives nearly the most levels
};

// A contour file in its working folder, and the grid it is converted on.
struct Workload {
    fs::path work; // the runs' working folder; the file is images/bench/big.cvl below it
    double mb = 0.0;
    std::uint64_t vertices = 0;
    double pix_size = 0.0;
    int nb_lig = 0;
    int nb_col = 0;
    Header header;
    long many_levels = 1; // an interval that gives nearly the most levels a run accepts
    long many_count = 0;  // the levels it gives
    long few_levels = 1;  // an interval that gives 3 levels

    [[nodiscard]] fs::path folder() const { return work / "images" / "bench"; }
    [[nodiscard]] fs::path cvl() const { return folder() / "big.cvl"; }
    [[nodiscard]] double cells() const { return static_cast<double>(nb_lig) * nb_col; }
    [[nodiscard]] double raster_mib() const { return cells() / mib; }
    [[nodiscard]] double grid_mib() const
    {
        return static_cast<double>(grid_bytes(nb_lig, nb_col)) / mib;
    }
};

// Removes a folder of the run's own when it goes out of scope, on an error too.
class FolderGuard {
public:
    explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard()
    {
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

private:
    fs::path folder_;
};

// What must hold whatever the timings: the runs that must agree did, nothing was left behind.
struct Report {
    std::vector<std::string> failures;
    void fail(const std::string& what)
    {
        std::printf("FAILED: %s\n", what.c_str());
        failures.push_back(what);
    }
};

double parse(const char* text) { return std::strtod(text, nullptr); }

// The shortest text that reads back as the same double.
std::string shortest_text(double value)
{
    char digits[32];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end);
}

// Runs this program again with `args` (a measurement mode, see child_main) in a fresh process,
// and returns the "name value" lines it printed, its wall time and its peak resident memory.
Timings in_child(const std::vector<std::string>& args, const Env& env = {})
{
    ChildCommand command;
    command.argv.emplace_back("/proc/self/exe");
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = env;
    const ChildResult r = run_child(command);
    if (r.status != 0) {
        throw std::runtime_error("a measured run failed (" + args.front() + ", status " +
                                 std::to_string(r.status) + ")");
    }
    Timings timings;
    std::istringstream lines(r.out);
    std::string name;
    double value = 0.0;
    while (lines >> name >> value) {
        timings[name] = value;
    }
    timings["wall"] = r.seconds;
    const auto own = timings.find("own_rss_mib");
    timings["rss_mib"] = own != timings.end() && own->second > 0.0 ? own->second : r.max_rss_mib;
    return timings;
}

// CPU time of every thread of this process so far, in seconds.
double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One conversion with the program's own dialogue and phases, timed at the phase boundaries (wall
// time under the phase's name, CPU time of all threads under "cpu_" and the name); the run takes
// its settings from the environment. The console transcript goes to WORK/OUT.console, so that runs
// can be compared.
Timings convert(const fs::path& work, const std::string& name, const std::string& out_base,
                const std::string& pix_size, const std::string& interval)
{
    fs::current_path(work);
    std::istringstream in("bench " + name + " " + out_base + " " + pix_size + " " + interval +
                          "\n");
    std::ostringstream out;
    std::ostringstream err;
    Console console(in, out, err);
    Timings timings;
    const auto start = Clock::now();
    const double start_cpu = cpu_seconds();
    auto last = start;
    double last_cpu = start_cpu;
    std::string current = "dialogue";
    const auto hook = [&](const char* phase) {
        const auto now = Clock::now();
        const double now_cpu = cpu_seconds();
        timings[current] += std::chrono::duration<double>(now - last).count();
        timings["cpu_" + current] += now_cpu - last_cpu;
        last = now;
        last_cpu = now_cpu;
        current = phase;
    };
    RunState state;
    state.settings = settings_from_environment();
    if (!run_opening(state, console)) {
        throw std::runtime_error("no contour file in " + work.string());
    }
    state.set_pixel_size(ask_pixel_size(console));
    run_treatment(state, console, hook);
    timings["total"] = std::chrono::duration<double>(Clock::now() - start).count();
    timings["cpu_total"] = cpu_seconds() - start_cpu;
    std::ofstream transcript(work / (out_base + ".console"), std::ios::binary);
    transcript << out.str() << err.str();
    return timings;
}

// Reads a file in 1 MiB chunks and drops the bytes: a process that leaves no freed grid behind.
double read_only(const std::string& path)
{
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(std::size_t{1} << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident memory of this process since its exec, in MiB (VmHWM). The parent's
// ru_maxrss of a child counts the pages the child had between fork and exec, the parent's own,
// so a child reports its peak itself.
double own_peak_mib()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            double kib = 0.0;
            status >> kib;
            return kib / 1024.0;
        }
    }
    return 0.0;
}

void print(Timings timings)
{
    timings["own_rss_mib"] = own_peak_mib();
    for (const auto& [name, value] : timings) {
        std::printf("%s %.9f\n", name.c_str(), value);
    }
}

// The measurement modes, each run in a process of its own by in_child.
int child_main(int argc, char** argv)
{
    const std::string mode = argv[1];
    if (mode == "--child-convert" && argc == 7) {
        print(convert(argv[2], argv[3], argv[4], argv[5], argv[6]));
    } else if (mode == "--child-fscanf" && argc == 3) {
        print({{"total", reference_fscanf(argv[2]).seconds}});
    } else if (mode == "--child-read" && argc == 3) {
        print({{"total", read_only(argv[2])}});
    } else if (mode == "--child-floor" && argc == 6) {
        const std::string kind = argv[2];
        const FloorResult f = kind == "io"
                                  ? reference_io_floor(argv[3], parse(argv[4]), argv[5])
                                  : reference_two_grid_floor(argv[3], parse(argv[4]), argv[5]);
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

std::vector<int> parse_threads(const std::string& text)
{
    std::vector<int> counts;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        const int count = item == "all" ? usable_cores() : static_cast<int>(parse(item.c_str()));
        if (count < 1) {
            throw std::invalid_argument("bad thread count " + item);
        }
        counts.push_back(count);
    }
    return counts;
}

std::vector<std::string> parse_list(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--no-gdal") {
            o.gdal = false;
            continue;
        }
        if (flag == "--sweep") {
            o.sweep = true;
            continue;
        }
        if (flag == "--budgets-only") {
            o.budgets_only = true;
            continue;
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("flag " + flag + " needs a value");
        }
        const char* value = argv[++i];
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
            o.runs = std::max(1, static_cast<int>(parse(value)));
        else if (flag == "--interval")
            o.interval = std::max(1L, static_cast<long>(parse(value)));
        else if (flag == "--input")
            o.input = value;
        else if (flag == "--pixel")
            o.pixel = parse(value);
        else if (flag == "--dir")
            o.dir = value;
        else if (flag == "--threads")
            o.threads = parse_threads(value);
        else if (flag == "--large")
            o.large_mb = parse(value);
        else if (flag == "--large-rows")
            o.large_rows = static_cast<int>(parse(value));
        else if (flag == "--large-cols")
            o.large_cols = static_cast<int>(parse(value));
        else if (flag == "--huge")
            o.huge_dir = value;
        else if (flag == "--huge-side")
            o.huge_side = static_cast<int>(parse(value));
        else if (flag == "--huge-budgets")
            o.huge_budgets =
                std::string(value) == "none" ? std::vector<std::string>{} : parse_list(value);
        else
            throw std::invalid_argument("unknown flag " + flag);
    }
    if (o.threads.empty()) {
        const int all = usable_cores();
        for (const int count : {1, 2, 4, 8}) {
            if (count < all) {
                o.threads.push_back(count);
            }
        }
        o.threads.push_back(all);
    }
    return o;
}

double med(const std::vector<Timings>& runs, const std::string& key)
{
    std::vector<double> values;
    for (const Timings& t : runs) {
        const auto it = t.find(key);
        values.push_back(it == t.end() ? 0.0 : it->second);
    }
    return median(values);
}

std::string yes_no(bool met) { return met ? "met" : "not met"; }

bool same_file(const fs::path& a, const fs::path& b)
{
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa || !fb) {
        return false;
    }
    std::vector<char> ba(std::size_t{1} << 20);
    std::vector<char> bb(ba.size());
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const std::streamsize na = fa.gcount();
        if (na != fb.gcount() || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

constexpr const char* output_suffixes[] = {"_trdxf.raw", "_trdxf.txt", "_trdxf_tab.txt"};

// The first output of run `b` that differs from run `a`'s (files and console), or empty.
std::string differing_output(const Workload& w, const std::string& a, const std::string& b)
{
    for (const char* suffix : output_suffixes) {
        if (!same_file(w.folder() / (a + suffix), w.folder() / (b + suffix))) {
            return b + suffix;
        }
    }
    if (!same_file(w.work / (a + ".console"), w.work / (b + ".console"))) {
        return b + " console transcript";
    }
    return {};
}

void remove_outputs(const Workload& w, const std::string& base)
{
    for (const char* suffix : output_suffixes) {
        fs::remove(w.folder() / (base + suffix));
    }
    fs::remove(w.work / (base + ".console"));
}

// Compares run `b` with run `a`, records a difference, and removes b's outputs.
void check_same(const Workload& w, const std::string& a, const std::string& b,
                const std::string& what, Report& report)
{
    const std::string differs = differing_output(w, a, b);
    if (!differs.empty()) {
        report.fail(what + ": " + differs + " differs from run " + a);
    }
    remove_outputs(w, b);
}

std::vector<std::string> convert_args(const Workload& w, const std::string& out_base, long interval)
{
    return {"--child-convert", w.work.string(),           "big",
            out_base,          shortest_text(w.pix_size), std::to_string(interval)};
}

// A conversion in a fresh process, its outputs of an earlier run removed first: a raster
// truncated over the old one would make the run pay for the old pages' writeback.
Timings convert_run(const Workload& w, const std::string& out_base, long interval,
                    const Env& env = {})
{
    remove_outputs(w, out_base);
    return in_child(convert_args(w, out_base, interval), env);
}

// The interval of the runs, and the levels it gives.
void set_interval(Workload& w, long interval)
{
    const long range =
        std::max(1, static_cast<int>(w.header.max_alt) - static_cast<int>(w.header.min_alt));
    w.many_levels = interval;
    w.many_count = range / interval + 1;
}

// The workload's grid and intervals, from its file's header and the pixel size; `interval`, when
// given, is the runs' interval.
void size_workload(Workload& w, long interval)
{
    InputFile file = InputFile::open(w.cvl().string());
    w.header = read_contour_header(file, w.cvl().string());
    const GridGeometry geometry = size_grid(w.header, w.pix_size, w.cvl().string());
    w.nb_lig = geometry.nb_lig;
    w.nb_col = geometry.nb_col;
    const long range =
        std::max(1, static_cast<int>(w.header.max_alt) - static_cast<int>(w.header.min_alt));
    // At most 254 levels, unless told otherwise.
    set_interval(w, interval > 0 ? interval : std::max(1L, (range + 252) / 253));
    w.few_levels = std::max(1L, range / 2); // 3 levels
}

// Generates a contour file into WORK/images/bench/big.cvl, converted at `pixel` (0: the
// generator's pixel size).
Workload generate_workload(const fs::path& work, const Options& o, int rows, int cols, double mb,
                           double pixel)
{
    Workload w;
    w.work = work;
    fs::create_directories(w.folder());
    GeneratorOptions g;
    g.rows = rows;
    g.cols = cols;
    g.step = o.step;
    g.seed = o.seed;
    const auto start = Clock::now();
    g.spacing = spacing_for_size(g, mb);
    // A given --dir may hold the link of an earlier run's --input: the link goes, not its file.
    fs::remove(w.cvl());
    FileSink sink(w.cvl().string());
    const GeneratorStats stats = generate_contours(g, sink);
    sink.close();
    std::printf("generated %.1f MB, %llu vertices, %llu polylines in %.1f s\n",
                static_cast<double>(stats.bytes) / 1e6,
                static_cast<unsigned long long>(stats.vertices),
                static_cast<unsigned long long>(stats.polylines),
                std::chrono::duration<double>(Clock::now() - start).count());
    w.mb = static_cast<double>(stats.bytes) / 1e6;
    w.vertices = stats.vertices;
    w.pix_size = pixel > 0.0 ? pixel : g.pixel_size;
    size_workload(w, o.interval);
    // Lines are traced every --step: that interval classes them all, where it gives few enough
    // levels.
    if (o.interval == 0 && o.step > w.many_levels) {
        set_interval(w, o.step);
    }
    return w;
}

// A given contour file, linked into WORK/images/bench/big.cvl.
Workload linked_workload(const fs::path& work, const fs::path& input, double pixel, int cols,
                         long interval)
{
    Workload w;
    w.work = work;
    fs::create_directories(w.folder());
    fs::remove(w.cvl());
    fs::create_symlink(fs::absolute(input), w.cvl());
    w.mb = static_cast<double>(fs::file_size(w.cvl())) / 1e6;
    const ContourSummary summary = summarize_contours(w.cvl().string());
    w.vertices = summary.vertices;
    w.pix_size = pixel > 0.0 ? pixel : (summary.max_x - summary.min_x) / cols;
    size_workload(w, interval);
    return w;
}

void describe(const Workload& w)
{
    std::printf("\nworkload: %.1f MB contour file, %llu vertices, %d x %d raster, pixel %g\n", w.mb,
                static_cast<unsigned long long>(w.vertices), w.nb_lig, w.nb_col, w.pix_size);
}

std::string threads_label(int count)
{
    return count == usable_cores() ? "all (" + std::to_string(count) + ")" : std::to_string(count);
}

// The phase table and the references, as a conversion runs by default, with the environment
// this program was given. Returns the I/O floor's median.
double phase_table(const Workload& w, const Options& o)
{
    const fs::path floor_raster = w.work / "floor.raw";
    std::vector<Timings> conversions, few, cold, fscanf_runs, io_floors, two_grid_floors;
    const std::string pix = shortest_text(w.pix_size);
    // The order matters on a machine that gives transparent huge pages: a big allocation is
    // fast right after another process has freed its huge pages, and slow right after one that
    // only read a file. So the fscanf runs come first; every conversion and every floor then
    // follows a run that freed its grids (all but the first, which the median absorbs), except
    // the cold conversion, which follows a process that only read the contour file.
    for (int r = 0; r < o.runs; ++r) {
        fscanf_runs.push_back(in_child({"--child-fscanf", w.cvl().string()}));
    }
    for (int r = 0; r < o.runs; ++r) {
        conversions.push_back(convert_run(w, "run", w.many_levels));
        fs::remove(floor_raster);
        io_floors.push_back(
            in_child({"--child-floor", "io", w.cvl().string(), pix, floor_raster.string()}));
        fs::remove(floor_raster);
        two_grid_floors.push_back(
            in_child({"--child-floor", "two-grid", w.cvl().string(), pix, floor_raster.string()}));
        few.push_back(convert_run(w, "few", w.few_levels));
        in_child({"--child-read", w.cvl().string()});
        cold.push_back(convert_run(w, "cold", w.many_levels));
        std::printf("run %d: conversion %.2f s (cold %.2f s), fscanf %.2f s, I/O floor %.2f s, "
                    "two-grid floor %.2f s\n",
                    r + 1, conversions.back()["total"], cold.back()["total"],
                    fscanf_runs[static_cast<std::size_t>(r)]["total"], io_floors.back()["total"],
                    two_grid_floors.back()["total"]);
    }
    fs::remove(floor_raster);

    const char* threads = std::getenv(threads_variable);
    const char* memory = std::getenv(memory_variable);
    describe(w);
    std::printf("intervals %ld (%ld levels) and %ld (3 levels); %s %s, %s %s; medians of %d "
                "runs\n\n",
                w.many_levels, w.many_count, w.few_levels, threads_variable,
                threads != nullptr ? threads : "unset", memory_variable,
                memory != nullptr ? memory : "unset", o.runs);
    // Busy threads: the phase's CPU time over its wall time, medians; 1.0 is a serial phase.
    const auto busy = [](const std::vector<Timings>& runs, const std::string& phase) {
        const double wall = med(runs, phase);
        return wall > 0.0 ? med(runs, "cpu_" + phase) / wall : 0.0;
    };
    std::printf("| phase | median s | busy threads | rate |\n|---|---|---|---|\n");
    std::printf("| header, grid size, grid allocated | %.3f | %.1f | |\n",
                med(conversions, "setup"), busy(conversions, "setup"));
    const double read = med(conversions, "read");
    std::printf("| read and draw | %.3f | %.1f | %.0f MB/s", read, busy(conversions, "read"),
                w.mb / read);
    if (w.vertices > 0) {
        std::printf(", %.1f M vertices/s", static_cast<double>(w.vertices) / read / 1e6);
    }
    std::printf(" |\n");
    std::printf("| distinct-value scan and dialogue | %.3f | %.1f | |\n", med(conversions, "scan"),
                busy(conversions, "scan"));
    // In memory on several threads the classes and the thinning are made in the output phase,
    // overlapped with the writing: that phase is what they take then.
    const bool overlapped = settings_from_environment().threads > 1 && memory == nullptr;
    const char* const end_phase = overlapped ? "output" : "classify";
    const double classify = med(conversions, end_phase);
    const double classify_few = med(few, end_phase);
    if (overlapped) {
        std::printf("| classification and thinning | | | in the output phase, overlapped with the "
                    "writing |\n");
        std::printf("| output with classification (%ld levels) and thinning | %.3f | %.1f | |\n",
                    w.many_count, classify, busy(conversions, "output"));
        std::printf("| output with classification (3 levels) and thinning | %.3f | %.1f | |\n",
                    classify_few, busy(few, "output"));
    } else {
        std::printf("| classification, %ld levels | %.3f | %.1f | %.0f M cells/s |\n", w.many_count,
                    classify, busy(conversions, "classify"), w.cells() / classify / 1e6);
        std::printf("| classification, 3 levels | %.3f | %.1f | %.0f M cells/s |\n", classify_few,
                    busy(few, "classify"), w.cells() / classify_few / 1e6);
        const double thin = med(conversions, "thin");
        std::printf("| thinning | %.3f | %.1f | %.0f M cells/s |\n", thin,
                    busy(conversions, "thin"), w.cells() / thin / 1e6);
        std::printf("| output | %.3f | %.1f | |\n", med(conversions, "output"),
                    busy(conversions, "output"));
    }
    const double total = med(conversions, "total");
    std::printf("| whole run | %.3f | %.1f | |\n", total, busy(conversions, "total"));
    const double total_cold = med(cold, "total");
    std::printf("| whole run, cold (after a process that only read the file) | %.3f | %.1f | |\n",
                total_cold, busy(cold, "total"));
    const double fscanf_s = med(fscanf_runs, "total");
    std::printf("| reference: fscanf loop | %.3f | 1 | %.0f MB/s |\n", fscanf_s, w.mb / fscanf_s);
    const double io_floor = med(io_floors, "total");
    const double two_grid_floor = med(two_grid_floors, "total");
    const auto floor_row = [](const char* name, const std::vector<Timings>& runs) {
        std::printf("| reference: %s | %.3f | 1 | read %.3f, allocate %.3f, fill %.3f, write %.3f "
                    "|\n",
                    name, med(runs, "total"), med(runs, "read"), med(runs, "allocate"),
                    med(runs, "fill"), med(runs, "write"));
    };
    floor_row("I/O floor", io_floors);
    floor_row("two-grid floor", two_grid_floors);

    const double rss = med(conversions, "rss_mib");
    std::printf("\n| target | measured |\n|---|---|\n");
    std::printf("| read and draw >= 10x faster than fscanf | %.1fx |\n", fscanf_s / read);
    std::printf("| whole run vs the I/O floor | %.2fx |\n", total / io_floor);
    std::printf("| whole run vs the two-grid floor | %.2fx |\n", total / two_grid_floor);
    std::printf("| classification %ld vs 3 levels within 10 %%%s | %+.1f %% |\n", w.many_count,
                overlapped ? " (the output phases that hold them)" : "",
                (classify / classify_few - 1.0) * 100.0);
    // One thread: the raster and 32 MiB; more: 16 MiB more a thread.
    const int threads_used = settings_from_environment().threads;
    const double rss_bound = w.raster_mib() + 32.0 + (threads_used > 1 ? 16.0 * threads_used : 0.0);
    std::printf("| peak RSS <= raster + 32 MiB%s | %.0f MiB, raster %.0f MiB, bound %.0f MiB: %s "
                "|\n",
                threads_used > 1
                    ? (" + 16 MiB a thread (" + std::to_string(threads_used) + ")").c_str()
                    : "",
                rss, w.raster_mib(), rss_bound, yes_no(rss <= rss_bound).c_str());
    std::printf("| cold within 2x of warm | %.2fx: %s |\n", total_cold / total,
                yes_no(total_cold <= 2.0 * total).c_str());
    remove_outputs(w, "few");
    remove_outputs(w, "cold");
    remove_outputs(w, "run");
    return io_floor;
}

// The I/O floor alone, for a workload without the phase table.
double io_floor_median(const Workload& w, const Options& o)
{
    const fs::path raster = w.work / "floor.raw";
    std::vector<Timings> runs;
    for (int r = 0; r < o.runs; ++r) {
        fs::remove(raster);
        runs.push_back(in_child(
            {"--child-floor", "io", w.cvl().string(), shortest_text(w.pix_size), raster.string()}));
    }
    fs::remove(raster);
    const double floor = med(runs, "total");
    std::printf("I/O floor: %.3f s (read %.3f, allocate %.3f, fill %.3f, write %.3f)\n", floor,
                med(runs, "read"), med(runs, "allocate"), med(runs, "fill"), med(runs, "write"));
    return floor;
}

// Whole runs at each thread count, compared byte for byte with the first count's. Returns the
// median wall time of the all-cores process (or of the largest count).
double scaling_table(const Workload& w, const Options& o, double io_floor, Report& report)
{
    std::map<int, std::vector<Timings>> runs;
    const std::string reference = "t" + std::to_string(o.threads.front());
    // The first run of each count makes the reference and its comparison; then the order turns
    // round by one count a run, so that no count always follows the same one.
    const std::size_t n = o.threads.size();
    for (int r = 0; r < o.runs; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            const int count = o.threads[(k + static_cast<std::size_t>(r)) % n];
            const std::string base = "t" + std::to_string(count);
            runs[count].push_back(
                convert_run(w, base, w.many_levels, {{threads_variable, std::to_string(count)}}));
            if (base != reference) {
                check_same(w, reference, base, threads_variable + ("=" + std::to_string(count)),
                           report);
            }
        }
    }
    remove_outputs(w, reference);

    std::printf("\nthreads (%s), %d x %d raster, %.1f MB; medians of %d runs; the read rate is "
                "that of the read-and-draw phase\n\n",
                threads_variable, w.nb_lig, w.nb_col, w.mb, o.runs);
    std::printf("| threads | read and draw s | busy | MB/s | M vertices/s | whole run s | busy | "
                "speed-up vs %d | vs I/O floor | peak RSS MiB |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n",
                o.threads.front());
    const double base_total = med(runs[o.threads.front()], "total");
    for (const int count : o.threads) {
        const std::vector<Timings>& t = runs[count];
        const double read = med(t, "read");
        const double total = med(t, "total");
        std::printf("| %s | %.3f | %.1f | %.0f | %.1f | %.3f | %.1f | %.2fx | %.2fx | %.0f |\n",
                    threads_label(count).c_str(), read, med(t, "cpu_read") / read, w.mb / read,
                    static_cast<double>(w.vertices) / read / 1e6, total,
                    med(t, "cpu_total") / total, base_total / total, total / io_floor,
                    med(t, "rss_mib"));
    }
    const int most = *std::max_element(o.threads.begin(), o.threads.end());
    const double total = med(runs[most], "total");
    const double rss = med(runs[most], "rss_mib");
    const double rss_bound = w.raster_mib() + 32.0 + (most > 1 ? 16.0 * most : 0.0);
    std::printf("\n| target, %s=%d | measured |\n|---|---|\n", threads_variable, most);
    std::printf("| whole run <= 1.3x the I/O floor | %.2fx: %s |\n", total / io_floor,
                yes_no(total <= 1.3 * io_floor).c_str());
    if (o.threads.front() == 1 && most >= 8) {
        std::printf("| at least 4x faster than 1 thread | %.2fx: %s |\n", base_total / total,
                    yes_no(base_total >= 4.0 * total).c_str());
    }
    std::printf("| peak RSS <= raster + 32 MiB + 16 MiB a thread | %.0f MiB, bound %.0f MiB: %s "
                "|\n",
                rss, rss_bound, yes_no(rss <= rss_bound).c_str());
    return med(runs[most], "wall");
}

// The share of cells where two rasters of the same size agree, overall and among the cells
// that either classifies.
void print_agreement(const fs::path& ours, const fs::path& theirs, std::uint64_t cells)
{
    std::ifstream a(ours, std::ios::binary);
    std::ifstream b(theirs, std::ios::binary);
    if (!a || !b || fs::file_size(ours) != cells || fs::file_size(theirs) != cells) {
        std::printf(
            "the rasters cannot be compared (sizes %llu and %llu bytes)\n",
            static_cast<unsigned long long>(fs::exists(ours) ? fs::file_size(ours) : 0),
            static_cast<unsigned long long>(fs::exists(theirs) ? fs::file_size(theirs) : 0));
        return;
    }
    std::vector<char> ba(std::size_t{1} << 20);
    std::vector<char> bb(ba.size());
    std::uint64_t equal = 0, classed = 0, classed_equal = 0;
    while (a.read(ba.data(), static_cast<std::streamsize>(ba.size())) || a.gcount() > 0) {
        b.read(bb.data(), a.gcount());
        for (std::streamsize k = 0; k < a.gcount(); ++k) {
            const auto x = static_cast<unsigned char>(ba[static_cast<std::size_t>(k)]);
            const auto y = static_cast<unsigned char>(bb[static_cast<std::size_t>(k)]);
            equal += x == y ? 1 : 0;
            if (x != 255 || y != 255) {
                ++classed;
                classed_equal += x == y ? 1 : 0;
            }
        }
    }
    std::printf("| cells equal in both rasters | %.3f %% of all, %.1f %% of the %llu classified "
                "in either |\n",
                100.0 * static_cast<double>(equal) / static_cast<double>(cells),
                classed > 0
                    ? 100.0 * static_cast<double>(classed_equal) / static_cast<double>(classed)
                    : 100.0,
                static_cast<unsigned long long>(classed));
}

// gdal_rasterize burning the classes of the same lines on the same grid, from a GeoPackage made
// once, beside whole conversions with all cores, alternately, each in a fresh process.
void gdal_table(const Workload& w, const Options& o, Report& report)
{
    const std::optional<std::string> rasterize = find_program("gdal_rasterize");
    const std::optional<std::string> ogr2ogr = find_program("ogr2ogr");
    if (!o.gdal || !rasterize || !ogr2ogr) {
        std::printf("\ngdal_rasterize: %s\n",
                    o.gdal ? "gdal_rasterize or ogr2ogr not found, skipped" : "skipped");
        return;
    }
    const fs::path csv = w.work / "lines.csv";
    const fs::path gpkg = w.work / "lines.gpkg";
    const fs::path raster = w.work / "gdal.raw";
    auto start = Clock::now();
    const LineExport lines = export_classed_lines(w.cvl().string(), csv.string(), w.many_levels);
    const double export_s = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(gpkg);
    ChildCommand to_gpkg;
    to_gpkg.argv = {*ogr2ogr, "-f",       "GPKG", gpkg.string(), csv.string(),
                    "-nln",   "contours", "-nlt", "LINESTRING"};
    to_gpkg.quiet = true;
    const ChildResult made = run_child(to_gpkg);
    fs::remove(csv);
    fs::remove(csv.string() + "t");
    if (made.status != 0) {
        report.fail("ogr2ogr could not make the GeoPackage (status " + std::to_string(made.status) +
                    ")");
        return;
    }
    ChildCommand version;
    version.argv = {*rasterize, "--version"};
    std::string gdal_version = run_child(version).out;
    gdal_version.erase(gdal_version.find_last_not_of('\n') + 1);

    const double max_x = w.header.min_x + w.nb_col * w.pix_size;
    const double max_y = w.header.min_y + w.nb_lig * w.pix_size;
    ChildCommand burn;
    burn.argv = {*rasterize,
                 "-q",
                 "-ot",
                 "Byte",
                 "-a",
                 "class",
                 "-init",
                 "255",
                 "-te",
                 shortest_text(w.header.min_x),
                 shortest_text(w.header.min_y),
                 shortest_text(max_x),
                 shortest_text(max_y),
                 "-ts",
                 std::to_string(w.nb_col),
                 std::to_string(w.nb_lig),
                 "-of",
                 "ENVI",
                 "-l",
                 "contours",
                 gpkg.string(),
                 raster.string()};
    std::vector<double> gdal_s, gdal_rss;
    std::vector<Timings> ours, ours_one;
    const int all = usable_cores();
    for (int r = 0; r < o.runs; ++r) {
        for (const fs::path& p : fs::directory_iterator(w.work)) {
            if (p.filename().string().rfind("gdal.", 0) == 0) {
                fs::remove(p);
            }
        }
        const ChildResult g = run_child(burn);
        if (g.status != 0) {
            report.fail("gdal_rasterize failed (status " + std::to_string(g.status) + ")");
            return;
        }
        gdal_s.push_back(g.seconds);
        gdal_rss.push_back(g.max_rss_mib);
        ours.push_back(
            convert_run(w, "gdal_cmp", w.many_levels, {{threads_variable, std::to_string(all)}}));
        ours_one.push_back(convert_run(w, "gdal_one", w.many_levels, {{threads_variable, "1"}}));
        check_same(w, "gdal_cmp", "gdal_one", "the run on one thread beside gdal_rasterize",
                   report);
    }
    const double gdal_median = median(gdal_s);
    const double ours_median = med(ours, "wall");
    const double one_median = med(ours_one, "wall");
    std::printf("\n%s on the same lines: %llu lines (%llu with a level number), %llu points, "
                "written as CSV in %.1f s and made a GeoPackage by ogr2ogr in %.1f s; "
                "%s=%d; medians of %d runs, each a whole process\n\n",
                gdal_version.c_str(), static_cast<unsigned long long>(lines.lines),
                static_cast<unsigned long long>(lines.classed),
                static_cast<unsigned long long>(lines.vertices), export_s, made.seconds,
                threads_variable, all, o.runs);
    std::printf("| process | median s | peak RSS MiB |\n|---|---|---|\n");
    std::printf("| gdal_rasterize -ot Byte -a class -init 255 -te ... -ts %d %d -of ENVI | %.3f | "
                "%.0f |\n",
                w.nb_col, w.nb_lig, gdal_median, median(gdal_rss));
    std::printf("| isoline conversion, whole process, %d threads | %.3f | %.0f |\n", all,
                ours_median, med(ours, "rss_mib"));
    std::printf("| isoline conversion, whole process, 1 thread | %.3f | %.0f |\n", one_median,
                med(ours_one, "rss_mib"));
    std::printf("\n| target | measured |\n|---|---|\n");
    std::printf("| one thread: whole run <= 0.8x gdal_rasterize | %.2fx: %s |\n",
                one_median / gdal_median, yes_no(one_median <= 0.8 * gdal_median).c_str());
    std::printf("| all cores: whole run <= 0.3x gdal_rasterize | %.2fx: %s |\n",
                ours_median / gdal_median, yes_no(ours_median <= 0.3 * gdal_median).c_str());
    print_agreement(w.folder() / "gdal_cmp_trdxf.raw", raster,
                    static_cast<std::uint64_t>(w.nb_lig) * static_cast<std::uint64_t>(w.nb_col));
    remove_outputs(w, "gdal_cmp");
    for (const fs::path& p : fs::directory_iterator(w.work)) {
        if (p.filename().string().rfind("gdal.", 0) == 0) {
            fs::remove(p);
        }
    }
    fs::remove(gpkg);
}

// Whether the spill folder is empty after a run, as a run must leave it.
void check_spill_folder(const fs::path& spill, const std::string& what, Report& report)
{
    if (!fs::is_empty(spill)) {
        report.fail(what + " left files in its temporary folder");
        fs::remove_all(spill);
        fs::create_directories(spill);
    }
}

// Whole runs with the memory budget at the in-memory size of the grid and fractions of it,
// against the run without a budget; outputs compared byte for byte.
void budget_sweep(const Workload& w, const Options& o, Report& report)
{
    const fs::path spill = w.work / "spill";
    fs::create_directories(spill);
    const std::uint64_t in_memory = grid_bytes(w.nb_lig, w.nb_col);
    const std::vector<int> divisors = {0, 1, 2, 4, 8, 16}; // 0: no budget set
    std::map<int, std::vector<Timings>> runs;
    for (int r = 0; r < o.runs; ++r) {
        for (const int d : divisors) {
            const std::string base = "m" + std::to_string(d);
            Env env = {{"TMPDIR", spill.string()}};
            env.emplace_back(memory_variable, d == 0 ? std::nullopt
                                                     : std::optional(std::to_string(
                                                           in_memory / static_cast<unsigned>(d))));
            runs[d].push_back(convert_run(w, base, w.many_levels, env));
            const std::string what = d == 0
                                         ? "the run without a budget"
                                         : std::string(memory_variable) + "=" +
                                               std::to_string(in_memory / static_cast<unsigned>(d));
            check_spill_folder(spill, what, report);
            if (d != 0) {
                check_same(w, "m0", base, what, report);
            }
        }
    }
    remove_outputs(w, "m0");
    fs::remove_all(spill);

    const double base_total = med(runs[0], "total");
    std::printf("\nmemory budget (%s), %d x %d raster, grid %.1f MiB; %s as the environment "
                "gives it; medians of %d runs; outputs compared with the run without a budget\n\n",
                memory_variable, w.nb_lig, w.nb_col, static_cast<double>(in_memory) / mib,
                threads_variable, o.runs);
    std::printf("| budget | bytes | whole run s | busy threads | vs no budget | peak RSS MiB | "
                "RSS <= budget + 64 MiB |\n|---|---|---|---|---|---|---|\n");
    for (const int d : divisors) {
        const double total = med(runs[d], "total");
        const double busy = med(runs[d], "cpu_total") / total;
        const double rss = med(runs[d], "rss_mib");
        if (d == 0) {
            std::printf("| none | | %.3f | %.1f | 1.00x | %.0f | |\n", total, busy, rss);
            continue;
        }
        const std::uint64_t budget = in_memory / static_cast<unsigned>(d);
        std::printf("| grid / %d | %llu | %.3f | %.1f | %.2fx | %.0f | %s |\n", d,
                    static_cast<unsigned long long>(budget), total, busy, total / base_total, rss,
                    rss <= static_cast<double>(budget) / mib + 64.0 ? "yes" : "no");
    }
    const double eighth = med(runs[8], "total");
    std::printf("\n| target | measured |\n|---|---|\n");
    std::printf("| budget of 1/8 of the grid: whole run <= 2x the run without a budget | %.2fx: "
                "%s |\n",
                eighth / base_total, yes_no(eighth <= 2.0 * base_total).c_str());
    const double rss16 = med(runs[16], "rss_mib");
    const double bound16 = static_cast<double>(in_memory / 16) / mib + 64.0;
    std::printf("| budget of 1/16 of the grid: peak RSS <= budget + 64 MiB | %.0f MiB, bound "
                "%.0f MiB: %s |\n",
                rss16, bound16, yes_no(rss16 <= bound16).c_str());
}

// The peak resident memory a budget allows a run: the budget and 64 MiB.
double budget_bound_mib(const std::string& budget)
{
    const double number = parse(budget.c_str());
    const char unit = budget.empty() ? ' ' : budget.back();
    const double scale = unit == 'K'   ? 1.0 / 1024.0
                         : unit == 'M' ? 1.0
                         : unit == 'G' ? 1024.0
                         : unit == 'T' ? 1048576.0
                                       : 1.0 / mib;
    return number * scale + 64.0;
}

// The ratio to the run in memory that the targets set for a budget, or 0 for none.
double budget_target(const std::string& budget)
{
    return budget == "1G" ? 1.3 : budget == "256M" ? 1.5 : 0.0;
}

// A raster of side x side cells on the workload's extent: the I/O floor, the run without a
// budget (in memory) and a run with each of --huge-budgets (in bands), alternately, --runs
// times, in a folder of its own under `dir`; every run's outputs are removed before it (so that
// none pays for overwriting a raster), the disk synced, and the outputs compared with the run in
// memory.
void huge_raster(const Workload& base, const Options& o, Report& report)
{
    const fs::path work =
        fs::absolute(o.huge_dir) / ("isoline_bench_huge_" + std::to_string(getpid()));
    const FolderGuard guard(work);
    Workload w;
    w.work = work;
    w.mb = base.mb;
    w.vertices = base.vertices;
    w.pix_size = (base.header.max_x - base.header.min_x) / o.huge_side;
    fs::create_directories(w.folder());
    fs::create_symlink(fs::absolute(base.cvl()), w.cvl());
    size_workload(w, o.interval);
    const double raster_bytes = w.cells();
    // Two rasters (to compare them, or the floor's beside the conversion's) and room for spill
    // files of several times the contour file.
    const double needed =
        2.0 * raster_bytes + (o.huge_budgets.empty() ? 0.0 : 4.0 * base.mb * 1e6) + 1024.0 * mib;
    const double available = static_cast<double>(fs::space(o.huge_dir).available);
    if (available < needed) {
        throw std::runtime_error(o.huge_dir + " has " + std::to_string(available / 1e9) +
                                 " GB free; the huge raster needs about " +
                                 std::to_string(needed / 1e9) + " GB");
    }
    const fs::path spill = work / "spill";
    fs::create_directories(spill);
    const fs::path floor_raster = work / "floor.raw";
    std::printf("\nhuge raster: %d x %d (pixel %g on the same file), %.2f GB of raster; %s as "
                "the environment gives it; %d runs\n",
                w.nb_lig, w.nb_col, w.pix_size, raster_bytes / 1e9, threads_variable, o.runs);
    std::vector<Timings> floors;
    std::vector<Timings> whole;
    std::map<std::string, std::vector<Timings>> banded;
    // Each run starts with the writes of the runs before it on the disk (sync, not timed), so
    // that none is slowed by another's dirty pages; the budgets take turns to come first.
    const auto measured = [](const std::vector<std::string>& args, const Env& env) {
        ::sync();
        return in_child(args, env);
    };
    for (int r = 0; r < o.runs; ++r) {
        fs::remove(floor_raster);
        floors.push_back(measured({"--child-floor", "io", w.cvl().string(),
                                   shortest_text(w.pix_size), floor_raster.string()},
                                  {}));
        fs::remove(floor_raster);
        remove_outputs(w, "whole");
        whole.push_back(measured(convert_args(w, "whole", w.many_levels),
                                 {{memory_variable, std::nullopt}, {"TMPDIR", spill.string()}}));
        check_spill_folder(spill, "the huge raster without a budget", report);
        std::printf("run %d: I/O floor %.2f s, in memory %.2f s", r + 1, floors.back()["total"],
                    whole.back()["total"]);
        const std::size_t count = o.huge_budgets.size();
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t b = (n + static_cast<std::size_t>(r)) % count;
            const std::string& budget = o.huge_budgets[b];
            const std::string out = "budget" + std::to_string(b);
            const std::string what = "the huge raster with a budget of " + budget;
            remove_outputs(w, out);
            banded[budget].push_back(
                measured(convert_args(w, out, w.many_levels),
                         {{memory_variable, budget}, {"TMPDIR", spill.string()}}));
            check_spill_folder(spill, what, report);
            check_same(w, "whole", out, what, report);
            remove_outputs(w, out);
            std::printf(", %s %.2f s", budget.c_str(), banded[budget].back()["total"]);
        }
        std::printf("\n");
    }
    remove_outputs(w, "whole");

    const double floor = med(floors, "total");
    const double in_memory = med(whole, "total");
    const auto busy = [](const std::vector<Timings>& runs) {
        const double wall = med(runs, "total");
        return wall > 0.0 ? med(runs, "cpu_total") / wall : 0.0;
    };
    std::printf("\n| run | whole run s | busy threads | vs in memory | vs I/O floor | peak RSS MiB "
                "| RSS <= budget + 64 MiB |\n|---|---|---|---|---|---|---|\n");
    std::printf("| I/O floor | %.3f | 1.0 | | 1.00x | %.0f | |\n", floor, med(floors, "rss_mib"));
    std::printf("| no budget (in memory) | %.3f | %.1f | 1.00x | %.2fx | %.0f | |\n", in_memory,
                busy(whole), in_memory / floor, med(whole, "rss_mib"));
    for (const std::string& budget : o.huge_budgets) {
        const std::vector<Timings>& runs = banded[budget];
        const double total = med(runs, "total");
        const double rss = med(runs, "rss_mib");
        std::printf("| %s=%s | %.3f | %.1f | %.2fx | %.2fx | %.0f | %s |\n", memory_variable,
                    budget.c_str(), total, busy(runs), total / in_memory, total / floor, rss,
                    rss <= budget_bound_mib(budget) ? "yes" : "no");
    }
    std::printf("\n| target | measured |\n|---|---|\n");
    std::printf("| in memory at most 1.3x the I/O floor | %.2fx: %s |\n", in_memory / floor,
                yes_no(in_memory <= 1.3 * floor).c_str());
    const int threads_used = settings_from_environment().threads;
    const double rss_bound =
        raster_bytes / mib + 32.0 + (threads_used > 1 ? 16.0 * threads_used : 0.0);
    std::printf("| in memory: peak RSS <= raster + 32 MiB + 16 MiB a thread | %.0f MiB, bound %.0f "
                "MiB: %s |\n",
                med(whole, "rss_mib"), rss_bound,
                yes_no(med(whole, "rss_mib") <= rss_bound).c_str());
    for (const std::string& budget : o.huge_budgets) {
        const std::vector<Timings>& runs = banded[budget];
        const double total = med(runs, "total");
        const double rss = med(runs, "rss_mib");
        if (const double target = budget_target(budget); target > 0.0) {
            std::printf("| %s=%s: at most %.1fx the run in memory | %.2fx: %s |\n", memory_variable,
                        budget.c_str(), target, total / in_memory,
                        yes_no(total <= target * in_memory).c_str());
        }
        std::printf("| %s=%s: peak RSS <= budget + 64 MiB | %.0f MiB, bound %.0f MiB: %s |\n",
                    memory_variable, budget.c_str(), rss, budget_bound_mib(budget),
                    yes_no(rss <= budget_bound_mib(budget)).c_str());
    }
}

int run(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]).rfind("--child-", 0) == 0) {
        return child_main(argc, argv);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options o = parse_options(argc, argv);
    const fs::path scratch =
        o.dir.empty() ? fs::temp_directory_path() / ("isoline_bench_" + std::to_string(getpid()))
                      : fs::absolute(o.dir);
    // A scratch folder of the run's own is removed at the end, a given one is kept.
    const FolderGuard scratch_guard(o.dir.empty() ? scratch : fs::path());
    Report report;
    {
        const Workload w = o.input.empty()
                               ? generate_workload(scratch, o, o.rows, o.cols, o.mb, o.pixel)
                               : linked_workload(scratch, o.input, o.pixel, o.cols, o.interval);
        if (!o.budgets_only) {
            const double io_floor = phase_table(w, o);
            scaling_table(w, o, io_floor, report);
            gdal_table(w, o, report);
        }
        if (o.sweep) {
            budget_sweep(w, o, report);
        }
        if (!o.huge_dir.empty()) {
            huge_raster(w, o, report);
        }
    }
    if (o.large_mb > 0.0) {
        std::printf("\nlarge workload\n");
        const Workload large =
            generate_workload(scratch / "large", o, o.large_rows, o.large_cols, o.large_mb, 0.0);
        describe(large);
        const double io_floor = io_floor_median(large, o);
        scaling_table(large, o, io_floor, report);
        gdal_table(large, o, report);
        fs::remove_all(scratch / "large");
    }
    if (!report.failures.empty()) {
        std::printf("\n%zu check(s) failed\n", report.failures.size());
        return 1;
    }
    return 0;
}

} // namespace
} // namespace isoline

int main(int argc, char** argv)
{
    return isoline::tool_main("isoline_bench_run", isoline::run, argc, argv);
}
