// The conversion's phases, from the contour bytes to the rows of the class raster.
#include "convert.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "read/contour_reader.h"
#include "schedule.h"
#include "store/raster_store.h"
#include "window_rows.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace isoline {

namespace {

// The first level offset + k x intervalo at or above `lowest`; none above `highest`.
std::optional<std::int32_t> first_level_of_offset(std::int64_t offset, std::int64_t intervalo,
                                                  std::int32_t lowest, std::int32_t highest)
{
    const std::int64_t step = intervalo < 0 ? -intervalo : intervalo;
    const std::int64_t from = std::int64_t{lowest} - offset;
    std::int64_t k = from / step;
    if (k * step < from) {
        ++k;
    }
    const std::int64_t first = offset + k * step;
    if (first > highest) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(first);
}

// The altitude of level 1: the lowest altitude drawn, truncated, or with an offset the first
// level of the offset at or above it (none when it lies above the highest).
std::optional<std::int32_t> first_level(const std::optional<std::int64_t>& offset,
                                        std::int64_t intervalo, std::int32_t val_minimo,
                                        std::int32_t val_maximo)
{
    if (!offset) {
        return val_minimo;
    }
    return first_level_of_offset(*offset, intervalo, val_minimo, val_maximo);
}

} // namespace

Header read_contour_header(ByteSource& contours, const std::string& path)
{
    ContourReader reader(contours, path);
    return read_header(reader);
}

Header read_contour_records(ByteSource& contours, const std::string& path,
                            const std::function<void(std::span<const Record>)>& batch)
{
    ContourReader reader(contours, path);
    const Header header = read_header(reader);
    for (std::span<const Record> records; !(records = reader.next_batch()).empty();) {
        batch(records);
    }
    return header;
}

bool held_in_strips(const GridGeometry& geometry, const Settings& settings)
{
    return settings.band_rows.has_value() ||
           !grid_fits_in_memory(geometry, *settings.memory, settings.threads);
}

IntervalChooser fixed_interval(const ConvertRequest& request)
{
    return [path = request.path, given = request.intervalo, offset = request.level_offset,
            scale = request.altitude_scale](const IntervalQuestion& q) {
        // Without a dialogue a refused interval cannot be asked for again.
        const std::int64_t intervalo = given.value_or(q.default_intervalo);
        if (intervalo == 0) {
            throw InputError(path + (given ? ": the altimetric interval must not be 0"
                                           : ": the default altimetric interval, from the "
                                             "9th and 10th distinct altitudes drawn, is 0; "
                                             "give an interval"));
        }
        const auto first = first_level(offset, intervalo, q.val_minimo, q.val_maximo);
        const std::int64_t num_segment =
            first ? count_segments(*first, q.val_maximo, intervalo) : -1;
        if (num_segment > max_segments) {
            const auto altitude = [scale](std::int64_t a) {
                return scale == 1.0 ? std::to_string(a) : shortest(static_cast<double>(a) / scale);
            };
            throw InputError(path + ": " + (given ? "the" : "the default") +
                             " altimetric interval " + altitude(intervalo) + " gives " +
                             std::to_string(num_segment + 1) + " levels from " + altitude(*first) +
                             " to " + altitude(q.val_maximo) + ", more than " +
                             std::to_string(max_levels));
        }
        return intervalo;
    };
}

