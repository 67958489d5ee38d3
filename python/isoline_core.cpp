// The Python module's calls into the conversion: the requests made from its settings, the rows
// kept in memory, features fed as records, and the errors made the module's two kinds.
#include "isoline_core.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "contour_text.h"
#include "convert.h"
#include "lattice_window.h"
#include "level_units.h"
#include "platform/huge_pages.h"
#include "platform/memory_limit.h"
#include "platform/processors.h"
#include "platform/signal_cleanup.h"
#include "settings.h"
#include "surface.h"

#ifdef ISOLINE_WITH_GDAL
#include "gdal_support.h"
#include "import.h"
#include "rasterize.h"
#include "surface_tool.h"
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>

namespace isoline::python {

void* raster_block(std::size_t bytes)
{
    // From the size on which the conversion's grids are put on huge pages too.
    constexpr std::size_t huge_from = std::size_t{8} << 20;
    void* const block = ::operator new(bytes);
    if (bytes >= huge_from) {
        advise_huge_pages(block, bytes);
    }
    return block;
}

namespace {

// The share of the whole that the reading and drawing take; the rows take the rest.
constexpr double reading_share = 0.9;

// Runs `work`, its errors made the module's own.
template <typename Work> auto translated(Work&& work)
{
    // InputError becomes BadInput and RunError becomes SystemFailure; an exception of another kind
    // passes through unchanged. The public functions put their whole body in here so that neither
    // of the program's two kinds reaches the caller.
    try {
        return work();
    } catch (const InputError& error) {
        throw BadInput(error.what());
    } catch (const RunError& error) {
        throw SystemFailure(error.what());
    }
}

// Whether `source` names nothing: no file of that name, and not one of GDAL's other names (a
// /vsi path, a URL, a DRIVER:... connection).
bool names_nothing(const std::string& source)
{
    if (source.starts_with("/vsi") || source.find("://") != std::string::npos) {
        return false;
    }
    const std::size_t colon = source.find(':');
    if (colon != std::string::npos && colon > 1 &&
        std::all_of(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
        return false;
    }
    std::error_code error;
    return std::filesystem::symlink_status(source, error).type() ==
           std::filesystem::file_type::not_found;
}

// translated() for work that opens `source` first: a source that cannot be opened because it
// names nothing is a MissingFile.
template <typename Work> auto on_source(const std::string& source, Work&& work)
{
    const auto missing = [&source](const std::exception& error) {
        if (std::string_view(error.what()).find("cannot open") != std::string_view::npos &&
            names_nothing(source)) {
            throw MissingFile(error.what());
        }
    };
    try {
        return translated(std::forward<Work>(work));
    } catch (const BadInput& error) {
        missing(error);
        throw;
    } catch (const SystemFailure& error) {
        missing(error);
        throw;
    }
}

ConvertRequest request_of(const std::string& path, const ConversionSettings& s)
{
    ConvertRequest request;
    request.path = path;
    request.pix_size = s.pixel;
    request.intervalo = s.interval;
    if (s.extent) {
        request.extent = Extent{s.extent->min_x, s.extent->min_y, s.extent->max_x, s.extent->max_y};
    }
    // The environment's settings, ISOLINE_BAND_ROWS and TMPDIR among them, read at each call;
    // then the caller's threads and budget.
    request.settings = settings_from_environment();
    if (s.threads) {
        // The bounds of ISOLINE_THREADS, in a message that names the argument.
        try {
            request.settings.threads =
                run_threads(std::to_string(*s.threads), available_processors());
        } catch (const InputError& error) {
            std::string text = error.what();
            text.replace(0, std::string_view("ISOLINE_THREADS").size(), "threads");
            throw InputError(text);
        }
    }
    if (s.memory) {
        try {
            request.settings.memory =
                run_memory(s.memory, effective_memory_limit(), request.settings.threads);
        } catch (const InputError&) {
            throw InputError("memory must be a number of bytes, or of K, M, G or T, not " +
                             quote_text(*s.memory));
        }
        // The size follows the name in every message that names the budget.
        request.settings.memory->name = "the memory budget given";
    }
    request.settings = resolved(request.settings);
    return request;
}

// The finished raster's rows kept in memory, and what the conversion tells of it.
class MemorySink final : public RowSink {
public:
    // Both arguments are held by reference and must outlive the sink.
    MemorySink(Raster& raster, const Progress& progress) : raster_(raster), progress_(progress) {}

    // Must run before the first row(), which copies into the storage sized here without checking
    // bounds. The factors are widened before the product, because 50000 rows of 50000 columns are
    // 2,500,000,000 cells, more than 32 signed bits hold.
    void start(const ConvertResult& r) override
    {
        raster_.rows = r.nb_lig;
        raster_.columns = r.nb_col;
        // Left unset: row() writes every byte.
        raster_.classes.resize(static_cast<std::size_t>(r.nb_lig) *
                               static_cast<std::size_t>(r.nb_col));
    }
    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        // The offset comes from the row's own length, so each row must be exactly nb_col bytes
        // long and i must lie in 0 to nb_lig - 1. With 300 columns, row 2 starts at byte 600.
        std::memcpy(raster_.classes.data() + static_cast<std::size_t>(i) * bytes.size(),
                    bytes.data(), bytes.size());
        if (progress_) {
            // Continues where the reading's share stopped: of 200 rows, row 99 reports 0.9 + 0.1 *
            // 100 / 200 = 0.95, and row 199 reports 1.
            progress_(reading_share + (1.0 - reading_share) * static_cast<double>(i + 1) /
                                          static_cast<double>(raster_.rows));
        }
    }

private:
    Raster& raster_;
    const Progress& progress_;
};

void describe(Raster& raster, const ConvertResult& r)
{
    raster.levels = r.levels;
    raster.interval = r.intervalo;
    raster.header_extent = {r.extent.min_x, r.extent.min_y, r.extent.max_x, r.extent.max_y};
    raster.pixel = r.pix_size;
    raster.pixel_height = r.pix_height > 0.0 && r.pix_height != r.pix_size ? r.pix_height : 0.0;
    // A header's grid, from its south-west corner; a grid laid as GDAL lays it replaces it.
    const double height = raster.pixel_height > 0.0 ? raster.pixel_height : raster.pixel;
    const double north = r.extent.min_y + static_cast<double>(r.nb_lig) * height;
    raster.geotransform = {r.extent.min_x, r.pix_size, 0.0, north, 0.0, -height};
    raster.min_alt = r.min_alt;
    raster.max_alt = r.max_alt;
    raster.notice = r.threads_notice;
}

ProgressFunction reading(const Progress& progress)
{
    if (!progress) {
        return {};
    }
    return [&progress](double fraction) { progress(reading_share * fraction); };
}

// The lines of a feature, as a layer's are read: visit(part, altitude) for each part that makes
// a line, in order, the rest counted.
template <typename Visit>
void for_each_line(const Feature& feature, bool z, Skipped& skipped, Visit&& visit)
{
    if (!feature.has_geometry) {
        ++skipped.no_geometry;
    } else if (!z && !feature.altitude) {
        ++skipped.no_altitude;
    } else if (!z && !usable_altitude(*feature.altitude)) {
        ++skipped.bad_altitude;
    } else if (feature.parts.empty()) {
        ++skipped.not_a_line;
    } else if (z && feature.parts.front().width < 3) {
        ++skipped.no_z;
    } else {
        for (const Part& part : feature.parts) {
            const double* v = part.values;
            const std::size_t w = part.width;
            if (!usable_part(
                    part.count, [v, w](std::size_t i) { return v[i * w]; },
                    [v, w](std::size_t i) { return v[i * w + 1]; }, skipped)) {
                continue;
            }
            double altitude = feature.altitude.value_or(0.0);
            if (z) {
                const auto same_z = part_z(
                    part.count, [v, w](std::size_t i) { return v[i * w + 2]; }, skipped);
                if (!same_z) {
                    continue;
                }
                altitude = *same_z;
            }
            visit(part, altitude);
        }
    }
}

// The records of a feature's lines, in the order of a layer's (append_feature_records),
// numbered on from `line`; the altitudes counted in units of 1/scale.
void feature_records(const Feature& feature, bool z, double scale, std::vector<Record>& records,
                     long& line)
{
    Skipped counted_before;
    append_feature_records(
        [&](auto&& line_of) {
            for_each_line(feature, z, counted_before, [&](const Part& part, double altitude) {
                const double* v = part.values;
                const std::size_t w = part.width;
                line_of(
                    altitude * scale, part.count, [v, w](std::size_t i) { return v[i * w]; },
                    [v, w](std::size_t i) { return v[i * w + 1]; });
            });
        },
        records, line);
}

// Where each part of the features' records starts, by feature, and the end: some four parts a
// thread in all, cut at the end of a feature once a part holds a fair share of the vertices, and
// none far beyond the records of one block of the drawing (64 Ki records, 2 MiB: the drawing cuts
// a larger part into blocks). A wave of the drawing then holds a thread's share of the lines, not
// a few of them, and waits as seldom as the contour text's reading does.
std::vector<std::size_t> part_starts(const std::vector<Feature>& features, int threads)
{
    // A record a vertex, and one for the feature itself.
    const auto weight = [](const Feature& feature) {
        std::size_t n = 1;
        for (const Part& part : feature.parts) {
            n += part.count;
        }
        return n;
    };
    std::size_t total = 0;
    for (const Feature& feature : features) {
        total += weight(feature);
    }
    constexpr std::size_t most_records = std::size_t{64} << 10;
    const std::size_t parts = static_cast<std::size_t>(std::max(threads, 1)) * 4;
    const std::size_t share = std::clamp<std::size_t>(total / parts, 1, most_records);
    std::vector<std::size_t> starts{0};
    std::size_t held = 0;
    for (std::size_t i = 0; i < features.size(); ++i) {
        held += weight(features[i]);
        if (held >= share) {
            starts.push_back(i + 1);
            held = 0;
        }
    }
    if (starts.back() != features.size()) {
        starts.push_back(features.size());
    }
    return starts;
}

// The records of features in memory, a wave of parts of features at a time, made side by side.
class FeatureRecords final : public SummaryFeed {
public:
    FeatureRecords(const std::vector<Feature>& features, bool z, double scale,
                   const LinesSummary& summary, std::string path, ProgressFunction progress,
                   int threads)
        : SummaryFeed(summary, std::move(path), std::move(progress)), features_(features), z_(z),
          scale_(scale), starts_(part_starts(features, threads))
    {
    }
    bool restart() override
    {
        next_ = 0;
        line_ = first_line;
        return true;
    }
    std::size_t next_parts(std::span<std::vector<Record>> parts, WorkerPool& pool) override
    {
        const std::size_t n = std::min(parts.size(), starts_.size() - 1 - next_);
        const std::size_t first = next_;
        parallel_for(pool, static_cast<int>(n), [&](int k) {
            std::vector<Record>& part = parts[static_cast<std::size_t>(k)];
            part.clear();
            long line = 0;
            const std::size_t at = first + static_cast<std::size_t>(k);
            for (std::size_t i = starts_[at]; i < starts_[at + 1]; ++i) {
                feature_records(features_[i], z_, scale_, part, line);
            }
        });
        number_lines(parts.first(n));
        next_ = first + n;
        if (progress_ && n > 0) {
            progress_(static_cast<double>(starts_[next_]) / static_cast<double>(features_.size()));
        }
        return n;
    }

private:
    const std::vector<Feature>& features_;
    bool z_;
    double scale_;
    std::vector<std::size_t> starts_; // of each part, by feature, and the end
    std::size_t next_ = 0;            // the next part
};

#ifdef ISOLINE_WITH_GDAL
// GDAL's session, one at a time however many Python threads convert.
std::mutex gdal_mutex;
#endif

// The lines of features in memory: their summary (the altitudes counted in units of
// 1/scale), what was skipped, and the coordinate system given, as WKT. InputError when no line
// is left to `verb`.
struct FeatureLines {
    LinesSummary summary;
    std::string skipped;
    std::string crs;
};

FeatureLines feature_lines(const std::vector<Feature>& features, bool z, double scale,
                           const std::string& crs, const std::string& name, const char* verb)
{
    FeatureLines lines;
    LinesSummary& summary = lines.summary;
    for (const Feature& feature : features) {
        for_each_line(feature, z, summary.skipped,
                      [&summary, scale](const Part& part, double altitude) {
                          const double* v = part.values;
                          const std::size_t w = part.width;
                          add_line(
                              summary, altitude * scale, part.count,
                              [v, w](std::size_t i) { return v[i * w]; },
                              [v, w](std::size_t i) { return v[i * w + 1]; });
                      });
    }
    summary.features = features.size();
    if (summary.lines == 0) {
        throw InputError(name + ": no line to " + verb + ": " +
                         (summary.skipped.total() == 0
                              ? std::string("no feature given")
                              : skipped_text(summary.skipped, summary.features)));
    }
    if (summary.skipped.total() != 0) {
        lines.skipped = skipped_text(summary.skipped, summary.features);
    }
#ifdef ISOLINE_WITH_GDAL
    if (!crs.empty()) {
        const std::lock_guard lock(gdal_mutex);
        const gis::GdalSession gdal("isoline");
        lines.crs = gis::srs_wkt(gis::srs_from_user_input(crs, "crs"));
    }
#else
    lines.crs = crs;
#endif
    return lines;
}

} // namespace

Raster convert_file(const std::string& path, const ConversionSettings& settings,
                    const Progress& progress)
{
    return on_source(path, [&] {
        const ConvertRequest request = request_of(path, settings);
        std::optional<ContourFile> file;
        try {
            file.emplace(path, reading(progress));
        } catch (const InputError& error) {
            throw SystemFailure(error.what()); // a file that cannot be opened: OSError
        }
        ContourFile& contours = *file;
        Raster raster;
        raster.source = path;
        MemorySink sink(raster, progress);
        describe(raster, convert(contours, request, sink));
        return raster;
    });
}

Raster convert_features(const std::vector<Feature>& features, bool z, const std::string& crs,
                        const ConversionSettings& settings, const GridChoices& grid,
                        const LevelChoices& levels, const Progress& progress)
{
    return translated([&] {
        const std::string name = "<lines>";
        ConvertRequest request = request_of(name, settings);
        // The grid is laid as isoline_rasterize lays it over a layer, once the lines are known.
        GridChoice choice{settings.pixel, grid.pixel_height, request.extent,
                          grid.size,      grid.tap,          false};
        request.extent.reset();
        if (!grid.size && (!(settings.pixel > 0.0) || !std::isfinite(settings.pixel))) {
            throw InputError(name + ": the pixel size must be a positive number, not " +
                             shortest(settings.pixel));
        }
        if (!grid.size && (!(grid.pixel_height >= 0.0) || !std::isfinite(grid.pixel_height))) {
            throw InputError(name + ": the pixel height must be a positive number, not " +
                             shortest(grid.pixel_height));
        }
        // An interval or an offset with a fraction counts the altitudes in its units, as
        // isoline_rasterize does.
        const LevelUnits units =
            levels.interval || levels.offset
                ? level_units(levels.interval, levels.offset, "interval", "offset")
                : LevelUnits{1.0, settings.interval, std::nullopt};
        request.intervalo = units.interval;
        request.level_offset = units.offset;
        request.altitude_scale = units.scale;
        request.classify_top = levels.top;
        const double scale = units.scale;
        const FeatureLines lines = feature_lines(features, z, scale, crs, name, "write");
        const LinesSummary& summary = lines.summary;
        Raster raster;
        raster.source = "lines in memory (altitude " + std::string(z ? "Z" : "given") + ")";
        raster.skipped = lines.skipped;
        raster.crs = lines.crs;
        const LaidGrid laid = lay_grid(choice, summary.envelope, name);
        request.pix_size = laid.pixel;
        request.pix_height = laid.pixel_height;
        request.extent = laid.extent;
        request.window = window_of(laid, summary.envelope, name);
        // The records of the features, made on the run's threads as the conversion draws them.
        FeatureRecords records(features, z, scale, summary, name, reading(progress),
                               request.settings.threads);
        MemorySink sink(raster, progress);
        describe(raster, convert(records, request, sink));
        raster.geotransform = laid.geotransform;
        raster.altitude_scale = scale;
        return raster;
    });
}

void hand_signals_to_python() { hand_signals_back(); }

std::uint64_t signals_seen() { return signals_handed_back(); }

namespace {

// The surface's rows kept in memory.
class SurfaceMemory final : public SurfaceSink {
public:
    SurfaceMemory(SurfaceRaster& raster, const Progress& progress)
        : raster_(raster), progress_(progress)
    {
    }
    void start(const SurfaceResult& r) override
    {
        raster_.rows = r.nb_lig;
        raster_.columns = r.nb_col;
        raster_.values.resize(static_cast<std::size_t>(r.nb_lig) *
                              static_cast<std::size_t>(r.nb_col));
        raster_.pixel = r.pix_size;
        raster_.extent = {r.extent.min_x, r.extent.min_y, r.extent.min_x + r.nb_col * r.pix_size,
                          r.extent.min_y + r.nb_lig * r.pix_size};
        raster_.altitudes = r.altitudes;
        raster_.notice = r.threads_notice;
    }
    void row(std::int32_t i, std::span<const float> values) override
    {
        std::memcpy(raster_.values.data() + static_cast<std::size_t>(i) * values.size(),
                    values.data(), values.size() * sizeof(float));
        if (progress_) {
            progress_(reading_share + (1.0 - reading_share) * static_cast<double>(i + 1) /
                                          static_cast<double>(raster_.rows));
        }
    }

private:
    SurfaceRaster& raster_;
    const Progress& progress_;
};

} // namespace

SurfaceRaster surface_features(const std::vector<Feature>& features, bool z, const std::string& crs,
                               const ConversionSettings& settings, const Progress& progress)
{
    return translated([&] {
        const std::string name = "<lines>";
        const ConvertRequest request = request_of(name, settings);
        const FeatureLines lines = feature_lines(features, z, 1.0, crs, name, "interpolate");
        const LinesSummary& summary = lines.summary;
        SurfaceRaster raster;
        raster.skipped = lines.skipped;
        raster.crs = lines.crs;
        // The grid that rasterize_lines lays over the same lines, and its window on the lattice.
        const GridChoice choice{settings.pixel, 0.0, request.extent, std::nullopt, false, false};
        const LaidGrid laid = lay_grid(choice, summary.envelope, name);
        FeatureRecords records(features, z, 1.0, summary, name, reading(progress),
                               request.settings.threads);
        SurfaceRequest s;
        s.path = name;
        s.pix_size = laid.pixel;
        s.extent = laid.extent;
        s.window = window_of(laid, summary.envelope, name);
        s.settings = request.settings;
        SurfaceMemory sink(raster, progress);
        (void)surface(records, s, sink);
        return raster;
    });
}

#ifdef ISOLINE_WITH_GDAL

bool have_gdal() { return true; }

namespace {

// The command line of a companion for a source's settings: the module's settings are checked as
// the programs check their command lines, so that a source gets the same answer either way.
class CommandLine {
public:
    // An absent value adds neither the option nor a word, which leaves the choice to the parser's
    // default.
    void add(const char* option, const std::optional<std::string>& value)
    {
        if (value) {
            arguments_.insert(arguments_.end(), {option, *value});
        }
    }
    void add(std::initializer_list<std::string> words)
    {
        arguments_.insert(arguments_.end(), words);
    }
    void add_source(const SourceSettings& s)
    {
        add("-l", s.layer);
        add("-where", s.where);
        add("-a", s.field);
        if (s.z) {
            add({"-3d"});
        }
    }
    [[nodiscard]] gis::Arguments arguments() const { return gis::Arguments(arguments_); }

private:
    std::vector<std::string> arguments_;
};

} // namespace

namespace {

// The rows of isoline_rasterize's raster kept in memory, its highest level put back to
// background unless -top, as the program writes them.
class MemoryLevels final : public LevelSink {
public:
    MemoryLevels(Raster& raster, bool top, gis::Progress& progress, const LevelsPlace& place)
        : raster_(raster), top_(top), progress_(progress)
    {
        const std::array<double, 6>& gt = place.geotransform;
        raster_.pixel = gt[1];
        raster_.geotransform = gt;
        if (place.srs != nullptr) {
            raster_.crs = gis::srs_wkt(*place.srs);
        }
        raster_.source = place.source_text;
        raster_.altitude_scale = place.altitude_scale;
    }
    [[nodiscard]] std::uint64_t top_pixels() const override { return top_pixels_; }
    [[nodiscard]] bool any_classified() const override { return any_classified_; }
    void start(const ConvertResult& r) override
    {
        raster_.rows = r.nb_lig;
        raster_.columns = r.nb_col;
        raster_.classes.resize(static_cast<std::size_t>(r.nb_lig) *
                               static_cast<std::size_t>(r.nb_col));
        top_class_ = !top_ && !r.levels.empty() ? static_cast<int>(r.levels.size()) : 0;
        progress_.phase(0.8, 1.0); // as the program writes its rows
    }
    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        unsigned char* const out =
            raster_.classes.data() + static_cast<std::size_t>(i) * bytes.size();
        top_pixels_ += take_top_level(bytes, out, top_class_);
        if (!any_classified_) {
            any_classified_ = std::any_of(out, out + bytes.size(),
                                          [](unsigned char b) { return b != background_class; });
        }
        progress_.update(static_cast<double>(i + 1) / static_cast<double>(raster_.rows));
    }
    // The raster's own place: GDAL's grid, which may differ from the extent given.
    [[nodiscard]] std::array<double, 6> geotransform() const { return raster_.geotransform; }

private:
    Raster& raster_;
    bool top_;
    gis::Progress& progress_;
    int top_class_ = 0;
    std::uint64_t top_pixels_ = 0;
    bool any_classified_ = false;
};

} // namespace

