// Google Benchmark runs of the two references on one generated contour file.
//
// The file is generated once into the temporary folder and removed at the end. Its size is
// ISOLINE_BENCH_MB megabytes (default 50) over a 5000 x 5000 raster of 10 m pixels.
#include "contour_generator.h"
#include "references.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace isoline {
namespace {

constexpr int raster_side = 5000;
constexpr double pixel = 10.0;

std::filesystem::path scratch(const char* name)
{
    return std::filesystem::temp_directory_path() / name;
}

// The generated contour file, written on first use.
const std::string& bench_input()
{
    static const std::string path = [] {
        GeneratorOptions options;
        options.rows = raster_side;
        options.cols = raster_side;
        options.pixel_size = pixel;
        const char* mb = std::getenv("ISOLINE_BENCH_MB");
        options.spacing = spacing_for_size(options, mb != nullptr ? std::atof(mb) : 50.0);
        std::string p = scratch("isoline_bench_input.cvl").string();
        FileSink sink(p);
        generate_contours(options, sink);
        sink.close();
        return p;
    }();
    return path;
}

std::int64_t input_bytes()
{
    return static_cast<std::int64_t>(std::filesystem::file_size(bench_input()));
}

void reference_fscanf_read(benchmark::State& state)
{
    const std::string& path = bench_input();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference_fscanf(path));
    }
    state.SetBytesProcessed(state.iterations() * input_bytes());
}
BENCHMARK(reference_fscanf_read)->Unit(benchmark::kMillisecond)->UseRealTime();

template <FloorResult (*Floor)(const std::string&, double, const std::string&)>
void floor_run(benchmark::State& state)
{
    const std::string& path = bench_input();
    const std::string raster = scratch("isoline_bench_floor.raw").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Floor(path, pixel, raster));
    }
    state.SetBytesProcessed(state.iterations() * input_bytes());
    std::filesystem::remove(raster);
}
BENCHMARK(floor_run<reference_io_floor>)
    ->Name("reference_io_floor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(floor_run<reference_two_grid_floor>)
    ->Name("reference_two_grid_floor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Whole-conversion benchmark: a function here that converts bench_input() with the core
// library, registered like the two above.

} // namespace
} // namespace isoline

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(isoline::scratch("isoline_bench_input.cvl"));
    return 0;
}
