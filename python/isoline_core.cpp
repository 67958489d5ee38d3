// The Python module's calls into the conversion: the requests made from its settings, the rows
// kept in memory, features fed as records, and the errors made the module's two kinds.
#include "isoline_core.h"

#include "common/errors.h"
#include "contour_text.h"
#include "convert.h"
#include "platform/memory_limit.h"
#include "platform/processors.h"
#include "settings.h"
#include "surface.h"

#ifdef ISOLINE_WITH_GDAL
#include "common/numbers.h"
#include "gdal_support.h"
#include "import.h"
#include "rasterize.h"
#include "surface_tool.h"
#endif

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>

namespace isoline::python {

namespace {

// The share of the whole that the reading and drawing take; the rows take the rest.
constexpr double reading_share = 0.9;

// Runs `work`, its errors made the module's own.
template <typename Work> auto translated(Work&& work)
{
    try {
        return work();
    } catch (const InputError& error) {
        throw BadInput(error.what());
    } catch (const RunError& error) {
        throw SystemFailure(error.what());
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
        request.settings.memory->name = "the memory budget given (" + *s.memory + ")";
    }
    request.settings = resolved(request.settings);
    return request;
}

// The finished raster's rows kept in memory, and what the conversion tells of it.
class MemorySink final : public RowSink {
public:
    MemorySink(Raster& raster, const Progress& progress) : raster_(raster), progress_(progress) {}

