// The conversion, one function for every caller: the dialogue program, the companions, the Python
// module and the benchmark all run convert(), in the manner of GDAL's utilities (GDALRasterize
// with its options), with what differs between them passed in:
//
//   ConvertRequest   what to convert: a name for messages, the pixel size, the interval (or
//                    none), an extent that replaces the header's, the run's Settings;
//   ByteSource       the contour bytes (common/byte_source.h): a file, memory, text made on the
//                    fly; a positional source lets the parallel reader read blocks side by side;
//   RecordFeed       or the records themselves (read/record_feed.h), for lines that are not
//                    text: a GIS layer, arrays in memory;
//   RowSink          where the class raster goes, row by row, in order, each row once final;
//   ConvertHooks     optional calls at the points where a caller shows or decides something:
//                    each phase as it starts, the grid once sized, the choice of the interval,
//                    the level table, the classification's progress.
//
// The phases, in order (the name each has in ConvertHooks::phase):
//   "setup"     the header, the grid laid over its extent (or the request's), the store chosen
//               (in memory, or in strips when the grid does not fit in the budget);
//   "read"      every record read and every polyline drawn, as codes of distinct altitudes;
//   "scan"      the first ten distinct altitudes drawn, the default interval, the interval;
//   "classify"  the level table; then, a run of rows at a time: every drawn cell of the run
//               gets its level number,
//   "thin"      the corner pixel of every right-angled bend goes back to background,
//   "output"    the run's rows handed to the sink; after the last run, its done(); then "end".
//               "thin" and "output" are told as the first run reaches them: from there on the
//               three overlap, run by run (the next run made while one is written, where the
//               store holds two and there are threads).
//
// A minimal caller, with a fixed interval and no hooks:
//
//     InputFile contours(path);
//     ConvertRequest request;
//     request.path = path;
//     request.pix_size = 25.0;
//     request.intervalo = 10;
//     request.settings = settings_from_environment(); // once, in main
//     MySink sink;                                     // a RowSink
//     const ConvertResult result = convert(contours, request, sink);
//
// Errors: InputError for what is wrong in the input or the request (the contour file's text, a
// pixel size or an interval that cannot be used, a setting), RunError for what the machine could
// not do (a spill file, the memory budget); each says what is wrong and where. Nothing reaches
// the sink before every record is read and the level table is made, so a run whose reading
// fails hands out no row.
#pragma once

#include "common/byte_source.h"
#include "grid/grid_setup.h"
#include "levels/classification.h"
#include "levels/levels.h"
#include "read/record_feed.h"
#include "settings.h"
#include "window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoline {

// A map rectangle: the contour file's header extent, or one that replaces it.
struct Extent {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
    bool operator==(const Extent&) const = default;
};

// The header's extent, replaced by `extent` where a request gives one.
inline void replace_extent(Header& header, const std::optional<Extent>& extent)
{
    if (extent) {
        header.min_x = extent->min_x;
        header.min_y = extent->min_y;
        header.max_x = extent->max_x;
        header.max_y = extent->max_y;
    }
}

struct ConvertRequest {
    std::string path;                      // names the contour bytes in messages
    double pix_size = 0.0;                 // side of a pixel in map units, above 0
    std::optional<std::int64_t> intervalo; // absent: the default interval (see fixed_interval)
    std::optional<Extent> extent;          // replaces the header's extent
    Settings settings{};                   // what it leaves open is resolved (see resolved())
    // The companions' choices of levels, which the dialogue's run leaves as they are: levels at
    // level_offset + k x intervalo, the first at or above the lowest altitude record, instead
    // of from that altitude; the top level's pixels given its class too.
    std::optional<std::int64_t> level_offset = std::nullopt;
    bool classify_top = false;
    // The altitudes are counted in units of 1/altitude_scale: the contour text's (header record
    // 3 and every altitude record) are multiplied by it as they are read, a RecordFeed's come
    // in those units already; messages give the levels and the interval in metres.
    double altitude_scale = 1.0;
    // Only this window of a larger raster (window.h), which the lines are drawn on; the grid
    // held is the window and a cell around it, and `extent` is the window's. The pixel size is
    // the frame's.
    std::optional<RasterWindow> window = std::nullopt;
    // The pixels' height in map units when they are not square; 0: pix_size. The lines are
    // drawn in pixel units, x / pix_size and y / pix_height, by the same engine.
    double pix_height = 0.0;
};

