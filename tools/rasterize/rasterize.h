// isoline_rasterize's pieces: its command line, and the whole job in one run: contour lines
// (a .cvl, or a vector source read as isoline_import reads it) through the conversion into a
// georeferenced, coloured raster of levels in any format GDAL writes.
#pragma once

#include "arguments.h"
#include "convert.h"
#include "gdal_support.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoline {

struct RasterizeOptions {
    std::string source;
    std::string destination;
    gis::LayerChoice choice;           // -l, -where, -sql, -dialect, -oo
    bool contour_format = false;       // the source is contour text: -f CVL, or a .cvl name
    std::optional<std::string> field;  // -a
    bool z = false;                    // -3d
    double pixel = 0.0;                // -tr X
    double pixel_height = 0.0;         // -tr X Y's Y, when it is not X
    std::optional<double> interval;    // -interval
    std::optional<Extent> extent;      // -te
    std::optional<std::string> format; // -of
    std::vector<std::string> creation; // -co
    std::optional<std::string> srs;    // -a_srs
    // The grid and the levels as GDAL's tools lay them.
    std::optional<std::array<std::int32_t, 2>> size; // -ts COLS ROWS
    bool align = false;                              // -tap
    std::optional<std::string> target_srs;           // -t_srs
    std::optional<double> offset;                    // -off
    bool top = false;                                // -top
    bool quiet = false;
    bool help = false;
    bool version = false;
    Settings settings; // of the conversion, from the environment (main reads them)
};

inline constexpr std::string_view rasterize_help =
    R"(usage: isoline_rasterize [-l LAYER]... [-a FIELD | -3d] [-where EXPR]
                         (-tr PIXEL [PIXEL] | -ts COLS ROWS) [-te XMIN YMIN XMAX YMAX] [-tap]
                         [-interval N] [-off OFFSET] [-top] [-of FORMAT] [-co NAME=VALUE]...
                         [-a_srs SRS | -t_srs SRS] [-q] SRC DST
       isoline_rasterize [-sql STATEMENT [-dialect DIALECT]] [-oo NAME=VALUE]... [-f CVL] ...

Converts contour lines into a raster of altitude levels in one step. Its pixels are the bytes
of the raster that isoline_gridmaker makes from the .cvl that isoline_import writes from SRC;
GDAL writes them with a colour per level, the level names and the georeferencing.

Source:
  SRC                a .cvl file, or a vector source GDAL reads (GeoPackage, Shapefile, ...);
                     either through GDAL's virtual file systems too (/vsizip/, /vsigzip/, ...)
  -l LAYER           the layer to read; needed when SRC holds more than one; given again,
                     the layers are read and drawn in the order given
  -sql STATEMENT     the layer this SQL statement (or @FILE, the statement in FILE) gives
  -dialect DIALECT   the dialect of -sql (OGRSQL, SQLITE, or the source's own)
  -oo NAME=VALUE     an open option of the source's driver
  -f CVL             SRC is a contour file, whatever its name (/vsistdin/; /vsigzip/x.gz,
                     where /vsigzip/x.cvl.gz is one by its name)
  -a FIELD           the numeric field that holds each feature's altitude
  -3d                the altitude is the vertices' Z, which must be the same along a line
  -where EXPR        only the features that this attribute filter selects
  -t_srs SRS         reproject the lines of a vector source into SRS before drawing them;
                     the raster is in SRS, -tr in its units
A vector source needs -a or -3d; its features are read as isoline_import reads them.

Grid:
  -tr PIXEL [PIXEL]  the pixel's width and height in map units, as GDAL's -tr X Y (one number:
                     a square pixel); a layer in degrees takes them in degrees; the lines are
                     drawn in pixel units (x / X, y / Y), so square pixels draw as ever
  -ts COLS ROWS      the raster's size instead (its pixels as the extent's proportions give)
  -te XMIN YMIN XMAX YMAX
                     the extent to lay the raster over, as gdal_rasterize lays it: the
                     north-west corner at (XMIN, YMAX), the rows and columns rounded; lines
                     beyond it are clipped
  -tap               the extent on multiples of the pixel size, as gdal_rasterize -tap
Without -te, -ts and -tap a .cvl keeps the grid isoline_gridmaker lays over its header, from
its south-west corner; a vector source gets gdal_rasterize's: the envelope of its lines widened
by half a pixel on every side, the counts rounded, from its north-west corner.

Levels:
  -interval N        the altitude interval of the levels, above 0; with a fraction (0.5,
                     0.25, 2.5) altitudes are truncated in its units (half metres, ...);
                     without it the conversion's default (the difference of the 9th and 10th
                     distinct altitudes met, row by row), named on standard error
  -off OFFSET        levels at OFFSET + k x N, as gdal_contour -off; without it from the
                     lowest contour
  -top               the highest level gets its pixels too; without it they stay
                     background, as in isoline_gridmaker's raster, and a line on standard
                     error counts them