    void start(const ConvertResult& r) override
    {
        raster_.rows = r.nb_lig;
        raster_.columns = r.nb_col;
        raster_.classes.resize(static_cast<std::size_t>(r.nb_lig) *
                               static_cast<std::size_t>(r.nb_col));
    }
    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        std::memcpy(raster_.classes.data() + static_cast<std::size_t>(i) * bytes.size(),
                    bytes.data(), bytes.size());
        if (progress_) {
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
    raster.min_alt = r.min_alt;
    raster.max_alt = r.max_alt;
    raster.notice = r.threads_notice;
}

gis::ProgressFunction reading(const Progress& progress)
{
    if (!progress) {
        return {};
    }
    return [&progress](double fraction) { progress(reading_share * fraction); };
}

// The lines of a feature, as a layer's are read: visit(part, altitude) for each part that makes
// a line, in order, the rest counted.
template <typename Visit>
void for_each_line(const Feature& feature, bool z, gis::Skipped& skipped, Visit&& visit)
{
    if (!feature.has_geometry) {
        ++skipped.no_geometry;
    } else if (!z && !feature.altitude) {
        ++skipped.no_altitude;
    } else if (!z && !gis::usable_altitude(*feature.altitude)) {
        ++skipped.bad_altitude;
    } else if (feature.parts.empty()) {
        ++skipped.not_a_line;
    } else if (z && feature.parts.front().width < 3) {
        ++skipped.no_z;
    } else {
        for (const Part& part : feature.parts) {
            const double* v = part.values;
            const std::size_t w = part.width;
            if (!gis::usable_part(
                    part.count, [v, w](std::size_t i) { return v[i * w]; },
                    [v, w](std::size_t i) { return v[i * w + 1]; }, skipped)) {
                continue;
            }
            double altitude = feature.altitude.value_or(0.0);
            if (z) {
                const auto part_z = gis::part_z(
                    part.count, [v, w](std::size_t i) { return v[i * w + 2]; }, skipped);
                if (!part_z) {
                    continue;
                }
                altitude = *part_z;
            }
            visit(part, altitude);
        }
    }
}

// The records of a feature's lines, as append_line_records writes them for the lines of the
// feature: an altitude record before the first line and before every line whose altitude
// differs from the one before it, then the line's records; numbered on from `line`.
void feature_records(const Feature& feature, bool z, std::vector<Record>& records, long& line)
{
    gis::Skipped counted_before;
    bool first = true;
    double last = 0.0;
    for_each_line(feature, z, counted_before, [&](const Part& part, double altitude) {
        if (first || altitude != last) {
            records.push_back({altitude_record, 0.0, altitude, line++});
        }
        first = false;
        last = altitude;
        const double* v = part.values;
        for (std::size_t i = 0; i < part.count; ++i) {
            records.push_back({i == 0 ? line_start_record : vertex_record, v[i * part.width],
                               v[i * part.width + 1], line++});
        }
    });
}

// The records of features in memory, a wave of parts of features at a time, made side by side.
class FeatureRecords final : public gis::SummaryFeed {
public:
    FeatureRecords(const std::vector<Feature>& features, bool z, const gis::LinesSummary& summary,
                   std::string path, gis::ProgressFunction progress, int threads)
        : SummaryFeed(summary, std::move(path), std::move(progress)), features_(features), z_(z),
          // Some 64 parts a thread in all, so that a part is a block of the drawing.
          batch_(std::max<std::size_t>(
              1, features.size() / (static_cast<std::size_t>(std::max(threads, 1)) * 64)))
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
        const std::size_t left = features_.size() - next_;
        const std::size_t n = std::min(parts.size(), (left + batch_ - 1) / batch_);
        const std::size_t first = next_;
        parallel_for(pool, static_cast<int>(n), [&](int k) {
            std::vector<Record>& part = parts[static_cast<std::size_t>(k)];
            part.clear();
            long line = 0;
            const std::size_t from = first + static_cast<std::size_t>(k) * batch_;
            for (std::size_t i = from; i < std::min(from + batch_, features_.size()); ++i) {
                feature_records(features_[i], z_, part, line);
            }
        });
        number_lines(parts.first(n));
        next_ = std::min(features_.size(), first + n * batch_);
        if (progress_ && n > 0) {
            progress_(static_cast<double>(next_) / static_cast<double>(features_.size()));
        }
        return n;
    }

private:
    const std::vector<Feature>& features_;
    bool z_;
    std::size_t batch_;
    std::size_t next_ = 0;
};

#ifdef ISOLINE_WITH_GDAL
// GDAL's session, one at a time however many Python threads convert.
std::mutex gdal_mutex;
#endif

} // namespace

Raster convert_file(const std::string& path, const ConversionSettings& settings,
                    const Progress& progress)
{
    return translated([&] {
        const ConvertRequest request = request_of(path, settings);
        std::optional<gis::ContourFile> file;
        try {
            file.emplace(path, reading(progress));
        } catch (const InputError& error) {
            throw SystemFailure(error.what()); // a file that cannot be opened: OSError
        }
        gis::ContourFile& contours = *file;
        Raster raster;
        raster.source = path;
        MemorySink sink(raster, progress);
        describe(raster, convert(contours, request, sink));
        return raster;
    });
}

Raster convert_features(const std::vector<Feature>& features, bool z, const std::string& crs,
                        const ConversionSettings& settings, const Progress& progress)
{
    return translated([&] {
        const std::string name = "<lines>";
        const ConvertRequest request = request_of(name, settings);
        gis::LinesSummary summary;
        for (const Feature& feature : features) {
            for_each_line(
                feature, z, summary.skipped, [&summary](const Part& part, double altitude) {
                    const double* v = part.values;
                    const std::size_t w = part.width;
                    gis::add_line(
                        summary, altitude, part.count, [v, w](std::size_t i) { return v[i * w]; },
                        [v, w](std::size_t i) { return v[i * w + 1]; });
                });
        }
        summary.features = features.size();
        if (summary.lines == 0) {
            throw InputError(name + ": no line to write: " +
                             (summary.skipped.total() == 0
                                  ? std::string("no feature given")
                                  : gis::skipped_text(summary.skipped, summary.features)));
        }
        Raster raster;
        raster.source = "lines in memory (altitude " + std::string(z ? "Z" : "given") + ")";
        if (summary.skipped.total() != 0) {
            raster.skipped = gis::skipped_text(summary.skipped, summary.features);
        }
#ifdef ISOLINE_WITH_GDAL
        if (!crs.empty()) {
            const std::lock_guard lock(gdal_mutex);
            const gis::GdalSession gdal("isoline");
            raster.crs = gis::srs_wkt(gis::srs_from_user_input(crs, "crs"));
        }
#else
        raster.crs = crs;
#endif
        // The records of the features, made on the run's threads as the conversion draws them.
        FeatureRecords records(features, z, summary, name, reading(progress),
                               request.settings.threads);
        MemorySink sink(raster, progress);
        describe(raster, convert(records, request, sink));
        return raster;
    });
}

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
        gis::LinesSummary summary;
        for (const Feature& feature : features) {
            for_each_line(
                feature, z, summary.skipped, [&summary](const Part& part, double altitude) {
                    const double* v = part.values;
                    const std::size_t w = part.width;
                    gis::add_line(
                        summary, altitude, part.count, [v, w](std::size_t i) { return v[i * w]; },
                        [v, w](std::size_t i) { return v[i * w + 1]; });
                });
        }
        summary.features = features.size();
        if (summary.lines == 0) {
            throw InputError(name + ": no line to interpolate: " +
                             (summary.skipped.total() == 0
                                  ? std::string("no feature given")
                                  : gis::skipped_text(summary.skipped, summary.features)));
        }
        SurfaceRaster raster;
        if (summary.skipped.total() != 0) {
            raster.skipped = gis::skipped_text(summary.skipped, summary.features);
        }
#ifdef ISOLINE_WITH_GDAL
        if (!crs.empty()) {
            const std::lock_guard lock(gdal_mutex);
            const gis::GdalSession gdal("isoline");
            raster.crs = gis::srs_wkt(gis::srs_from_user_input(crs, "crs"));
        }
#else
        raster.crs = crs;
#endif
        FeatureRecords records(features, z, summary, name, reading(progress),
                               request.settings.threads);
        SurfaceRequest s;
        s.path = name;
        s.pix_size = request.pix_size;
        s.extent = request.extent;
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

// A private folder of its own in the system's temporary folder, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            path_ = base / ("isoline_python_" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) {
                std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
                return;
            }
            if (attempt == 100) {
                throw RunError(base.string() + ": cannot make a folder: " + error.message());
            }
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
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

