// isoline_scan: reads a contour file with the contour reader alone, from memory, and prints the
// time of each reading and their median: the cost of the parsing itself, without the disk, the
// grid or the drawing. Run under callgrind for an instruction count that the machine's load does
// not change.
//
//   isoline_scan FILE.cvl [--repeat N] [--general]
//
// --general reads every record by the general rules alone, the reference of the record scanner.
#include "read/contour_reader.h"
#include "references.h"
#include "tool_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

int run(int argc, char** argv)
{
    using namespace isoline;
    if (argc < 2) {
        throw std::invalid_argument("usage: isoline_scan FILE.cvl [--repeat N] [--general]");
    }
    int repeat = 1;
    auto paths = ContourReader::Paths::all;
    for (int at = 2; at < argc; ++at) {
        const std::string_view flag = argv[at];
        if (flag == "--repeat" && at + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++at]));
        } else if (flag == "--general") {
            paths = ContourReader::Paths::general_only;
        } else {
            throw std::invalid_argument("unknown option " + std::string(flag));
        }
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error(std::string("cannot open ") + argv[1]);
    }
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        throw std::runtime_error(std::string("cannot read ") + argv[1]);
    }
    std::vector<double> times;
    for (int n = 0; n < repeat; ++n) {
        const auto start = std::chrono::steady_clock::now();
        MemorySource source(text);
        ContourReader reader(source, argv[1], ContourReader::default_chunk, paths);
        Record record;
        for (int header = 1; header <= 3; ++header) {
            reader.next(record, header);
        }
        std::size_t records = 0;
        double sum = 0.0;
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            for (const Record& r : batch) {
                sum += r.dval1 + r.dval2 + r.val;
            }
            records += batch.size();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(seconds);
        std::printf("scan  %zu records  sum %.17g  %.3f s  %.0f MB/s\n", records, sum, seconds,
                    static_cast<double>(text.size()) / seconds / 1e6);
    }
    std::printf("scan  median of %d: %.3f s\n", repeat, median(times));
    return 0;
}

} // namespace

int main(int argc, char** argv) { return isoline::tool_main("isoline_scan", run, argc, argv); }