Raster rasterize_source(const std::string& source, const SourceSettings& source_settings,
                        const RasterizeChoices& choices, const ConversionSettings& settings,
                        const Progress& progress)
{
    return on_source(source, [&] {
        // isoline_rasterize's command line, checked as the program checks it, and its run
        // with the rows kept in memory instead of DST.
        CommandLine line;
        if (choices.resolution) {
            line.add(
                {"-tr", shortest((*choices.resolution)[0]), shortest((*choices.resolution)[1])});
        } else if (choices.size) {
            line.add(
                {"-ts", std::to_string((*choices.size)[0]), std::to_string((*choices.size)[1])});
        } else {
            line.add({"-tr", shortest(settings.pixel)});
        }
        if (choices.interval) {
            line.add({"-interval", shortest(*choices.interval)});
        } else if (settings.interval) {
            line.add({"-interval", std::to_string(*settings.interval)});
        }
        if (choices.tap) {
            line.add({"-tap"});
        }
        if (choices.top) {
            line.add({"-top"});
        }
        for (const std::string& layer : choices.layers) {
            line.add({"-l", layer});
        }
        line.add("-sql", choices.sql);
        line.add("-dialect", choices.dialect);
        for (const std::string& option : choices.open_options) {
            line.add({"-oo", option});
        }
        line.add("-t_srs", choices.target_srs);
        if (settings.extent) {
            const Bounds& e = *settings.extent;
            line.add({"-te", shortest(e.min_x), shortest(e.min_y), shortest(e.max_x),
                      shortest(e.max_y)});
        }
        line.add("-a_srs", source_settings.srs);
        if (source_settings.offset) {
            line.add({"-off", shortest(*source_settings.offset)});
        }
        line.add_source(source_settings);
        line.add({source, "levels.tif"}); // no DST is written
        RasterizeOptions options = parse_rasterize_arguments(line.arguments());
        options.settings = request_of(source, settings).settings;

        const std::lock_guard lock(gdal_mutex);
        const gis::GdalSession gdal("isoline");
        gis::Progress shown(false);
        if (progress) {
            shown.listen(progress);
        }
        Raster raster;
        std::optional<MemoryLevels> sink;
        const RasterizeReport report = rasterize_levels(
            options, shown,
            [&options](const GridGeometry& grid) { check_room_for_spill(grid, options); },
            [&](const LevelsPlace& place) -> LevelSink& {
                return sink.emplace(raster, options.top, shown, place);
            });
        describe(raster, report.result);
        // The raster's own place: GDAL's grid, which may differ from the extent given.
        const std::array<double, 6> gt = sink->geotransform();
        const double height = -gt[5];
        raster.geotransform = gt;
        raster.header_extent = {gt[0], gt[3] - raster.rows * height, gt[0] + raster.columns * gt[1],
                                gt[3]};
        raster.pixel = gt[1];
        raster.pixel_height = height != gt[1] ? height : 0.0;
        raster.skipped = report.skipped;
        shown.finish();
        return raster;
    });
}

