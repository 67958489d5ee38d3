// isoline_import's pieces: its command line, and the import of a line layer or a DEM's traced
// contours into a contour file (.cvl) with, where the source has one, its coordinate system.
#pragma once

#include "arguments.h"
#include "settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace isoline {

struct ImportOptions {
    std::string source;
    std::string destination;                // DST.cvl
    gis::LayerChoice choice;                // -l, -where, -sql, -dialect, -oo
    std::optional<std::string> field;       // -a
    bool z = false;                         // -3d
    bool overwrite = false;                 // -overwrite: an existing DST.prj may be replaced
    std::optional<double> contour_interval; // -contour: SRC is a DEM
    double offset = 0.0;
    int band = 1;
    bool quiet = false;
    bool help = false;
    bool version = false;
    Settings settings; // the threads of the reading, from the environment (main reads them)
};

inline constexpr std::string_view import_help =
    R"(usage: isoline_import [-l LAYER]... (-a FIELD | -3d) [-where EXPR] [-overwrite] [-q] SRC DST.cvl
       isoline_import -contour INTERVAL [-off OFFSET] [-b BAND] [-overwrite] [-q] DEM DST.cvl
       isoline_import [-sql STATEMENT [-dialect DIALECT]] [-oo NAME=VALUE]... ...

Writes a contour file (.cvl) for isoline_gridmaker and isoline_rasterize from the contour lines
of any vector source GDAL reads (GeoPackage, Shapefile, GeoJSON, DXF, ...), or from contours
traced on a DEM by GDAL's contour generator.

From a line layer:
  -l LAYER           the layer to read; needed when SRC holds more than one; given again,
                     the layers are written in the order given
  -sql STATEMENT     the layer this SQL statement (or @FILE, the statement in FILE) gives
  -dialect DIALECT   the dialect of -sql (OGRSQL, SQLITE, or the source's own)
  -oo NAME=VALUE     an open option of the source's driver (of the DEM's too)
  -a FIELD           the numeric field that holds each feature's altitude
  -3d                the altitude is the vertices' Z, which must be the same along a line
  -where EXPR        only the features that this attribute filter selects
Lines give one polyline each, multi-lines one per part, polygons one closed polyline per ring.

From a DEM:
  -contour INTERVAL  trace contours every INTERVAL altitude units; no-data cells are left out
  -off OFFSET        levels at OFFSET + k x INTERVAL (default 0)
  -b BAND            the band that holds the altitudes (default 1)

  -overwrite         replace an existing DST.prj (never a file of the source itself)
  -q                 no progress on standard error
  -h, --help, --version
                     this text, or the name and version (and GDAL's)
  GDAL's general options (--config KEY VALUE, --debug on, --formats, --help-general, ...)

Outputs: DST.cvl, whose header is the envelope of the vertices written and the lowest and
highest altitude written, every number in the shortest form that reads back exactly; and
DST.prj beside it, the source's coordinate system as WKT, when it has one. Nothing else is
written or removed: an existing DST.prj is replaced only with -overwrite, never when it is a
file of the source (a Shapefile's own .prj), and kept, with a warning, when the source has no
coordinate system. Both are written under temporary names and put in place when complete;
after an error nothing new is left. Features left out (no geometry, not a line, a null
altitude, parts of fewer than two vertices, ...) are counted in one line on standard error. A
wrong command line shows the usage, status 2.

Examples:
  isoline_import -a ELEV contours.gpkg images/alps/peak.cvl
  isoline_import -contour 10 -off 5 dem.tif images/alps/peak.cvl
)";

// Reads the command line; InputError with a one-line reason when it is wrong.
[[nodiscard]] ImportOptions parse_import_arguments(gis::Arguments arguments);

struct ImportReport {
    std::uint64_t features = 0;
    std::uint64_t lines = 0;
    std::string skipped; // the summary line of what was left out; empty when nothing was
    std::string warning; // a side file left as it was, though it may not fit; empty when none
};

// Reads the source, writes DST.cvl (and DST.prj) and puts them in place. Needs a GdalSession.
ImportReport run_import(const ImportOptions& options, gis::Progress& progress);

} // namespace isoline
