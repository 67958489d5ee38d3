// The exporter's pieces: reading and cross-checking the three files that a conversion run
// leaves, and writing through GDAL a virtual raster over the raw file, a palette PNG with its
// world file, and a copy in any raster format GDAL writes.
#pragma once

#include "arguments.h"
#include "common/byte_source.h"
#include "staging.h"

#include <array>
#include <cstdint>
#include <memory>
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

// The raster must hold exactly rows x columns bytes, each a listed class or the background;
// it is read no further than one byte past them, whatever it is. Returns the number of
// classified (non-background) pixels.
std::size_t check_raster(ByteSource& raster, const Descriptor& descriptor, std::size_t level_count,
                         std::string_view raster_path);
std::size_t check_raster(std::string_view raster, const Descriptor& descriptor,
                         std::size_t level_count, std::string_view raster_path);

// GDAL's six coefficients of the raster as it is drawn: the west edge is min_x, the north edge
// min_y + rows x pixel size (the row count is rounded, so this is not max_y in general).
[[nodiscard]] std::array<double, 6> geotransform(const Descriptor& descriptor);

struct ExportOptions {
    std::string descriptor;
    std::optional<std::string> srs;      // -a_srs SRS, in any form GDAL takes
    std::optional<std::string> epsg;     // "EPSG:n", as given with --crs
    std::optional<std::string> wkt_file; // --crs-wkt FILE
    bool vrt = true;
    bool png = true;
    std::optional<std::string> format; // -of (--format): a copy in that GDAL format
    std::vector<std::string> creation; // -co (--co) NAME=VALUE, for that copy
    bool quiet = false;
    bool help = false;
    bool version = false;
};

inline constexpr std::string_view export_help =
    R"(usage: isoline_export [-a_srs SRS | --crs-wkt FILE] [--no-png] [--no-vrt]
                      [-of FORMAT [-co NAME=VALUE]...] [-q] RUN_trdxf.txt

Makes the outputs of an isoline_gridmaker run open in GIS tools and image viewers. It reads the
descriptor RUN_trdxf.txt, the slice table RUN_trdxf_tab.txt and the raster RUN_trdxf.raw beside
it, checks that they agree (the raster holds rows x columns bytes, each a listed level or 255),
and writes through GDAL, beside them:

  RUN_trdxf.vrt      a virtual raster over the raw file: its geotransform, 255 as no-data, a
                     colour per level (dark to light, no-data transparent), category names
                     with each level's altitude ("150 m"), and the coordinate system
  RUN_trdxf.png      the same picture as a palette PNG on a white background,
  RUN_trdxf.pgw      its world file (the centre of the upper-left pixel), and
  RUN_trdxf.png.aux.xml  its coordinate system, when there is one
  RUN_trdxf.EXT      with -of, a copy in that format, described as the VRT is

Options:
  -a_srs SRS         the coordinate system (EPSG:n, WKT, PROJ string, a file holding one);
                     without it, the WKT of the .prj file beside the contour file that the
                     descriptor names (as isoline_import writes it), when there is one
  --crs-wkt FILE     the coordinate system as WKT in FILE (text, at most 1 MiB)
  --no-png           no PNG and world file
  --no-vrt           no virtual raster
  -of FORMAT         also a copy in this GDAL raster format (GTiff: RUN_trdxf.tif, tiled and
                     DEFLATE-compressed); EXT is the format's extension
  -co NAME=VALUE     a creation option for that copy
  -q                 no progress on standard error
  --crs EPSG:NNNN, --format FORMAT, --co NAME=VALUE
                     the older spellings of -a_srs EPSG:NNNN, -of and -co
  -h, --help, --version
                     this text, or the name and version (and GDAL's)
  GDAL's general options (--config KEY VALUE, --debug on, --formats, --help-general, ...)

One summary line goes to standard output: size, extent, levels, classified pixels and the
files written. The outputs are written under temporary names and put in place together once
the summary is out; after an error nothing new is left, and the outputs of an earlier export
stay as they were. Errors are one line on standard error and exit status 1; a wrong command
line shows the usage, status 2.

Example:
  isoline_export -a_srs EPSG:27200 -of GTiff images/volcano/run1_trdxf.txt
)";

// Throws InputError with a one-line reason on a bad command line.
[[nodiscard]] ExportOptions parse_arguments(const std::vector<std::string_view>& arguments);

// An export whose outputs are complete under temporary names.
class PreparedExport {
public:
    PreparedExport(std::unique_ptr<gis::Staging> staging, std::string summary);
    // The summary line: size, extent, levels, classified pixels, the files it writes.
    [[nodiscard]] const std::string& summary() const { return summary_; }
    // Puts the outputs in place; without it they are removed again.
    void commit();

private:
    std::unique_ptr<gis::Staging> staging_;
    std::string summary_;
};

// Read, check and write everything the options ask for, under temporary names, the share done
// shown on `progress`. Needs a GdalSession.
[[nodiscard]] PreparedExport prepare_export(const ExportOptions& options, gis::Progress& progress);
[[nodiscard]] PreparedExport prepare_export(const ExportOptions& options);

// prepare_export() and commit(); returns the summary line.
[[nodiscard]] std::string export_run(const ExportOptions& options);

} // namespace isoline