Raster rasterize_source(const std::string& source, const SourceSettings& source_settings,
                        const ConversionSettings& settings, const Progress& progress)
{
    return translated([&] {
        // isoline_rasterize itself, into an uncompressed GeoTIFF of a scratch folder that is
        // read back: its pixels are the program's whatever its options do.
        const ScratchFolder scratch;
        const std::string levels = scratch.file("levels.tif");
        CommandLine line;
        line.add({"-tr", shortest(settings.pixel), "-co", "COMPRESS=NONE", "-co", "TILED=NO"});
        if (settings.interval) {
            line.add({"-interval", std::to_string(*settings.interval)});
        }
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
        line.add({source, levels});
        RasterizeOptions options = parse_rasterize_arguments(line.arguments());
        options.settings = request_of(source, settings).settings;

        const std::lock_guard lock(gdal_mutex);
        const gis::GdalSession gdal("isoline");
        gis::Progress shown(false);
        if (progress) {
            shown.listen([&progress](double f) { progress(f * reading_share); });
        }
        const RasterizeReport report = run_rasterize(options, shown);
        Raster raster;
        describe(raster, report.result);
        raster.skipped = report.skipped;
        gis::clear_gdal_error();
        const gis::DatasetPtr dataset(GDALDataset::FromHandle(GDALOpenEx(
            levels.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
        if (!dataset) {
            throw RunError(levels + ": cannot read back: " + gis::gdal_reason("no reason given"));
        }
        raster.rows = dataset->GetRasterYSize();
        raster.columns = dataset->GetRasterXSize();
        raster.classes.resize(static_cast<std::size_t>(raster.rows) *
                              static_cast<std::size_t>(raster.columns));
        if (dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, raster.columns, raster.rows,
                                                raster.classes.data(), raster.columns, raster.rows,
                                                GDT_Byte, 0, 0, nullptr) != CE_None) {
            throw RunError(levels + ": cannot read back: " + gis::gdal_reason("no reason given"));
        }
        // The raster's own place: GDAL's grid may differ from the extent given.
        std::array<double, 6> gt{};
        dataset->GetGeoTransform(gt.data());
        raster.pixel = gt[1];
        raster.header_extent = {gt[0], gt[3] - raster.rows * gt[1], gt[0] + raster.columns * gt[1],
                                gt[3]};
        if (const OGRSpatialReference* srs = dataset->GetSpatialRef()) {
            raster.crs = gis::srs_wkt(*srs);
        }
        const char* text = dataset->GetMetadataItem("ISOLINE_SOURCE");
        raster.source = text != nullptr ? text : source;
        if (progress) {
            progress(1.0);
        }
        return raster;
    });
}

Imported import_contours(const std::string& source, const std::string& destination,
                         const SourceSettings& source_settings,
                         const ImportSettings& import_settings, const Progress& progress)
{
    return translated([&] {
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
                     raster.source, shown);
        return 0;
    });
}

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

Raster rasterize_source(const std::string&, const SourceSettings&, const ConversionSettings&,
                        const Progress&)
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
