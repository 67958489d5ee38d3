// The surface from the lines: the conversion's reading and drawing, then an interpolation phase,
// its rows handed to a sink of reals. Each crossed cell keeps the range of the altitudes of the
// lines through it; every other cell gets the thin plate's value between them (see
// surface/interpolation.h).
//
//   "setup"   the header, the grid laid over its extent (or the request's), the budget checked;
//   "read"    every record read and every segment kept, as convert() reads them;
//   "draw"    the segments' cells, each crossed cell the range of its lines' altitudes;
//   "surface" the interpolation;
//   "output"  the rows to the sink, then "end".
//
// Errors: InputError for what is wrong in the input (as convert() gives them) and for a grid that
// no line crosses; RunError for a grid whose surface does not fit in the memory budget, naming
// the memory it needs.
#pragma once

#include "common/byte_source.h"
#include "convert.h"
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

struct SurfaceRequest {
    std::string path;             // names the contour bytes in messages
    double pix_size = 0.0;        // side of a pixel in map units, above 0
    std::optional<Extent> extent; // replaces the header's extent
    // The window of the raster to keep: the surface is made over the whole frame, so that any
    // window is the crop of any larger one of the same frame; NaN beyond the frame.
    std::optional<RasterWindow> window;
    Settings settings{};
    // The altitudes are counted in units of 1/altitude_scale; the surface is in metres.
    double altitude_scale = 1.0;
};

struct SurfaceResult {
    std::int32_t nb_lig = 0;
    std::int32_t nb_col = 0;
    Extent extent; // the extent the raster is laid over (west edge min_x, south edge min_y)
    double pix_size = 0.0;
    std::vector<double> altitudes; // the distinct altitudes of the lines drawn, in order
    double low = 0.0;              // the surface's lowest and highest values
    double high = 0.0;
    std::string threads_notice;
};

class SurfaceSink {
public:
    virtual ~SurfaceSink() = default;
    virtual void start(const SurfaceResult& result) = 0;
    // Row i (0 is the northern one), nb_col values from west to east; rows come in order.
    virtual void row(std::int32_t i, std::span<const float> values) = 0;
    virtual void done() {}
};

// Bytes of memory a surface of nb_lig x nb_col cells takes at most, the reading aside.
[[nodiscard]] std::uint64_t surface_memory(std::int64_t nb_lig, std::int64_t nb_col);
// Throws the RunError of a surface of nb_lig x nb_col cells that the budget of `settings` does
// not hold: "<path>: the surface of R lines and C columns needs <size> of memory, beyond the
// budget of <size> (<what limits it>)".
void check_surface_budget(const std::string& path, std::int64_t nb_lig, std::int64_t nb_col,
                          const Settings& settings);

SurfaceResult surface(ByteSource& contours, const SurfaceRequest& request, SurfaceSink& sink,
                      const std::function<void(const char*)>& phase = {});
SurfaceResult surface(RecordFeed& records, const SurfaceRequest& request, SurfaceSink& sink,
                      const std::function<void(const char*)>& phase = {});

} // namespace isoline
