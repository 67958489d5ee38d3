// The raster of levels as GDAL holds it: one band of bytes, each a level number or the
// background 255 (no-data), a colour per level, a category name per level ("150 m"), the
// geotransform of the raster as it is drawn; and the formats it can be written in.
#pragma once

#include "gdal_support.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoline::gis {

struct Rgba {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    unsigned char a = 0;
    bool operator==(const Rgba&) const = default;
};
using Palette = std::array<Rgba, 256>;

// Classes 1 to level_count on a perceptual ramp from dark (low) to light (high), opaque; every
// other entry, the background 255 among them, white and transparent.
[[nodiscard]] Palette make_palette(std::size_t level_count);

// The palette as a picture without transparency shows it: the transparent entries white.
[[nodiscard]] Palette opaque_palette(std::size_t level_count);

// GDAL's six coefficients of a raster drawn from (min_x, min_y): the west edge is min_x, the
// north edge min_y + rows x pixel size (the row count is rounded, so this is not the extent's
// max_y in general).
[[nodiscard]] std::array<double, 6> level_geotransform(double min_x, double min_y,
                                                       std::int32_t rows, double pix_size);

// An altitude counted in units of 1/scale, in metres: "150", "100.5".
[[nodiscard]] std::string altitude_text(std::int64_t altitude, double scale = 1.0);

// The band's colour table, category names (class k is "<altitude of level k> m", class 0 is
// never used), description and colour interpretation; with `no_data`, 255 as no-data. The
// altitudes are counted in units of 1/scale.
void describe_levels(GDALRasterBand& band, const std::vector<std::int64_t>& altitudes, bool no_data,
                     double scale = 1.0);
// Only the palette as a picture shows it (opaque_palette), for formats that hold nothing else.
void describe_picture(GDALRasterBand& band, std::size_t level_count);

// Whether creation options ask for compression, or for tiles, as GDAL reads them (the first
// option of the name; the default neither).
[[nodiscard]] bool compressed(const std::vector<std::string>& options);
[[nodiscard]] bool tiled(const std::vector<std::string>& options);
// Whether the band of a raster created with `options` takes its rows straight into its blocks
// (WriteBlock): an uncompressed GeoTIFF of one band of bytes in strips. GDAL's block cache would
// only hold such rows until the file is closed and then write them strip after strip, as the
// rows written in order do, so the file is byte for byte the same, without a copy of the raster
// in the cache and its writes at the end.
[[nodiscard]] bool takes_strips(GDALDataset& dataset, const std::vector<std::string>& options);
// Writes `count` rows from row `first` into the dataset's band, `rows` holding them one after the
// other: into its strips when `strips` (`first` the first row of a strip; `rows` room for whole
// strips, the rows past the raster's last written nowhere), otherwise through RasterIO.
[[nodiscard]] CPLErr write_rows(GDALDataset& dataset, int first, int count,
                                std::span<const unsigned char> rows, bool strips);

// The driver of an output: the one named by `format`, or, without one, the one whose file
// extension the path has (GTiff when it has none). InputError for a format GDAL does not
// have, one that cannot write rasters, and an extension no driver claims.
[[nodiscard]] GDALDriver& output_driver(const std::optional<std::string>& format,
                                        const std::string& path);
// The driver of a format named by the user, which must create raster files.
[[nodiscard]] GDALDriver& named_driver(const std::string& format);

// The driver's file extension ("tif"), empty when it names none.
[[nodiscard]] std::string driver_extension(GDALDriver& driver);
// The driver makes a folder rather than a file (Zarr).
[[nodiscard]] bool makes_folder(GDALDriver& driver);

// A GeoTIFF compresses its blocks on `threads` threads (NUM_THREADS) unless the options say
// how many.
void threads_for_compression(GDALDriver& driver, int threads, std::vector<std::string>& options);
// Creation options: the defaults for the driver (GeoTIFF tiled and DEFLATE-compressed; for a
// format that names the raster inside its file, GeoPackage's table or Zarr's array, the stem
// of `output`, since the file is made under a temporary name), each replaced by a NAME=VALUE
// of `given` of the same name, then the rest of `given`. InputError for an option not of the
// form NAME=VALUE.
[[nodiscard]] std::vector<std::string> creation_options(GDALDriver& driver,
                                                        const std::vector<std::string>& given,
                                                        const std::string& output);

// A NULL-terminated list for GDAL's C interfaces, valid while `options` lives.
[[nodiscard]] std::vector<const char*> option_list(const std::vector<std::string>& options);

} // namespace isoline::gis
