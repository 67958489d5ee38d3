// isoline_ref_fscanf: times the fscanf reference on a contour file.
//
//   isoline_ref_fscanf FILE.cvl [--repeat N]
#include "references.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Times the fscanf reference on one contour file, once or as often as --repeat asks, printing each
// run and then the median. A wrong command line returns 2, and a std::exception is printed and
// returns 1.
int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--repeat")) {
        std::fputs("usage: isoline_ref_fscanf FILE.cvl [--repeat N]\n", stderr);
        return 2;
    }
    // atoi gives 0 for text without a number; max raises that and negative counts to 1, so there
    // is a time to take the median of.
    const int repeat = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
    try {
        std::vector<double> times;
        for (int i = 0; i < repeat; ++i) {
            const isoline::FscanfResult r = isoline::reference_fscanf(argv[1]);
            times.push_back(r.seconds);
            std::printf("fscanf  %llu records  sum %.6e  %.3f s\n",
                        static_cast<unsigned long long>(r.records), r.sum, r.seconds);
        }
        std::printf("fscanf  median of %d: %.3f s\n", repeat, isoline::median(times));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "isoline_ref_fscanf: %s\n", e.what());
        return 1;
    }
    return 0;
}