Imported import_contours(const std::string& source, const std::string& destination,
                         const SourceSettings& source_settings,
                         const ImportSettings& import_settings, const Progress& progress)
{
    return on_source(source, [&] {
        CommandLine line;
        if (import_settings.contour_interval) {
            line.add({"-contour", shortest(*import_settings.contour_interval), "-off",
                      shortest(import_settings.offset), "-b",
                      std::to_string(import_settings.band)});
        }
        line.add_source(source_settings);
        line.add({source, destination});
        const ImportOptions options = parse_import_arguments(line.arguments());
        const std::lock_guard lock(gdal_mutex);
        const gis::GdalSession gdal("isoline");
        gis::Progress shown(false);
        if (progress) {
            shown.listen(progress);
        }
        const ImportReport report = run_import(options, shown);
        return Imported{report.features, report.lines, report.skipped};
    });
}

void write_raster(const Raster& raster, const std::string& path,
                  const std::optional<std::string>& format, const std::vector<std::string>& options,
                  const Progress& progress)
{
    translated([&] {
        ConvertResult result;
        result.nb_lig = raster.rows;
        result.nb_col = raster.columns;
        result.intervalo = raster.interval;
        result.levels = raster.levels;
        result.extent = {raster.header_extent.min_x, raster.header_extent.min_y,
                         raster.header_extent.max_x, raster.header_extent.max_y};
        result.pix_size = raster.pixel;
        result.pix_height = raster.pixel_height;
        result.min_alt = raster.min_alt;
        result.max_alt = raster.max_alt;
        const std::lock_guard lock(gdal_mutex);
        const gis::GdalSession gdal("isoline");
        std::optional<OGRSpatialReference> srs;
        if (!raster.crs.empty()) {
            srs = gis::srs_from_user_input(raster.crs, "crs");
        }
        gis::Progress shown(false);
        if (progress) {
            shown.listen(progress);
        }
        write_levels(result, raster.classes, path, format, options, srs ? &*srs : nullptr,
                     raster.source, shown, raster.altitude_scale, raster.geotransform);
        return 0;
    });
}

