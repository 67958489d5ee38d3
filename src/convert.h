// The conversion without the dialogue: contour bytes, a pixel size and an interval in, the class
// raster out row by row, with the values that its descriptor and its georeferencing need.
#pragma once

#include "byte_source.h"
#include "platform/memory_limit.h"

#include <cstdint>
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

struct ConvertRequest {
    std::string path;                      // names the contour bytes in messages
    double pix_size = 0.0;                 // side of a pixel in map units, above 0
    std::optional<std::int64_t> intervalo; // absent: the default interval of the dialogue
    std::optional<Extent> extent;          // replaces the header's extent
    int threads = 0;                       // 0: as the environment says (see run_settings.h)
    std::optional<MemoryLimit> memory = std::nullopt; // replaces the budget the environment sets
};

struct ConvertResult {
    std::int32_t nb_lig = 0;
    std::int32_t nb_col = 0;
    std::int32_t val_minimo = 0; // altitude of level 1
    std::int32_t val_maximo = 0; // the header's highest altitude, truncated
    std::int64_t intervalo = 0;
    // The altitude of every level of the slice table, level 1 first; the last one is listed
    // but never assigned to a pixel.
    std::vector<std::int64_t> levels;
    Extent extent; // the extent the raster is laid over (west edge min_x, south edge min_y)
    double pix_size = 0.0;
    double min_alt = 0.0; // the header's altitudes
    double max_alt = 0.0;
};

// Where the finished raster goes.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called once the raster is complete, before its first row.
    virtual void start(const ConvertResult& result) = 0;
    // Row i (0 is the northern one), nb_col bytes from west to east; rows come in order.
    virtual void row(std::int32_t i, std::span<const unsigned char> bytes) = 0;
};

// Runs the phases of a conversion on `contours` and hands the raster to `sink`. With several
// threads, `contours` may be read on another thread than the caller's. Throws
// InputError for everything the dialogue would report, and also for an interval of 0 (given,
// or the default) and one that gives more than 254 levels, since nobody can be asked again.
ConvertResult convert(ByteSource& contours, const ConvertRequest& request, RowSink& sink);

} // namespace isoline
