// The one-step conversion: the contour bytes streamed into the core's conversion, its rows
// written into a GDAL dataset under a temporary name, then put in place.
#include "rasterize.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"
#include "common/text_file.h"
#include "contour_lines.h"
#include "gdal_support.h"
#include "level_raster.h"
#include "staging.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace isoline {

namespace {

using namespace gis;

bool is_contour_file(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == contour_suffix;
}

// The finished raster's rows into the output dataset. A format that GDAL can create and
// write row by row takes them directly; any other gets a copy of a temporary GeoTIFF.
class LevelWriter final : public RowSink {
public:
    // The writing covers the whole's fractions from `from` to 1.
    LevelWriter(std::string destination, GDALDriver& driver, std::vector<std::string> options,
                const SourceFacts& facts, Staging& staging, Progress& progress, double from)
        : destination_(std::move(destination)), driver_(driver), options_(std::move(options)),
          facts_(facts), staging_(staging), progress_(progress), from_(from)
    {
    }

    void start(const ConvertResult& r) override
    {
        rows_ = r.nb_lig;
        columns_ = r.nb_col;
        target_ = staging_.reserve(destination_, {".aux.xml"});
        const char* can_create = driver_.GetMetadataItem(GDAL_DCAP_CREATE);
        direct_ = can_create != nullptr && CPLTestBool(can_create);
        GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!direct_ && tiff == nullptr) {
            throw RunError("GDAL lacks its GTiff driver");
        }
        const std::string path = direct_ ? target_ : scratch_.reserve(destination_ + ".tif");
        const std::vector<std::string> no_options;
        const std::vector<const char*> list = option_list(direct_ ? options_ : no_options);
        clear_gdal_error();
        dataset_.reset((direct_ ? driver_ : *tiff)
                           .Create(path.c_str(), columns_, rows_, 1, GDT_Byte,
                                   const_cast<char**>(list.data())));
        if (!dataset_ || !gdal_failure().empty()) {
            throw RunError(destination_ +
                           ": cannot create: " + explain(gdal_reason("the driver refused")));
        }
        auto gt = level_geotransform(r.extent.min_x, r.extent.min_y, r.nb_lig, r.pix_size);
        dataset_->SetGeoTransform(gt.data());
        if (facts_.srs) {
            dataset_->SetSpatialRef(&*facts_.srs);
        }
        describe_levels(*dataset_->GetRasterBand(1), r.levels, true);
        std::string levels;
        for (const std::int64_t altitude : r.levels) {
            levels += (levels.empty() ? "" : " ") + std::to_string(altitude);
        }
        dataset_->SetMetadataItem("ISOLINE_INTERVAL", std::to_string(r.intervalo).c_str());
        dataset_->SetMetadataItem("ISOLINE_LEVELS", levels.c_str());
        dataset_->SetMetadataItem("ISOLINE_SOURCE", facts_.text.c_str());
        progress_.phase(from_, direct_ ? 1.0 : from_ + (1.0 - from_) / 2.0);
    }

    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        clear_gdal_error();
        if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, i, columns_, 1,
                                                 const_cast<unsigned char*>(bytes.data()), columns_,
                                                 1, GDT_Byte, 0, 0, nullptr) != CE_None) {
            throw RunError(destination_ +
                           ": cannot write: " + explain(gdal_reason("the driver refused a row")));
        }
        progress_.update(static_cast<double>(i + 1) / static_cast<double>(rows_));
    }

    // Writes out what is left, and copies the temporary GeoTIFF into the output's format.
    void finish()
    {
        if (direct_) {
            close(dataset_);
            return;
        }
        progress_.phase(from_ + (1.0 - from_) / 2.0, 1.0);
        const std::vector<const char*> list = option_list(options_);
        clear_gdal_error();
        DatasetPtr copy(driver_.CreateCopy(target_.c_str(), dataset_.get(), FALSE,
                                           const_cast<char**>(list.data()), Progress::callback,
                                           &progress_));
        if (!copy || !gdal_failure().empty()) {
            progress_.check();
            throw RunError(destination_ + ": cannot write: " +
                           explain(gdal_reason("the driver refused the copy")));
        }
        close(copy);
        dataset_.reset();
    }

private:
    [[nodiscard]] std::string explain(std::string reason) const
    {
        return scratch_.explain(staging_.explain(std::move(reason)));
    }
    void close(DatasetPtr& dataset)
    {
        try {
            close_written(dataset, destination_);
        } catch (const RunError& error) {
            throw RunError(explain(error.what()));
        }
    }

    std::string destination_;
    GDALDriver& driver_;
    std::vector<std::string> options_;
    const SourceFacts& facts_;
    Staging& staging_;
    Staging scratch_; // the temporary GeoTIFF, never put in place
    Progress& progress_;
    double from_;
    std::string target_; // the temporary path of DST
    DatasetPtr dataset_;
    bool direct_ = true;
    std::int32_t rows_ = 0;
    std::int32_t columns_ = 0;
};

} // namespace

