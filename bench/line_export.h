// The polylines of a contour file as a CSV of WKT lines with a class each, the input from
// which a general vector rasterizer (gdal_rasterize, through a GeoPackage that ogr2ogr makes of
// the CSV) burns the same classes on the same grid as a conversion.
#pragma once

#include <cstdint>
#include <string>

namespace isoline {

// What a contour file holds, as a conversion reads it.
struct ContourSummary {
    std::uint64_t vertices = 0;      // vertex records (code 0)
    std::int32_t val_minimo = 0;     // the integer part of the lowest altitude record's altitude
    std::int32_t val_maximo = 0;     // the integer part of the header's highest altitude
    double min_x = 0.0, min_y = 0.0; // the header's western and southern limits
    double max_x = 0.0, max_y = 0.0;
};

// Reads the whole file with the program's reader. Throws InputError for a file that a
// conversion would refuse.
ContourSummary summarize_contours(const std::string& cvl);

struct LineExport {
    std::uint64_t lines = 0;    // LINESTRING rows written
    std::uint64_t classed = 0;  // of which with a level number (the rest: background)
    std::uint64_t vertices = 0; // points written
};

// Writes `csv` (a header "WKT,class", then one row per line) and beside it the `.csvt` that
// types the columns. A line is the run of segments between a line-start record and the next
// line-start, or the next altitude record, which starts a new line at the current point: every
// line then has one altitude, and its class is that altitude's level number for `intervalo`,
// or the background class 255, as the classification gives it. Lines keep the file's order,
// so a rasterizer that burns in feature order lets the last line win, as the conversion does.
// Throws std::runtime_error when a file cannot be written or the interval gives more levels
// than a run accepts.
LineExport export_classed_lines(const std::string& cvl, const std::string& csv,
                                std::int64_t intervalo);

} // namespace isoline
