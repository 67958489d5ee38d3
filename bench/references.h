// The two reference measurements that a conversion is compared with.
//
// The fscanf reference reads a contour file the plainest way, one "%d%lf%lf" read per record
// until the end-of-file indicator is set. A floor is what no conversion can avoid: read the
// file's bytes in 1 MiB chunks, fill the grids a run needs, and write the raster file once, in
// 1 MiB writes. The I/O floor fills one byte a cell, as a run whose altitude grid becomes its
// class raster; the two-grid floor allocates and fills a grid of doubles (with its margin)
// beside a raster of its own, as the conversion did before its grid held one byte a cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace isoline {

struct FscanfResult {
    std::uint64_t records = 0; // passes of the read loop, the repeated last one included
    double sum = 0.0;          // of all fields read, so that no read can be dropped
    double seconds = 0.0;
};

// Throws std::runtime_error when the file cannot be opened.
FscanfResult reference_fscanf(const std::string& path);

struct FloorResult {
    int nb_lig = 0;
    int nb_col = 0;
    std::uint64_t bytes_read = 0;
    double read_seconds = 0.0;     // the whole file in 1 MiB chunks
    double allocate_seconds = 0.0; // through the storage module
    double fill_seconds = 0.0;     // empty cells and background class
    double write_seconds = 0.0;    // the raster file in 1 MiB writes, closed
    double release_seconds = 0.0;  // not part of a run, which never releases its grids
    [[nodiscard]] double total_seconds() const
    {
        return read_seconds + allocate_seconds + fill_seconds + write_seconds;
    }
};

// Both size the grids from the file's header and `pix_size` as a run does. They throw
// std::runtime_error when a file cannot be opened or written, the header does not give a grid
// of at least one row and one column, or an allocation fails.
FloorResult reference_io_floor(const std::string& path, double pix_size,
                               const std::string& raster_path);
FloorResult reference_two_grid_floor(const std::string& path, double pix_size,
                                     const std::string& raster_path);

// The median of the times; for an even count, the mean of the two middle ones.
inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace isoline