namespace {

// Where the phases take their records from: drawn into a store, and read again from the first
// coded record when the codes outgrow the store in memory.
class Reading {
public:
    virtual ~Reading() = default;
    virtual Drawn draw(RasterStore& store, AltitudeCodes& codes, WorkerPool& pool) = 0;
    // Back to the first coded record; false when the source cannot be read again.
    virtual bool again() = 0;
    // What the altitudes of the records read are multiplied by as they are drawn.
    [[nodiscard]] virtual double altitude_scale() const = 0;
    // Once every record is drawn: the header's altitudes as the source gives them now.
    virtual void complete(Header& /*header*/) {}
};

// The contour bytes, through the reader that read their header, their altitudes counted in
// units of 1/scale.
class TextReading final : public Reading {
public:
    TextReading(ByteSource& contours, ContourReader& reader, const std::string& path, double scale)
        : contours_(contours), reader_(&reader), source_(&contours), path_(path), scale_(scale)
    {
    }
    [[nodiscard]] double altitude_scale() const override { return scale_; }
    Drawn draw(RasterStore& store, AltitudeCodes& codes, WorkerPool& /*pool*/) override
    {
        return store.read_and_draw(*reader_, *source_, codes);
    }
    bool again() override
    {
        // A source that cannot be read again, a pipe, keeps the error.
        if (!contours_.positional() && !contours_.restart()) {
            return false;
        }
        source_ = contours_.positional() ? &from_start_.emplace(contours_) : &contours_;
        reader_ = &reader_again_.emplace(*source_, path_);
        (void)read_header(*reader_);
        return true;
    }

private:
    ByteSource& contours_;
    ContourReader* reader_;
    ByteSource* source_;
    const std::string& path_;
    double scale_;
    std::optional<SourceFromStart> from_start_;
    std::optional<ContourReader> reader_again_;
};

// The records of a feed, whose altitudes come in the request's units already.
class FeedReading final : public Reading {
public:
    FeedReading(RecordFeed& feed, const std::string& path) : feed_(feed), path_(path) {}
    [[nodiscard]] double altitude_scale() const override { return 1.0; }
    Drawn draw(RasterStore& store, AltitudeCodes& codes, WorkerPool& pool) override
    {
        return store.draw_records(feed_, codes, pool);
    }
    bool again() override { return feed_.restart(); }
    void complete(Header& header) override
    {
        const Header now = feed_.header();
        header.min_alt = now.min_alt;
        header.max_alt = now.max_alt;
        check_header(header, path_);
    }

private:
    RecordFeed& feed_;
    const std::string& path_;
};

// The phases from the grid on, over `header` (whose extent the request's replaces).
ConvertResult run_phases(Header header, Reading& reading, const ConvertRequest& request,
                         RowSink& sink, const ConvertHooks& hooks)
{
    const auto phase = [&hooks](const char* name) {
        if (hooks.phase) {
            hooks.phase(name);
        }
    };
    replace_extent(header, request.extent);
    GridGeometry geometry =
        request.window ? held_grid(*request.window)
                       : size_grid(header, request.pix_size, request.path, request.pix_height);
    geometry.altitude_scale = reading.altitude_scale();
    if (hooks.grid_sized) {
        hooks.grid_sized(geometry);
    }
    const Settings settings = resolved(request.settings);
    // A budget too small for the reading's buffers of every thread runs on fewer.
    WorkerPool pool(threads_in_budget(geometry.nb_col, settings.memory->bytes, settings.threads));
    std::string threads_notice = fewer_threads_notice(pool);
    if (!threads_notice.empty() && hooks.threads_refused) {
        hooks.threads_refused(threads_notice);
    }
    const StoreOptions options{*settings.memory, settings.band_rows, settings.spill_parent};
    std::unique_ptr<RasterStore> store = make_raster_store(geometry, options, pool);
    if (store->in_strips() && hooks.in_strips) {
        hooks.in_strips(geometry);
    }

    // Every polyline drawn into the altitude grid.
    phase("read");
    AltitudeCodes codes;
    Drawn drawn = reading.draw(*store, codes, pool);
    if (drawn.outgrown && reading.again()) {
        // The codes outgrew the budget in memory: the source is read again, in strips (a source
        // that cannot be, a pipe, keeps the error). Nothing of the first reading is seen: it
        // stopped before its first error, and it showed nothing.
        store.reset();
        store = make_strip_store(geometry, options, pool);
        codes = AltitudeCodes();
        drawn = reading.draw(*store, codes, pool);
    }
    const double min_dyn = drawn.or_throw();
    reading.complete(header);

    // The default interval from the distinct altitudes, then the interval chosen.
    phase("scan");
    ConvertResult result;
    result.threads_notice = std::move(threads_notice);
    IntervalQuestion question;
    question.default_intervalo = default_interval(store->scan_distinct(codes));
    question.min_dyn = min_dyn;
    question.max_alt = header.max_alt;
    question.val_minimo = result.val_minimo = integer_part(min_dyn);
    question.val_maximo = result.val_maximo = integer_part(header.max_alt);
    result.intervalo =
        hooks.choose_interval ? hooks.choose_interval(question) : fixed_interval(request)(question);

    // The level table; every drawn cell gets its level number.
    phase("classify");
    std::int64_t num_segment = -1;
    if (const auto first = first_level(request.level_offset, result.intervalo, result.val_minimo,
                                       result.val_maximo)) {
        result.val_minimo = *first;
        num_segment = count_segments(result.val_minimo, result.val_maximo, result.intervalo);
    }
    const LevelTable levels = level_table(result.val_minimo, result.intervalo, num_segment);
    if (hooks.levels_made) {
        hooks.levels_made(levels);
    }
    LevelTable assigned = levels;
    if (request.classify_top && num_segment >= 0) {
        ++assigned.num_segment;
    }
    const std::vector<unsigned char> table = class_table(codes, assigned);

    // Then for each run of rows: every drawn cell gets its level number; the corner pixel of
    // every right-angled bend goes back to background; the rows go to the sink.
    result.nb_lig = geometry.nb_lig;
    result.nb_col = geometry.nb_col;
    result.levels.assign(levels.tabord.begin() + 1, levels.tabord.end());
    result.extent = {header.min_x, header.min_y, header.max_x, header.max_y};
    result.pix_size = request.pix_size;
    result.pix_height = request.pix_height;
    result.min_alt = header.min_alt;
    result.max_alt = header.max_alt;
    // A window keeps the rows and columns it asks for of the ones held.
    std::optional<WindowRows> window;
    RowSink& out = request.window ? window.emplace(*request.window, geometry, sink) : sink;
    ScheduleCalls calls;
    calls.phase = [&](const char* name) {
        phase(name);
        if (std::string_view(name) == "output") {
            out.start(result);
        }
    };
    calls.progress = hooks.progress;
    classify_thin_write(
        *store, table, pool, calls,
        [&out](std::int32_t i, std::span<const unsigned char> row) { out.row(i, row); });
    out.done();
    if (request.window) {
        result.nb_lig = request.window->nb_lig;
        result.nb_col = request.window->nb_col;
    }
    phase("end");
    return result;
}

// The pixel size, checked before anything is read.
void check_pixel(const ConvertRequest& request)
{
    if (!(request.pix_size > 0.0) || !std::isfinite(request.pix_size)) {
        throw InputError(request.path + ": the pixel size must be a positive number, not " +
                         shortest(request.pix_size));
    }
    if (!(request.pix_height >= 0.0) || !std::isfinite(request.pix_height)) {
        throw InputError(request.path + ": the pixel height must be a positive number, not " +
                         shortest(request.pix_height));
    }
}

} // namespace

ConvertResult convert(ByteSource& contours, const ConvertRequest& request, RowSink& sink,
                      const ConvertHooks& hooks)
{
    // Header (or the extent that replaces its own), grid size and the store of the grid.
    if (hooks.phase) {
        hooks.phase("setup");
    }
    check_pixel(request);
    ContourReader reader(contours, request.path);
    const Header header = read_header(reader, request.altitude_scale);
    TextReading reading(contours, reader, request.path, request.altitude_scale);
    return run_phases(header, reading, request, sink, hooks);
}

ConvertResult convert(RecordFeed& records, const ConvertRequest& request, RowSink& sink,
                      const ConvertHooks& hooks)
{
    if (hooks.phase) {
        hooks.phase("setup");
    }
    check_pixel(request);
    const Header header = records.header();
    check_header(header, request.path);
    FeedReading reading(records, request.path);
    return run_phases(header, reading, request, sink, hooks);
}

} // namespace isoline
