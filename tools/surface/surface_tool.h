// isoline_surface's pieces: its command line, and the whole job in one run: contour lines (a
// .cvl, or a vector source read as isoline_rasterize reads it) into an elevation raster of reals,
// or the filled level bands of that surface, in any format GDAL writes.
#pragma once

#include "rasterize.h"
#include "surface.h"

#include <string>
#include <string_view>
#include <vector>

namespace isoline {

struct SurfaceOptions {
    RasterizeOptions lines; // the source, the grid, the output, as isoline_rasterize takes them
    bool levels = false;    // -levels: the level bands instead of the altitudes
};

inline constexpr std::string_view surface_help =
    R"(usage: isoline_surface [-l LAYER]... [-a FIELD | -3d] [-where EXPR]
                       (-tr PIXEL [PIXEL] | -ts COLS ROWS) [-te XMIN YMIN XMAX YMAX] [-tap]
                       [-levels [-interval N] [-off OFFSET]] [-of FORMAT] [-co NAME=VALUE]...
                       [-a_srs SRS | -t_srs SRS] [-q] SRC DST
       isoline_surface [-sql STATEMENT [-dialect DIALECT]] [-oo NAME=VALUE]... [-f CVL] ...

Interpolates an elevation raster from contour lines in one step. The cells the lines cross are
found as isoline_rasterize finds them, and hold the altitude of their line (a value within the
range of the lines, where several cross one cell); every other cell gets the surface that
bends least through them, between the altitudes of the lines around it.

Source and grid: as isoline_rasterize takes them (SRC, -l, -sql, -dialect, -oo, -f CVL, -a,
-3d, -where, -t_srs; -tr, -ts, -te, -tap), and the raster lies where isoline_rasterize's would.

Surface:
  -levels            the filled level bands instead: each cell the number of the band its
                     altitude lies in (level k where L_k <= z < L_k+1), with isoline_rasterize's
                     colour table, category names and metadata; 255 only where no value could
                     be given
  -interval N        the interval of the bands (-levels), above 0; without it the smallest
                     difference between two altitudes of the lines
  -off OFFSET        bands at OFFSET + k x N; without it from the lowest line's altitude

Output:
  DST                the raster, in the format of -of, or else the one its extension names
                     (GTiff when it has none)
  -of FORMAT         a raster format GDAL writes (gdalinfo --formats lists them)
  -co NAME=VALUE     a creation option of the format; GTiff gets TILED=YES and
                     COMPRESS=DEFLATE unless they are given
  -a_srs SRS         the coordinate system; without it the source layer's, or the .prj's
  -q                 no progress on standard error
  -h, --help, --version
                     this text, or the name and version (and GDAL's)
  GDAL's general options (--config KEY VALUE, --debug on, --formats, --help-general, ...)

The raster has one band of Float32 altitudes in metres. A cell between lines of two altitudes
gets a value between them, continuous from cell to cell; a hill top or a pit, ringed by one
line, rises above it or sinks below it as the slope around it leads, by at most the interval
to the next altitude of the lines, and so does an area along the border that one altitude
alone reaches. A grid that no line crosses is refused; so is a grid whose surface does not fit
in the memory budget (ISOLINE_MEMORY), naming the memory it needs. The values are the same
at any number of threads (ISOLINE_THREADS). Altitudes are counted as isoline_rasterize counts
them: in whole metres, or in the units of a fractional -interval or -off.

Examples:
  isoline_surface -a ELEV -tr 20 contours.gpkg dem.tif
  isoline_surface -tr 5 images/alps/peak.cvl peak_dem.tif
  isoline_surface -a ELEV -tr 20 -levels -interval 50 contours.gpkg bands.tif
)";

// Reads the command line; InputError with a one-line reason when it is wrong.
[[nodiscard]] SurfaceOptions parse_surface_arguments(gis::Arguments arguments);

struct SurfaceReport {
    SurfaceResult result;
    std::vector<std::string> lines; // for standard error: notices, features left out
};

// Interpolates the source's surface and writes DST. Needs a GdalSession.
SurfaceReport run_surface(const SurfaceOptions& options, gis::Progress& progress);

} // namespace isoline