RasterizeOptions parse_rasterize_arguments(gis::Arguments arguments)
{
    RasterizeOptions o;
    std::vector<std::string> positional;
    bool pixel_given = false;
    while (!arguments.done()) {
        const std::string& arg = arguments.next();
        if (gis::take_line_option(arg, arguments, o)) {
            if (o.help || o.version) {
                return o;
            }
        } else if (arg == "-tr") {
            o.pixel = arguments.real(arg);
            pixel_given = true;
            if (!(o.pixel > 0.0) || !std::isfinite(o.pixel)) {
                throw InputError("-tr expects a pixel size above 0, found " + shortest(o.pixel));
            }
        } else if (arg == "-interval") {
            o.interval = arguments.integer(arg);
            if (*o.interval < 1) {
                throw InputError("-interval expects a whole number above 0, found " +
                                 std::to_string(*o.interval));
            }
        } else if (arg == "-te") {
            Extent e;
            e.min_x = arguments.real(arg);
            e.min_y = arguments.real(arg);
            e.max_x = arguments.real(arg);
            e.max_y = arguments.real(arg);
            o.extent = e;
        } else if (arg == "-of") {
            o.format = arguments.value(arg);
        } else if (arg == "-co") {
            o.creation.push_back(arguments.value(arg));
        } else if (arg == "-a_srs") {
            o.srs = arguments.value(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw InputError("unknown option " + quote_text(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        throw InputError(positional.size() < 2 ? "expected a source and a destination"
                                               : "more than a source and a destination: " +
                                                     quote_text(positional[2]));
    }
    o.source = positional[0];
    o.destination = positional[1];
    if (!pixel_given) {
        throw InputError("give the pixel size with -tr PIXEL");
    }
    if (is_contour_file(o.source)) {
        if (o.field || o.z || o.layer || o.where) {
            throw InputError(o.source + ": a contour file has its altitudes; -a, -3d, -l and "
                                        "-where are for vector sources");
        }
    } else if (o.field && o.z) {
        throw InputError("-a and -3d exclude each other: the altitude is a field or the Z");
    } else if (!o.field && !o.z) {
        throw InputError(o.source + ": give the altitude of its lines: -a FIELD or -3d");
    }
    return o;
}

ConvertResult convert_source(const RasterizeOptions& o, RowSink& sink, SourceFacts& facts,
                             gis::Progress& progress)
{
    if (o.srs) {
        facts.srs = srs_from_user_input(*o.srs, "-a_srs");
    }
    const ConvertRequest request{o.source, o.pixel, o.interval, o.extent, o.settings};
    facts.text = o.source;
    if (is_contour_file(o.source)) {
        // A .cvl's coordinate system is in the side file that isoline_import writes.
        const std::string prj =
            o.source.substr(0, o.source.size() - contour_suffix.size()) + ".prj";
        std::error_code error;
        if (!facts.srs && std::filesystem::is_regular_file(prj, error)) {
            facts.srs = srs_from_wkt(read_text_file(prj, std::size_t{1} << 20), prj);
        }
        progress.phase(0.0, 0.8);
        ContourFile contours(o.source, progress.updater());
        return convert(contours, request, sink);
    }
    const LineSource source = open_line_source(o.source, o.layer, o.where);
    LayerLines lines(*source.layer, o.field.value_or(""), o.source);
    if (const OGRSpatialReference* layer_srs = defined_srs(source.layer->GetSpatialRef());
        !facts.srs && layer_srs != nullptr) {
        facts.srs = *layer_srs;
    }
    facts.text += " (layer " + std::string(source.layer->GetName()) + ", altitude " +
                  (o.field ? "field " + *o.field : std::string("Z")) + ")";
    progress.phase(0.0, 0.3);
    const LinesSummary summary = measure_lines(lines, progress);
    progress.phase(0.3, 0.8);
    ContourText contours(lines, summary, progress.updater());
    ConvertResult result = convert(contours, request, sink);
    if (summary.skipped.total() != 0) {
        facts.skipped = o.source + ": " + skipped_text(summary.skipped, summary.features);
    }
    return result;
}

RasterizeReport run_rasterize(const RasterizeOptions& o, gis::Progress& progress)
{
    check_not_source(o.destination, o.source);
    GDALDriver& driver = output_driver(o.format, o.destination);
    Staging staging;
    SourceFacts facts;
    LevelWriter writer(o.destination, driver, creation_options(driver, o.creation), facts, staging,
                       progress, 0.8);
    RasterizeReport report;
    report.result = convert_source(o, writer, facts, progress);
    writer.finish();
    report.skipped = facts.skipped;
    staging.commit();
    progress.finish();
    return report;
}

void write_levels(const ConvertResult& result, std::span<const unsigned char> classes,
                  const std::string& destination, const std::optional<std::string>& format,
                  const std::vector<std::string>& creation, const OGRSpatialReference* srs,
                  const std::string& source_text, gis::Progress& progress)
{
    GDALDriver& driver = output_driver(format, destination);
    Staging staging;
    SourceFacts facts;
    if (srs != nullptr) {
        facts.srs = *srs;
    }
    facts.text = source_text;
    LevelWriter writer(destination, driver, creation_options(driver, creation), facts, staging,
                       progress, 0.0);
    writer.start(result);
    const auto columns = static_cast<std::size_t>(result.nb_col);
    for (std::int32_t i = 0; i < result.nb_lig; ++i) {
        writer.row(i, classes.subspan(static_cast<std::size_t>(i) * columns, columns));
    }
    writer.finish();
    staging.commit();
    progress.finish();
}

} // namespace isoline
