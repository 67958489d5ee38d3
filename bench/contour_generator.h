// Synthetic contour files for the benchmarks: a smooth terrain of hills, valleys, ridges and
// waves, sampled on a lattice and traced into polylines at a regular altitude step.
//
// The output is a contour file as the program reads it:
//   0 min_x min_y          header: western and southern limits
//   0 max_x max_y          header: eastern and northern limits
//   0 min_alt max_alt      header: lowest and highest contour altitude the terrain can give
//   7 0 ALT                before every polyline, its altitude (a whole number)
//   1 X Y                  first vertex of the polyline
//   0 X Y                  every further vertex
// Coordinates carry two decimals, lines end in LF and the file ends with a line end. A few
// percent of the vertices are written twice in a row, as digitised files often have them.
//
// The lattice is traced one square tile at a time, so memory stays small whatever the output
// size: a loop that stays inside a tile comes out closed, a line that leaves it ends on the tile
// border and goes on, from the same point, in the neighbouring tile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace isoline {

struct GeneratorOptions {
    int rows = 10000;         // raster rows the extent is meant for
    int cols = 10000;         // raster columns
    double pixel_size = 10.0; // map units per pixel
    int step = 10;            // contour step, in altitude units
    std::uint64_t seed = 1;
    double x0 = 500000.0;  // western limit
    double y0 = 4100000.0; // southern limit
    double spacing = 0.0;  // lattice spacing in map units; 0 picks one pixel
    double duplicate_rate = 0.03;
    int tile = 512;  // lattice cells per tile side
    int threads = 0; // tracing threads; 0 picks up to 8 (the file is the same)
};

struct GeneratorStats {
    std::uint64_t bytes = 0;
    std::uint64_t records = 0; // every record, the three header records included
    std::uint64_t polylines = 0;
    std::uint64_t closed = 0;     // polylines whose last vertex is their first
    std::uint64_t vertices = 0;   // vertex records (code 0)
    std::uint64_t duplicates = 0; // vertex records that repeat the one before
    int lowest_level = 0;
    int highest_level = 0;
    std::int64_t lattice_cols = 0; // lattice cells along X
    std::int64_t lattice_rows = 0; // lattice cells along Y
};

// The terrain: altitude at a map point. Deterministic for a seed.
class Terrain {
public:
    Terrain(const GeneratorOptions& options);
    [[nodiscard]] double height(double x, double y) const;
    // Bounds of height() over the whole plane.
    [[nodiscard]] double lowest() const { return lowest_; }
    [[nodiscard]] double highest() const { return highest_; }

    // Weights for evaluating many lattice points: the control grid and its geometry.
    [[nodiscard]] const std::vector<double>& control() const { return control_; }
    [[nodiscard]] int control_cols() const { return control_cols_; }
    [[nodiscard]] double control_x(double x) const { return (x - origin_x_) / cell_; }
    [[nodiscard]] double control_y(double y) const { return (y - origin_y_) / cell_; }

private:
    std::vector<double> control_; // cubic B-spline control values, row-major
    int control_cols_ = 0;
    int control_rows_ = 0;
    double origin_x_ = 0.0;
    double origin_y_ = 0.0;
    double cell_ = 1.0;
    double lowest_ = 0.0;
    double highest_ = 0.0;
};

// Where generated text goes: a file, or nowhere when only the size is wanted.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

class FileSink final : public ByteSink {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit FileSink(const std::string& path);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override;
    void write(const char* data, std::size_t size) override;
    // Flushes and closes; throws std::runtime_error when a write or the close failed.
    void close();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

class CountingSink final : public ByteSink {
public:
    void write(const char*, std::size_t) override {}
};

class StringSink final : public ByteSink {
public:
    void write(const char* data, std::size_t size) override { text.append(data, size); }
    std::string text;
};

// Writes the whole contour file to `sink`.
GeneratorStats generate_contours(const GeneratorOptions& options, ByteSink& sink);

// A lattice spacing that makes the file about `megabytes` MB (10^6 bytes) long, found from two
// quick runs on coarse lattices.
double spacing_for_size(const GeneratorOptions& options, double megabytes);

// Map coordinates of the tile borders along each axis, west to east and north to south: every
// open polyline ends on one of these lines (the limits of the extent are among them).
struct TileBorders {
    std::vector<double> xs;
    std::vector<double> ys;
};
TileBorders tile_borders(const GeneratorOptions& options);

} // namespace isoline