Output:
  DST                the raster, in the format of -of, or else the one its extension names
                     (GTiff when it has none); /vsistdout/ and GDAL's other virtual files too
  -of FORMAT         a raster format GDAL writes (gdalinfo --formats lists them)
  -co NAME=VALUE     a creation option of the format; GTiff gets TILED=YES and
                     COMPRESS=DEFLATE unless they are given
  -ot Byte, -a_nodata 255, -init 255
                     gdal_rasterize's type, no-data and background, taken as the raster
                     has them: bytes, with 255 where no level is
  -a_srs SRS         the coordinate system (EPSG:n, WKT, PROJ string); without it, the source
                     layer's, or for a .cvl the WKT of the .prj file beside it
  -q                 no progress on standard error
  -h, --help, --version
                     this text, or the name and version (and GDAL's)
  GDAL's general options (--config KEY VALUE, --debug on, --formats, --help-general, ...)

The raster has one band of bytes: the level number (1 for the lowest level), or 255, the
no-data value, where no level is. Its colour table runs from dark (low) to light (high) with
no-data transparent; category names give each level's altitude ("150 m"); the west edge is
XMIN and the north edge YMAX (without -te, for a .cvl: YMIN + rows x PIXEL); the metadata
ISOLINE_INTERVAL, ISOLINE_LEVELS (the altitude of every level) and ISOLINE_SOURCE tell how it
was made. A raster whose spill files or uncompressed output do not fit on their disks is
refused before anything is drawn. DST is written under a temporary name and put in place when
complete (formats that make their own file, such as GeoPackage, or a folder, such as Zarr,
too); after an error nothing new is left. Features left out are counted in one line on
standard error. A wrong command line shows the usage, status 2.

Examples:
  isoline_rasterize -a ELEV -tr 2 -interval 5 contours.gpkg levels.tif
  isoline_rasterize -tr 10 -interval 50 images/alps/peak.cvl peak_levels.png
  isoline_rasterize -a ELEV -te 740000 4015000 750000 4025000 -tr 10 -interval 0.5 -off 0 \
                    contours.gpkg window.tif
)";

// Reads the command line; InputError with a one-line reason when it is wrong.
[[nodiscard]] RasterizeOptions parse_rasterize_arguments(gis::Arguments arguments);

struct RasterizeReport {
    ConvertResult result;
    std::string warning; // a likely mistake the run was made with (pixels of degrees); or empty
    std::string skipped; // the summary line of the features left out; empty when none were
    // Lines for standard error unless -q: the default interval chosen, the highest level's
    // pixels left as background.
    std::vector<std::string> notes;
    // The result's levels and interval are counted in units of 1/altitude_scale (half metres
    // for an interval of 0.5).
    double altitude_scale = 1.0;
};

// What another companion makes of the lines, read as isoline_rasterize reads them: the request
// holds the grid's pixel, its extent and the altitudes' scale, `geotransform` its place.
class LinesProduct {
public:
    virtual ~LinesProduct() = default;
    LinesProduct() = default;
    LinesProduct(const LinesProduct&) = delete;
    LinesProduct& operator=(const LinesProduct&) = delete;
    // The grid, as soon as it is known and before anything is drawn.
    virtual void check_grid(std::int32_t nb_lig, std::int32_t nb_col) = 0;
    virtual void make(ByteSource& contours, const ConvertRequest& request,
                      const std::array<double, 6>& geotransform, const OGRSpatialReference* srs,
                      const std::string& source_text) = 0;
    virtual void make(RecordFeed& records, const ConvertRequest& request,
                      const std::array<double, 6>& geotransform, const OGRSpatialReference* srs,
                      const std::string& source_text) = 0;
};

// Converts the source and writes DST. Needs a GdalSession. With a product, the lines go to it
// instead, and the report holds only the features left out.
RasterizeReport run_rasterize(const RasterizeOptions& options, gis::Progress& progress,
                              LinesProduct* product = nullptr);

// Where the rows of a conversion go: its place, known once the source is open.
struct LevelsPlace {
    std::array<double, 6> geotransform{};     // GDAL's, of the raster
    const OGRSpatialReference* srs = nullptr; // none: the raster has no coordinate system
    std::string source_text;                  // what it is made from (ISOLINE_SOURCE)
    double altitude_scale = 1.0;              // the levels counted in units of 1/altitude_scale
};

// The rows of the raster of levels, the highest level's pixels put back to background unless
// -top (given its class by the conversion), counted.
class LevelSink : public RowSink {
public:
    [[nodiscard]] virtual std::uint64_t top_pixels() const = 0;
    // A pixel of the rows taken has a class.
    [[nodiscard]] virtual bool any_classified() const = 0;
};

// The bytes of a row with the highest level's class `top` (0: none) put back to background,
// into `out`; returns how many were.
std::uint64_t take_top_level(std::span<const unsigned char> row, unsigned char* out, int top);

// Before anything is drawn: the room of the spill files of a raster of grid `g` larger than the
// memory budget. RunError when their disk lacks it.
void check_room_for_spill(const GridGeometry& g, const RasterizeOptions& options);

// run_rasterize without DST: the source converted into the sink that make_sink makes once
// its place is known, after room(grid) has checked the room of the raster's grid (and may
// throw). Needs a GdalSession.
RasterizeReport rasterize_levels(const RasterizeOptions& options, gis::Progress& progress,
                                 const std::function<void(const GridGeometry&)>& room,
                                 const std::function<LevelSink&(const LevelsPlace&)>& make_sink,
                                 LinesProduct* product = nullptr);

// What run_rasterize writes as DST, from a raster already converted (`classes`: its rows, the
// northern one first, its levels counted in units of 1/altitude_scale), in the format `format`
// names, or else the one the destination's extension names; at `geotransform`, or else from
// the south-west corner of the result's extent by its pixel's width and height. Needs a
// GdalSession.
void write_levels(const ConvertResult& result, std::span<const unsigned char> classes,
                  const std::string& destination, const std::optional<std::string>& format,
                  const std::vector<std::string>& creation, const OGRSpatialReference* srs,
                  const std::string& source_text, gis::Progress& progress,
                  double altitude_scale = 1.0,
                  const std::optional<std::array<double, 6>>& geotransform = std::nullopt);

} // namespace isoline
