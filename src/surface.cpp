// The surface from the lines: the records read and their segments kept by the conversion's
// parallel reading, their cells found by its chain of cells, then the interpolation phase.
#include "surface.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text_format.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "grid/trace_droite.h"
#include "platform/huge_pages.h"
#include "read/contour_reader.h"
#include "read/parallel_draw.h"
#include "read/record_loop.h"
#include "store/raster_store.h"
#include "surface/interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <utility>

namespace isoline {

namespace {

// Segments a run holds at most, as the spill files of a run in bands hold them.
constexpr std::uint32_t longest_run = 4096;

void check_pixel(const SurfaceRequest& request)
{
    if (!(request.pix_size > 0.0) || !std::isfinite(request.pix_size)) {
        throw InputError(request.path + ": the pixel size must be a positive number, not " +
                         shortest(request.pix_size));
    }
}

// The cells of every kept segment, band by band: a band's rows cleared, then its segments replayed
// by one task onto them, then released. A cell's range is the lowest and highest altitude of the
// segments through it, which does not depend on the order they come in.
void draw_crossings(std::vector<std::vector<std::uint32_t>>& kept, const Bands& bands,
                    const AltitudeCodes& codes, double scale, Crossings& crossings,
                    WorkerPool& pool)
{
    const std::int32_t nb_lig = crossings.rows();
    const std::int32_t nb_col = crossings.cols();
    std::vector<float> altitudes(codes.size());
    for (std::size_t c = 1; c < codes.size(); ++c) {
        altitudes[c] = static_cast<float>(
            static_cast<double>(codes.value(static_cast<std::uint32_t>(c))) / scale);
    }
    parallel_for(pool, bands.count(), [&](int band) {
        const std::int32_t first = bands.first_row(band);
        const std::int32_t last = bands.first_row(band + 1);
        crossings.clear_rows(first, last);
        std::vector<std::uint32_t>& words = kept[static_cast<std::size_t>(band)];
        for (std::size_t w = 0; w < words.size();) {
            const std::uint32_t count = words[w];
            const std::uint32_t code = words[w + 1];
            const float altitude = altitudes[code];
            const auto put = [&](std::int32_t i, std::int32_t j) {
                if (i >= first && i < last) {
                    crossings.cross(i, j, altitude);
                }
            };
            for (std::uint32_t s = 0; s < count; ++s) {
                const std::size_t at = w + 2 + 2 * std::size_t{s};
                if (code != 0) {
                    trace_chain(nb_lig, nb_col, static_cast<std::int32_t>(words[at]),
                                static_cast<std::int32_t>(words[at + 1]),
                                static_cast<std::int32_t>(words[at + 2]),
                                static_cast<std::int32_t>(words[at + 3]), put);
                }
            }
            w += SegmentRuns::run_words(count);
        }
        words = std::vector<std::uint32_t>(); // drawn: its memory goes to the bands still drawing
    });
}

// The rows (or columns) of the frame that a run keeps: all of them, or the window's.
struct Span {
    std::int32_t first = 0;
    std::int32_t count = 0;
};

Span window_span(const std::optional<RasterWindow>& window, const GridGeometry& g, bool rows)
{
    if (!window) {
        return {0, rows ? g.nb_lig : g.nb_col};
    }
    return rows ? Span{window->top, window->nb_lig} : Span{window->left, window->nb_col};
}

// text_scale: what the altitude records of the text are multiplied by as they are read (a
// contour file's altitudes counted in the request's units; a feed's come counted already).
// read_done runs once every record is read: reader and rest are not used after it, and may go.
SurfaceResult run_surface(Header header, ContourReader& reader, ByteSource& rest,
                          const SurfaceRequest& request, double text_scale, SurfaceSink& sink,
                          const std::function<void(const char*)>& phase,
                          const std::function<void()>& read_done)
{
    replace_extent(header, request.extent);
    GridGeometry geometry =
        request.window ? request.window->frame : size_grid(header, request.pix_size, request.path);
    geometry.altitude_scale = text_scale;
    // The interpolation weighs its neighbours alike along rows and columns.
    if (geometry.pix_height > 0.0 && geometry.pix_height != geometry.pix_size) {
        throw InputError(request.path + ": the surface is made on square pixels, not of " +
                         shortest(geometry.pix_size) + " by " + shortest(geometry.pix_height) +
                         "; give -tr one size, or -ts counts of square pixels");
    }
    const Settings settings = resolved(request.settings);
    check_surface_budget(request.path, geometry.nb_lig, geometry.nb_col, settings);
    WorkerPool pool(settings.threads);
    SurfaceResult result;
    result.threads_notice = fewer_threads_notice(pool);

    // Every record read, its segments kept by the bands of rows they touch.
    StepTimes times;
    phase("read");
    const Bands bands(geometry.nb_lig, work_share_count(geometry.nb_lig, pool.threads()));
    std::vector<std::vector<std::uint32_t>> kept(static_cast<std::size_t>(bands.count()));
    AltitudeCodes codes;
    (void)spill_in_parallel(
        reader, rest, geometry, codes, pool, block_for(settings.memory->bytes, pool.threads()),
        bands, longest_run, [&kept](int band, const SegmentRuns& runs) {
            std::vector<std::uint32_t>& words = kept[static_cast<std::size_t>(band)];
            words.insert(words.end(), runs.words().begin(), runs.words().end());
        });
    read_done();

    // The cells the segments cross, each the range of their altitudes.
    times.step("read");
    phase("draw");
    Crossings crossings(geometry.nb_lig, geometry.nb_col, Crossings::Unset{});
    draw_crossings(kept, bands, codes, request.altitude_scale, crossings, pool);
    kept = {};
    // The reading's and the drawing's blocks, freed on many threads, stay with the heap otherwise.
    release_free_heap();
    const Span kept_rows = window_span(request.window, geometry, true);
    const Span kept_columns = window_span(request.window, geometry, false);
    bool crossed = false;
    for (std::int32_t i = std::max(kept_rows.first, 0);
         !crossed && i < std::min(kept_rows.first + kept_rows.count, geometry.nb_lig); ++i) {
        for (std::int32_t j = std::max(kept_columns.first, 0);
             j < std::min(kept_columns.first + kept_columns.count, geometry.nb_col); ++j) {
            if (crossings.crossed(crossings.z.at(i, j))) {
                crossed = true;
                break;
            }
        }
    }
    if (!crossed) {
        throw InputError(request.path + ": no line crosses the grid over " +
                         shortest(header.min_x) + " " + shortest(header.min_y) + " " +
                         shortest(header.max_x) + " " + shortest(header.max_y));
    }
    for (std::size_t c = 1; c < codes.size(); ++c) {
        result.altitudes.push_back(static_cast<double>(codes.value(static_cast<std::uint32_t>(c))) /
                                   request.altitude_scale);
    }
    std::sort(result.altitudes.begin(), result.altitudes.end());

    times.step("draw");
    phase("surface");
    const CellGrid<float> z = interpolate_surface(std::move(crossings), pool);

    phase("output");
    result.nb_lig = kept_rows.count;
    result.nb_col = kept_columns.count;
    result.extent = {header.min_x, header.min_y, header.max_x, header.max_y};
    if (request.window) {
        const double pix = geometry.pix_size;
        const double height = geometry.pix_height > 0.0 ? geometry.pix_height : pix;
        const double north = geometry.min_y + geometry.nb_lig * height;
        const double west = geometry.min_x + kept_columns.first * pix;
        const double top = north - kept_rows.first * height;
        result.extent = {west, top - kept_rows.count * height, west + kept_columns.count * pix,
                         top};
    }
    result.pix_size = request.pix_size;
    // The lowest and highest value, each band of rows its own on the pool.
    const int shares = work_share_count(z.rows, pool.threads());
    std::vector<std::pair<float, float>> extremes(static_cast<std::size_t>(shares));
    parallel_for(pool, shares, [&](int b) {
        const float* const from = z.cells.data() + z.at(work_share_start(z.rows, shares, b), 0);
        const float* const to = z.cells.data() + z.at(work_share_start(z.rows, shares, b + 1), 0);
        const auto [lo, hi] = std::minmax_element(from, to);
        extremes[static_cast<std::size_t>(b)] =
            from == to ? std::pair{z.cells[0], z.cells[0]} : std::pair{*lo, *hi};
    });
    result.low = static_cast<double>(extremes[0].first);
    result.high = static_cast<double>(extremes[0].second);
    for (const auto& [lo, hi] : extremes) {
        result.low = std::min(result.low, static_cast<double>(lo));
        result.high = std::max(result.high, static_cast<double>(hi));
    }
    sink.start(result);
    // The window's rows of the frame's surface, NaN beyond it; a row that lies on the frame
    // straight from the surface.
    std::vector<float> row(static_cast<std::size_t>(kept_columns.count));
    const bool columns_on_frame =
        kept_columns.first >= 0 && kept_columns.first + kept_columns.count <= geometry.nb_col;
    for (std::int32_t w = 0; w < kept_rows.count; ++w) {
        const std::int32_t i = kept_rows.first + w;
        if (columns_on_frame && i >= 0 && i < geometry.nb_lig) {
            sink.row(w, std::span<const float>(z.cells.data() + z.at(i, kept_columns.first),
                                               static_cast<std::size_t>(kept_columns.count)));
            continue;
        }
        for (std::int32_t c = 0; c < kept_columns.count; ++c) {
            const std::int32_t j = kept_columns.first + c;
            const bool on_frame = i >= 0 && i < geometry.nb_lig && j >= 0 && j < geometry.nb_col;
            row[static_cast<std::size_t>(c)] =
                on_frame ? z.cells[z.at(i, j)] : std::numeric_limits<float>::quiet_NaN();
        }
        sink.row(w, row);
    }
    sink.done();
    times.step("output");
    phase("end");
    return result;
}

void no_phase(const char* /*name*/) {}

} // namespace

std::uint64_t surface_memory(std::int64_t nb_lig, std::int64_t nb_col)
{
    // The surface and each cell's state (5 bytes), the coarse grids while they are carried down
    // and the areas' runs and distances: under 8 bytes a cell measured on 100 M cells.
    return static_cast<std::uint64_t>(nb_lig) * static_cast<std::uint64_t>(nb_col) * 8U;
}

void check_surface_budget(const std::string& path, std::int64_t nb_lig, std::int64_t nb_col,
                          const Settings& settings)
{
    const Settings s = resolved(settings);
    const std::uint64_t needed =
        surface_memory(nb_lig, nb_col) + reading_bytes(s.threads, default_read_block);
    if (needed > s.memory->bytes) {
        throw RunError(path + ": the surface of " + std::to_string(nb_lig) + " lines and " +
                       std::to_string(nb_col) + " columns needs " + size_text(needed) +
                       " of memory, beyond the budget of " + size_text(s.memory->bytes) + " (" +
                       s.memory->name + ")");
    }
}

SurfaceResult surface(ByteSource& contours, const SurfaceRequest& request, SurfaceSink& sink,
                      const std::function<void(const char*)>& phase)
{
    const std::function<void(const char*)>& report = phase ? phase : no_phase;
    report("setup");
    check_pixel(request);
    ContourReader reader(contours, request.path);
    const Header header = read_header(reader, request.altitude_scale);
    return run_surface(header, reader, contours, request, request.altitude_scale, sink, report,
                       [] {});
}

SurfaceResult surface(RecordFeed& records, const SurfaceRequest& request, SurfaceSink& sink,
                      const std::function<void(const char*)>& phase)
{
    const std::function<void(const char*)>& report = phase ? phase : no_phase;
    report("setup");
    check_pixel(request);
    check_header(records.header(), request.path);
    // The records go through the reading as the contour text they stand for.
    WorkerPool renderers(std::max(1, std::min(4, resolved(request.settings).threads)));
    auto text = std::make_unique<RecordText>(records, renderers);
    auto reader = std::make_unique<ContourReader>(*text, request.path);
    const Header header = read_header(*reader);
    // The records' text, its waves of parts and the reader's buffers go once every record is read:
    // they would stay beside the surface's grids (80 MB for a 24 MB GeoPackage).
    return run_surface(header, *reader, *text, request, 1.0, sink, report, [&reader, &text] {
        reader.reset();
        text.reset();
    });
}

} // namespace isoline
