// The fscanf reference: the record loop of the contour reader written with the C library.
#include "references.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace isoline {

FscanfResult reference_fscanf(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    FscanfResult result;
    int val = 0;
    double dval1 = 0.0;
    double dval2 = 0.0;
    while (std::feof(f) == 0) {
        // A read that converts nothing but is not at the end would never progress.
        if (std::fscanf(f, "%d%lf%lf", &val, &dval1, &dval2) == 0) {
            break;
        }
        ++result.records;
        result.sum += val + dval1 + dval2;
    }
    std::fclose(f);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

} // namespace isoline
