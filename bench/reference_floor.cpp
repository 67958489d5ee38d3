// The floors of a conversion: what no conversion can avoid, timed on a contour file. Both read
// the file's bytes once in 1 MiB chunks and write the raster file once in 1 MiB writes; they
// differ in the grids in between. Nothing is parsed but the three header records, which size the
// grids.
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
#include <vector>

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

// The contour file being read: its first chunk gives the header and the grid size, the rest is
// read to the end and dropped.
class FloorInput {
public:
    FloorInput(const std::string& path, double pix_size, FloorResult& result)
        : path_(path), in_(open_file(path, "rb")), chunk_(chunk_size + 1)
    {
        const auto start = Clock::now();
        const std::size_t got = std::fread(chunk_.data(), 1, chunk_size, in_.get());
        result.bytes_read = got;
        chunk_[got] = '\0';
        int val = 0;
        double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0, min_alt = 0.0, max_alt = 0.0;
        if (std::sscanf(chunk_.data(), "%d%lf%lf%d%lf%lf%d%lf%lf", &val, &min_x, &min_y, &val,
                        &max_x, &max_y, &val, &min_alt, &max_alt) != 9) {
            throw std::runtime_error(path + ": no header of three records");
        }
        result.read_seconds = seconds_since(start);
        // The reader's rounding: the integer part of (quotient + 0.5), one half rounding up.
        result.nb_col = static_cast<int>(std::trunc((max_x - min_x) / pix_size + 0.5));
        result.nb_lig = static_cast<int>(std::trunc((max_y - min_y) / pix_size + 0.5));
        if (result.nb_lig < 1 || result.nb_col < 1) {
            throw std::runtime_error(path + ": the header gives an empty grid");
        }
    }

    void read_rest(FloorResult& result)
    {
        const auto start = Clock::now();
        for (std::size_t got; (got = std::fread(chunk_.data(), 1, chunk_size, in_.get())) > 0;) {
            result.bytes_read += got;
        }
        result.read_seconds += seconds_since(start);
    }

private:
    std::string path_;
    File in_;
    std::vector<char> chunk_;
};

// The raster file, closed: its rows gathered into 1 MiB and written a MiB at a time, with no
// buffer of the stream's in between, so that the floor writes as fast as the machine allows.
void write_raster(const std::string& raster_path, unsigned char** tab, FloorResult& result)
{
    const auto start = Clock::now();
    bool written = true;
    {
        File out = open_file(raster_path, "wb");
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
        std::vector<unsigned char> chunk(chunk_size);
        std::size_t filled = 0;
        const auto flush = [&] {
            written = written && std::fwrite(chunk.data(), 1, filled, out.get()) == filled;
            filled = 0;
        };
        const auto row = static_cast<std::size_t>(result.nb_col);
        for (int i = 0; i < result.nb_lig && written; ++i) {
            for (std::size_t done = 0; done < row;) {
                const std::size_t n = std::min(row - done, chunk_size - filled);
                std::memcpy(chunk.data() + filled, tab[i] + done, n);
                filled += n;
                done += n;
                if (filled == chunk_size) {
                    flush();
                }
            }
        }
        flush();
        written = std::fclose(out.release()) == 0 && written;
    }
    result.write_seconds = seconds_since(start);
    if (!written) {
        throw std::runtime_error("cannot write " + raster_path);
    }
}

// An owner of a storage module matrix, so that a failed write releases it too.
template <typename T, void (*Release)(T**, int)> class Matrix {
public:
    Matrix(T** rows, int nb_lig) : rows_(rows), nb_lig_(nb_lig) {}
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    ~Matrix() { release(); }
    void release()
    {
        if (rows_ != nullptr) {
            Release(rows_, nb_lig_);
            rows_ = nullptr;
        }
    }
    [[nodiscard]] T** rows() const { return rows_; }

private:
    T** rows_;
    int nb_lig_;
};
using DoubleMatrix = Matrix<double, frdmatrice>;
using ByteMatrix = Matrix<unsigned char, frucmatrice>;

} // namespace

FloorResult reference_two_grid_floor(const std::string& path, double pix_size,
                                     const std::string& raster_path)
{
    FloorResult result;
    FloorInput input(path, pix_size, result);
    const int nb_lig = result.nb_lig;
    const int nb_col = result.nb_col;

    auto start = Clock::now();
    DoubleMatrix dtab(dmatrice(nb_col + margin, nb_lig + margin), nb_lig + margin);
    ByteMatrix tab(ucmatrice(nb_col, nb_lig), nb_lig);
    result.allocate_seconds = seconds_since(start);
    if (dtab.rows() == nullptr || tab.rows() == nullptr) {
        throw std::runtime_error("the grids do not fit in memory");
    }

    start = Clock::now();
    for (int i = 0; i <= nb_lig; ++i) {
        std::fill_n(dtab.rows()[i], nb_col + 1, empty_value);
    }
    for (int i = 0; i < nb_lig; ++i) {
        std::fill_n(tab.rows()[i], nb_col, background);
    }
    result.fill_seconds = seconds_since(start);

    input.read_rest(result);
    write_raster(raster_path, tab.rows(), result);

    start = Clock::now();
    dtab.release();
    tab.release();
    result.release_seconds = seconds_since(start);
    return result;
}

FloorResult reference_io_floor(const std::string& path, double pix_size,
                               const std::string& raster_path)
{
    FloorResult result;
    FloorInput input(path, pix_size, result);
    const int nb_lig = result.nb_lig;
    const int nb_col = result.nb_col;

    auto start = Clock::now();
    ByteMatrix tab(ucmatrice(nb_col + margin, nb_lig + margin), nb_lig + margin);
    result.allocate_seconds = seconds_since(start);
    if (tab.rows() == nullptr) {
        throw std::runtime_error("the grid does not fit in memory");
    }

    start = Clock::now();
    for (int i = 0; i < nb_lig; ++i) {
        std::fill_n(tab.rows()[i], nb_col, background);
    }
    result.fill_seconds = seconds_since(start);

    input.read_rest(result);
    write_raster(raster_path, tab.rows(), result);

    start = Clock::now();
    tab.release();
    result.release_seconds = seconds_since(start);
    return result;
}

} // namespace isoline
