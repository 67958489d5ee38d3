// The conversion's phases in the order of a dialogue run, with the answers given up front and
// the raster handed on by rows instead of written to a file.
#include "convert.h"

#include "altitude_codes.h"
#include "classification.h"
#include "contour_reader.h"
#include "draw_contours.h"
#include "errors.h"
#include "grid_setup.h"
#include "levels.h"
#include "numbers.h"
#include "raster_store.h"
#include "run_settings.h"
#include "thinning.h"
#include "worker_pool.h"

#include <cmath>
#include <utility>

namespace isoline {

namespace {

// The interval to use, or the reason there is none: without a dialogue a refused interval
// cannot be asked for again.
std::int64_t checked_interval(const ConvertRequest& request, std::int64_t default_intervalo,
                              std::int32_t val_minimo, std::int32_t val_maximo)
{
    const std::int64_t intervalo = request.intervalo.value_or(default_intervalo);
    if (intervalo == 0) {
        throw InputError(request.path + (request.intervalo
                                             ? ": the altimetric interval must not be 0"
                                             : ": the default altimetric interval, from the "
                                               "9th and 10th distinct altitudes drawn, is 0; "
                                               "give an interval"));
    }
    const std::int64_t num_segment = count_segments(val_minimo, val_maximo, intervalo);
    if (num_segment > max_segments) {
        throw InputError(request.path + ": " + (request.intervalo ? "the" : "the default") +
                         " altimetric interval " + std::to_string(intervalo) + " gives " +
                         std::to_string(num_segment + 1) + " levels from " +
                         std::to_string(val_minimo) + " to " + std::to_string(val_maximo) +
                         ", more than " + std::to_string(max_levels));
    }
    return intervalo;
}

} // namespace

ConvertResult convert(ByteSource& contours, const ConvertRequest& request, RowSink& sink)
{
    if (!(request.pix_size > 0.0) || !std::isfinite(request.pix_size)) {
        throw InputError(request.path + ": the pixel size must be a positive number, not " +
                         shortest(request.pix_size));
    }
    // Header (or the extent that replaces its own), grid size and the altitude grid.
    ContourReader reader(contours, request.path);
    Header header = read_header(reader);
    if (request.extent) {
        header.min_x = request.extent->min_x;
        header.min_y = request.extent->min_y;
        header.max_x = request.extent->max_x;
        header.max_y = request.extent->max_y;
    }
    const GridGeometry geometry = size_grid(header, request.pix_size, request.path);
    AltitudeCodes codes;
    const int threads = request.threads > 0 ? request.threads : run_threads();
    WorkerPool pool(threads);
    RasterStore dtab(geometry, request.memory ? *request.memory : run_memory(threads), pool,
                     forced_band_rows());

    // Every polyline drawn into the altitude grid.
    const double min_dyn = dtab.read_and_draw(reader, contours, codes);

    // The interval: the one asked for, or the default from the distinct altitudes.
    ConvertResult result;
    result.val_minimo = integer_part(min_dyn);
    result.val_maximo = integer_part(header.max_alt);
    result.intervalo = checked_interval(request, default_interval(dtab.scan_distinct(codes)),
                                        result.val_minimo, result.val_maximo);

    // The level table; every drawn cell gets its level number.
    const LevelTable levels =
        level_table(result.val_minimo, result.intervalo,
                    count_segments(result.val_minimo, result.val_maximo, result.intervalo));
    // No console to show progress on.
    dtab.classify(codes, levels, {});

    // The corner pixel of every right-angled bend goes back to background.
    dtab.thin();

    // The raster, row by row.
    result.nb_lig = geometry.nb_lig;
    result.nb_col = geometry.nb_col;
    result.levels.assign(levels.tabord.begin() + 1, levels.tabord.end());
    result.extent = {header.min_x, header.min_y, header.max_x, header.max_y};
    result.pix_size = request.pix_size;
    result.min_alt = header.min_alt;
    result.max_alt = header.max_alt;
    sink.start(result);
    dtab.write_rows(
        [&sink](std::int32_t i, std::span<const unsigned char> row) { sink.row(i, row); });
    return result;
}

} // namespace isoline
