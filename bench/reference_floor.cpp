// The floor of a conversion: the file's bytes read once, the two grids allocated and filled
// as a run fills them, and the raster file written row by row. Nothing is parsed but the three
// header records, which size the grids.
#include "references.h"

#include "NRUTIL.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace isoline {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path, const char* mode)
{
    File f(std::fopen(path.c_str(), mode));
    if (!f) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    return f;
}

constexpr std::size_t chunk_size = std::size_t{1} << 20;
constexpr double empty_value = -99999.0;
constexpr unsigned char background = 255;
constexpr int margin = 10;

} // namespace

FloorResult reference_floor(const std::string& path, double pix_size,
                            const std::string& raster_path)
{
    FloorResult result;
    std::vector<char> chunk(chunk_size + 1);

    // The first chunk holds the header; its three records size the grids.
    auto start = Clock::now();
    const File in = open_file(path, "rb");
    std::size_t got = std::fread(chunk.data(), 1, chunk_size, in.get());
    result.bytes_read = got;
    chunk[got] = '\0';
    int val = 0;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0, min_alt = 0.0, max_alt = 0.0;
    if (std::sscanf(chunk.data(), "%d%lf%lf%d%lf%lf%d%lf%lf", &val, &min_x, &min_y, &val, &max_x,
                    &max_y, &val, &min_alt, &max_alt) != 9) {
        throw std::runtime_error(path + ": no header of three records");
    }
    result.read_seconds = seconds_since(start);
    // The reader's rounding: the integer part of (quotient + 0.5), one half rounding up.
    result.nb_col = static_cast<int>(std::trunc((max_x - min_x) / pix_size + 0.5));
    result.nb_lig = static_cast<int>(std::trunc((max_y - min_y) / pix_size + 0.5));
    const int nb_lig = result.nb_lig;
    const int nb_col = result.nb_col;
    if (nb_lig < 1 || nb_col < 1) {
        throw std::runtime_error(path + ": the header gives an empty grid");
    }

    start = Clock::now();
    double** dtab = dmatrice(nb_col + margin, nb_lig + margin);
    unsigned char** tab = ucmatrice(nb_col, nb_lig);
    result.allocate_seconds = seconds_since(start);
    if (dtab == nullptr || tab == nullptr) {
        if (dtab != nullptr) {
            frdmatrice(dtab, nb_lig + margin);
        }
        if (tab != nullptr) {
            frucmatrice(tab, nb_lig);
        }
        throw std::runtime_error("the grids do not fit in memory");
    }

    start = Clock::now();
    for (int i = 0; i <= nb_lig; ++i) {
        std::fill_n(dtab[i], nb_col + 1, empty_value);
    }
    for (int i = 0; i < nb_lig; ++i) {
        std::fill_n(tab[i], nb_col, background);
    }
    result.fill_seconds = seconds_since(start);

    start = Clock::now();
    while ((got = std::fread(chunk.data(), 1, chunk_size, in.get())) > 0) {
        result.bytes_read += got;
    }
    result.read_seconds += seconds_since(start);

    start = Clock::now();
    bool written = true;
    {
        File out = open_file(raster_path, "wb");
        const auto row = static_cast<std::size_t>(nb_col);
        for (int i = 0; i < nb_lig && written; ++i) {
            written = std::fwrite(tab[i], 1, row, out.get()) == row;
        }
        written = std::fclose(out.release()) == 0 && written;
    }
    result.write_seconds = seconds_since(start);

    start = Clock::now();
    frdmatrice(dtab, nb_lig + margin);
    frucmatrice(tab, nb_lig);
    result.release_seconds = seconds_since(start);
    if (!written) {
        throw std::runtime_error("cannot write " + raster_path);
    }
    return result;
}

} // namespace isoline
