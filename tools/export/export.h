// The exporter's pieces: reading and cross-checking the three files that a conversion run
// leaves, and making from them a GDAL virtual raster, a palette PNG and its world file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoline {

// What the descriptor file says about its raster (the line numbers are those of the file).
struct Descriptor {
    std::int32_t nb_lig = 0;     // line 1: rows
    std::int32_t nb_col = 0;     // line 2: columns
    std::int32_t val_minimo = 0; // line 4: altitude of class 1
    std::int32_t val_maximo = 0; // line 5: the header's highest altitude, truncated
    double size_pix = 0.0;       // line 6: side of a pixel in map units
    std::string source_path;     // line 8: the contour file it was made from
    double min_x = 0.0;          // lines 11 and 12: the contour file's header extent
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
};

// One line of the slice table file: a class and the altitude it stands for.
struct Level {
    std::int32_t number = 0;
    std::int32_t altitude = 0;
};

// The files of one run, all named after the descriptor's name.
struct RunFiles {
    std::string descriptor;
    std::string slice_table;
    std::string raster;
    std::string vrt;
    std::string png;
    std::string world;
};

// The names beside a descriptor; throws InputError unless the name ends in "_trdxf.txt".
[[nodiscard]] RunFiles run_files(const std::string& descriptor_path);

// Parse the descriptor's 14 lines. Line ends may be CR LF or LF, and a final line end after
// the credit line is let pass; everything else must be as the conversion writes it.
// Throws InputError "<path>:<line>: <what>".
[[nodiscard]] Descriptor parse_descriptor(std::string_view bytes, std::string_view path);

// Parse the slice table: lines " k altitude " numbered from 1, possibly none at all.
[[nodiscard]] std::vector<Level> parse_slice_table(std::string_view bytes, std::string_view path);

// The slice table must begin at the descriptor's lowest level.
void check_levels(const Descriptor& descriptor, const std::vector<Level>& levels,
                  std::string_view table_path, std::string_view descriptor_path);

// The raster must hold rows x columns bytes, each a listed class or the background.
// Returns the number of classified (non-background) pixels.
std::size_t check_raster(std::string_view raster, const Descriptor& descriptor,
                         std::size_t level_count, std::string_view raster_path);

// GDAL's six coefficients of the raster as it is drawn: the west edge is min_x, the north edge
// min_y + rows x pixel size (the row count is rounded, so this is not max_y in general).
[[nodiscard]] std::array<double, 6> geotransform(const Descriptor& descriptor);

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

// The coordinate system to name in the VRT: a user input GDAL understands (EPSG:n or WKT).
[[nodiscard]] std::string vrt_text(const Descriptor& descriptor, const std::vector<Level>& levels,
                                   std::string_view raster_name, std::string_view srs);

// A palette PNG (colour type 3, depth 8) whose indices are the raster's bytes; background white.
[[nodiscard]] std::string png_bytes(std::string_view raster, const Descriptor& descriptor,
                                    const Palette& palette, std::string_view png_path);

// The six lines of a world file: pixel sizes, rotations and the centre of the upper-left pixel.
[[nodiscard]] std::string world_file_text(const Descriptor& descriptor);

struct ExportOptions {
    std::string descriptor;
    std::optional<std::string> epsg;     // "EPSG:n", as given with --crs
    std::optional<std::string> wkt_file; // --crs-wkt FILE
    bool vrt = true;
    bool png = true;
    bool help = false;
};

inline constexpr std::string_view export_usage =
    "usage: isoline_export [--crs EPSG:NNNN | --crs-wkt FILE] [--no-png] [--no-vrt] "
    "RUN_trdxf.txt";

// Throws InputError with a one-line reason (followed by the usage) on a bad command line.
[[nodiscard]] ExportOptions parse_arguments(const std::vector<std::string_view>& arguments);

// Read, check and write everything the options ask for; returns the summary line. Outputs are
// written under temporary names and renamed only once all of them are complete, so a failure
// leaves none of them behind.
[[nodiscard]] std::string export_run(const ExportOptions& options);

} // namespace isoline