struct ConvertResult {
    std::int32_t nb_lig = 0;
    std::int32_t nb_col = 0;
    std::int32_t val_minimo = 0; // altitude of level 1
    std::int32_t val_maximo = 0; // the header's highest altitude, truncated
    std::int64_t intervalo = 0;
    // The altitude of every level of the slice table, level 1 first; the last one is listed
    // but assigned to no pixel, unless classify_top.
    std::vector<std::int64_t> levels;
    Extent extent; // the extent the raster is laid over (west edge min_x, south edge min_y)
    double pix_size = 0.0;
    double pix_height = 0.0; // of pixels that are not square; 0: pix_size
    double min_alt = 0.0;    // the header's altitudes
    double max_alt = 0.0;
    std::string threads_notice; // a line for standard error when the system refused threads
};

// Where the finished raster goes.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called once every record is read and the level table is made, before the first row.
    virtual void start(const ConvertResult& result) = 0;
    // Row i (0 is the northern one), nb_col bytes from west to east; rows come in order.
    virtual void row(std::int32_t i, std::span<const unsigned char> bytes) = 0;
    // Called after the last row, still within the "output" phase (a file sink closes its file).
    virtual void done() {}
};

// What the interval is chosen from, once the raster is drawn.
struct IntervalQuestion {
    std::int64_t default_intervalo = 0; // from the 9th and 10th distinct altitudes drawn
    double min_dyn = 0.0;               // the lowest altitude drawn
    double max_alt = 0.0;               // the header's highest altitude
    std::int32_t val_minimo = 0;        // min_dyn truncated: the altitude of level 1
    std::int32_t val_maximo = 0;        // max_alt truncated
};

// Chooses the altimetric interval: any non-zero interval that gives at most max_levels levels
// from val_minimo to val_maximo. It may ask a person (the dialogue) or check a fixed value (the
// companions); it throws to end the run.
using IntervalChooser = std::function<std::int64_t(const IntervalQuestion&)>;

// Calls at the points of a run where a caller may show or decide something; every one may be
// left empty. They run on the caller's thread.
struct ConvertHooks {
    // The name of each phase as it starts ("setup", "read", "scan", "classify", "thin",
    // "output"), and "end" when the run is done: for measurements.
    std::function<void(const char* phase)> phase;
    // The grid, once laid over the extent and before its store is made.
    std::function<void(const GridGeometry&)> grid_sized;
    // The system refused some of the threads asked for: the line that says so (the run goes on
    // with those it could start; ConvertResult::threads_notice holds the line too).
    std::function<void(const std::string& notice)> threads_refused;
    // The grid will be held in strips: a caller writing a file of the raster may check its
    // room now rather than find out at the end.
    std::function<void(const GridGeometry&)> in_strips;
    // Chooses the interval; empty: fixed_interval(request) decides.
    IntervalChooser choose_interval;
    // The level table, once made and before the cells are classified.
    std::function<void(const LevelTable&)> levels_made;
    // Called with rows 200, 400, ... as the classification reaches them (the run that holds
    // the row, before it is classified).
    RowProgress progress;
};

// The header records of the contour bytes, read as convert() reads them (the reader reads ahead:
// the source is then good for a restart only). Throws InputError for a header that cannot be
// read or used.
[[nodiscard]] Header read_contour_header(ByteSource& contours, const std::string& path);

// The header records of the contour bytes, then every coded record after them, a batch at a time
// and in order, as convert() reads them: for a caller that looks at the records themselves (the
// benchmark's export of the lines). The records of a batch stay valid until the next call.
// Throws InputError for what convert() reads as an error in the text.
Header read_contour_records(ByteSource& contours, const std::string& path,
                            const std::function<void(std::span<const Record>)>& batch);

// True when a run of `settings` (resolved) holds a grid of `geometry` in strips, its codes in
// spill files: when strips are asked for (band_rows), or when the grid and the reading's buffers
// do not fit in the memory budget.
[[nodiscard]] bool held_in_strips(const GridGeometry& geometry, const Settings& settings);

// The chooser of a caller that cannot ask again: request.intervalo, or the default interval when
// it is absent. Throws InputError (on request.path) for an interval of 0 and for one that gives
// more than max_levels levels.
[[nodiscard]] IntervalChooser fixed_interval(const ConvertRequest& request);

// Runs the phases on `contours` and hands the raster to `sink`. With several threads, `contours`
// may be read on another thread than the caller's; the hooks and the sink are called on the
// caller's. Throws InputError for a pixel size that is not a positive number.
ConvertResult convert(ByteSource& contours, const ConvertRequest& request, RowSink& sink,
                      const ConvertHooks& hooks = {});

// The same run on records given as records (read/record_feed.h): the header and the coded
// records of the contour file they stand for, drawn as the reader would draw that file's, on
// every thread of the run. The messages name the lines of that file. Where the grid is held in
// strips, the records are read as their contour text.
ConvertResult convert(RecordFeed& records, const ConvertRequest& request, RowSink& sink,
                      const ConvertHooks& hooks = {});

} // namespace isoline