namespace {

// A private folder of its own in the system's temporary folder, removed with what it holds.
class ScratchFolder {
public:
    // Tries random names until create_directory reports that it made the folder, which it does not
    // for one that already exists, so a folder is never shared with another run. Gives up at
    // attempt 100, the 101st try.
    ScratchFolder()
    {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            path_ = base / ("isoline_python_" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) {
                // Replaces the default permissions with the owner's alone.
                std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
                return;
            }
            if (attempt == 100) {
                throw RunError(base.string() + ": cannot make a folder: " + error.message());
            }
        }
    }
    // A copy would remove the folder while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        // With an error code, remove_all reports a failure there instead of throwing from the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    [[nodiscard]] std::string file(const std::string& name) const
    {
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

} // namespace

SurfaceRaster surface_source(const std::string& source, const SourceSettings& source_settings,
                             const ConversionSettings& settings, const Progress& progress)
{
    return translated([&] {
        // isoline_surface itself, into an uncompressed GeoTIFF of a scratch folder that is
        // read back.
        const ScratchFolder scratch;
        const std::string path = scratch.file("surface.tif");
        CommandLine line;
        line.add({"-tr", shortest(settings.pixel), "-co", "COMPRESS=NONE", "-co", "TILED=NO"});
        if (settings.extent) {
            const Bounds& e = *settings.extent;
            line.add({"-te", shortest(e.min_x), shortest(e.min_y), shortest(e.max_x),
                      shortest(e.max_y)});
        }
        line.add("-a_srs", source_settings.srs);
        line.add_source(source_settings);
        line.add({source, path});
        SurfaceOptions options = parse_surface_arguments(line.arguments());
        options.lines.settings = request_of(source, settings).settings;

        const std::lock_guard lock(gdal_mutex);
        const gis::GdalSession gdal("isoline");
        gis::Progress shown(false);
        if (progress) {
            shown.listen([&progress](double f) { progress(f * reading_share); });
        }
        const SurfaceReport report = run_surface(options, shown);
        SurfaceRaster raster;
        raster.altitudes = report.result.altitudes;
        raster.notice = report.result.threads_notice;
        for (const std::string& l : report.lines) {
            if (l != raster.notice) {
                raster.skipped = l;
            }
        }
        gis::clear_gdal_error();
        const gis::DatasetPtr dataset(GDALDataset::FromHandle(GDALOpenEx(
            path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
        if (!dataset) {
            throw RunError(path + ": cannot read back: " + gis::gdal_reason("no reason given"));
        }
        raster.rows = dataset->GetRasterYSize();
        raster.columns = dataset->GetRasterXSize();
        raster.values.resize(static_cast<std::size_t>(raster.rows) *
                             static_cast<std::size_t>(raster.columns));
        if (dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, raster.columns, raster.rows,
                                                raster.values.data(), raster.columns, raster.rows,
                                                GDT_Float32, 0, 0, nullptr) != CE_None) {
            throw RunError(path + ": cannot read back: " + gis::gdal_reason("no reason given"));
        }
        std::array<double, 6> gt{};
        dataset->GetGeoTransform(gt.data());
        raster.pixel = gt[1];
        raster.extent = {gt[0], gt[3] - raster.rows * gt[1], gt[0] + raster.columns * gt[1], gt[3]};
        if (const OGRSpatialReference* srs = dataset->GetSpatialRef()) {
            raster.crs = gis::srs_wkt(*srs);
        }
        if (progress) {
            progress(1.0);
        }
        return raster;
    });
}

#else

bool have_gdal() { return false; }

Raster rasterize_source(const std::string&, const SourceSettings&, const RasterizeChoices&,
                        const ConversionSettings&, const Progress&)
{
    throw SystemFailure("this isoline module is built without GDAL");
}

void write_raster(const Raster&, const std::string&, const std::optional<std::string>&,
                  const std::vector<std::string>&, const Progress&)
{
    throw SystemFailure("this isoline module is built without GDAL");
}

Imported import_contours(const std::string&, const std::string&, const SourceSettings&,
                         const ImportSettings&, const Progress&)
{
    throw SystemFailure("this isoline module is built without GDAL");
}

SurfaceRaster surface_source(const std::string&, const SourceSettings&, const ConversionSettings&,
                             const Progress&)
{
    throw SystemFailure("this isoline module is built without GDAL");
}

#endif

} // namespace isoline::python
