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
#include <cerrno>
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

// A contour file read through, its share read shown as progress.
class ContourFile final : public ByteSource {
public:
    ContourFile(const std::string& path, Progress& progress) : progress_(progress)
    {
        if (VirtualFile::names_one(path)) {
            virtual_.emplace(path);
            size_ = static_cast<double>(virtual_->size());
            return;
        }
        errno = 0;
        file_ = InputFile::open(path);
        if (!file_.is_open()) {
            const int reason = errno;
            throw InputError(path + ": cannot open: " +
                             (reason != 0 ? system_reason(reason) : std::string("not a file")));
        }
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        size_ = error ? 0.0 : static_cast<double>(size);
    }
    std::size_t read(char* buffer, std::size_t size) override
    {
        const std::size_t n = virtual_ ? virtual_->read(buffer, size) : file_.read(buffer, size);
        read_ += static_cast<double>(n);
        if (size_ > 0.0) {
            progress_.update(read_ / size_);
        }
        return n;
    }

private:
    InputFile file_;
    std::optional<VirtualFile> virtual_; // a path of GDAL's virtual file systems
    Progress& progress_;
    double size_ = 0.0;
    double read_ = 0.0;
};

// The finished raster's rows into the output dataset. A format that GDAL can create and
// write row by row takes them directly; any other gets a copy of a temporary GeoTIFF.
class LevelWriter final : public RowSink {
public:
    LevelWriter(const RasterizeOptions& o, GDALDriver& driver, std::vector<std::string> options,
                const OGRSpatialReference* srs, std::string source_text, Staging& staging,
                Progress& progress)
        : o_(o), driver_(driver), options_(std::move(options)), srs_(srs),
          source_text_(std::move(source_text)), staging_(staging), progress_(progress)
    {
    }

    void start(const ConvertResult& r) override
    {
        rows_ = r.nb_lig;
        columns_ = r.nb_col;
        target_ = staging_.reserve_for_driver(o_.destination, {".aux.xml"});
        const char* can_create = driver_.GetMetadataItem(GDAL_DCAP_CREATE);
        // GeoPackage written row by row stores the colours, not the level numbers; its copy
        // of a paletted raster keeps them.
        direct_ = can_create != nullptr && CPLTestBool(can_create) &&
                  std::string_view(driver_.GetDescription()) != "GPKG";
        GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!direct_ && tiff == nullptr) {
            throw RunError("GDAL lacks its GTiff driver");
        }
        const std::string path = direct_ ? target_ : scratch_.reserve(o_.destination + ".tif");
        const std::vector<std::string> no_options;
        const std::vector<const char*> list = option_list(direct_ ? options_ : no_options);
        clear_gdal_error();
        dataset_.reset((direct_ ? driver_ : *tiff)
                           .Create(path.c_str(), columns_, rows_, 1, GDT_Byte,
                                   const_cast<char**>(list.data())));
        if (!dataset_ || !gdal_failure().empty()) {
            throw RunError(o_.destination +
                           ": cannot create: " + explain(gdal_reason("the driver refused")));
        }
        auto gt = level_geotransform(r.extent.min_x, r.extent.min_y, r.nb_lig, r.pix_size);
        dataset_->SetGeoTransform(gt.data());
        if (srs_ != nullptr) {
            dataset_->SetSpatialRef(srs_);
        }
        describe_levels(*dataset_->GetRasterBand(1), r.levels, true);
        std::string levels;
        for (const std::int64_t altitude : r.levels) {
            levels += (levels.empty() ? "" : " ") + std::to_string(altitude);
        }
        dataset_->SetMetadataItem("ISOLINE_INTERVAL", std::to_string(r.intervalo).c_str());
        dataset_->SetMetadataItem("ISOLINE_LEVELS", levels.c_str());
        dataset_->SetMetadataItem("ISOLINE_SOURCE", source_text_.c_str());
        progress_.phase(0.8, direct_ ? 1.0 : 0.9);
    }

    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        clear_gdal_error();
        if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, i, columns_, 1,
                                                 const_cast<unsigned char*>(bytes.data()), columns_,
                                                 1, GDT_Byte, 0, 0, nullptr) != CE_None) {
            throw RunError(o_.destination +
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
        progress_.phase(0.9, 1.0);
        const std::vector<const char*> list = option_list(options_);
        clear_gdal_error();
        DatasetPtr copy(driver_.CreateCopy(target_.c_str(), dataset_.get(), FALSE,
                                           const_cast<char**>(list.data()), Progress::callback,
                                           &progress_));
        if (!copy || !gdal_failure().empty()) {
            throw RunError(o_.destination + ": cannot write: " +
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
            close_written(dataset, o_.destination);
        } catch (const RunError& error) {
            throw RunError(explain(error.what()));
        }
    }

    const RasterizeOptions& o_;
    GDALDriver& driver_;
    std::vector<std::string> options_;
    const OGRSpatialReference* srs_;
    std::string source_text_;
    Staging& staging_;
    Staging scratch_; // the temporary GeoTIFF, never put in place
    Progress& progress_;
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
        } else if (arg == "-f") {
            const std::string& format = arguments.value(arg);
            if (format != "CVL" && format != "cvl") {
                throw InputError("-f takes CVL, the contour file format; GDAL finds a vector "
                                 "source's own, found " +
                                 quote_text(format));
            }
            o.contour_format = true;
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
    gis::check_choice(o.choice);
    if (o.contour_format || is_contour_file(o.source)) {
        o.contour_format = true;
        if (o.field || o.z || o.choice.any()) {
            throw InputError(o.source + ": a contour file has its altitudes; -a, -3d, -l, -where, "
                                        "-sql, -dialect and -oo are for vector sources");
        }
    } else if (o.field && o.z) {
        throw InputError("-a and -3d exclude each other: the altitude is a field or the Z");
    } else if (!o.field && !o.z) {
        throw InputError(o.source + ": give the altitude of its lines: -a FIELD or -3d");
    }
    return o;
}

RasterizeReport run_rasterize(const RasterizeOptions& o, gis::Progress& progress)
{
    check_not_source(o.destination, o.source);
    GDALDriver& driver = output_driver(o.format, o.destination);
    const std::vector<std::string> options = creation_options(driver, o.creation, o.destination);
    std::optional<OGRSpatialReference> srs;
    if (o.srs) {
        srs = srs_from_user_input(*o.srs, "-a_srs");
    }

    RasterizeReport report;
    Staging staging;
    ConvertRequest request{o.source, o.pixel, o.interval, o.extent, o.settings};
    std::string source_text = o.source;
    if (o.contour_format) {
        // A .cvl's coordinate system is in the side file that isoline_import writes.
        if (is_contour_file(o.source)) {
            const std::string prj =
                o.source.substr(0, o.source.size() - contour_suffix.size()) + ".prj";
            std::error_code error;
            if (!srs &&
                (VirtualFile::names_one(prj) ? VirtualFile::exists(prj)
                                             : std::filesystem::is_regular_file(prj, error))) {
                srs = srs_from_wkt(read_text_file(prj, std::size_t{1} << 20), prj);
            }
        }
        progress.phase(0.0, 0.8);
        ContourFile contours(o.source, progress);
        LevelWriter writer(o, driver, options, srs ? &*srs : nullptr, source_text, staging,
                           progress);
        report.result = convert(contours, request, writer);
        writer.finish();
    } else {
        const LineSource source = open_line_source(o.source, o.choice);
        LayerLines lines(source.layers, o.field.value_or(""), o.source);
        if (const OGRSpatialReference* layer_srs = source_srs(source, o.source);
            !srs && layer_srs != nullptr) {
            srs = *layer_srs;
        }
        std::string names;
        for (OGRLayer* layer : source.layers) {
            names += (names.empty() ? "" : ", ") + std::string(layer->GetName());
        }
        source_text += (source.layers.size() == 1 ? " (layer " : " (layers ") + names +
                       ", altitude " + (o.field ? "field " + *o.field : std::string("Z")) + ")";
        progress.phase(0.0, 0.3);
        const LinesSummary summary = measure_lines(lines, progress);
        progress.phase(0.3, 0.8);
        ContourText contours(lines, summary, progress);
        LevelWriter writer(o, driver, options, srs ? &*srs : nullptr, source_text, staging,
                           progress);
        report.result = convert(contours, request, writer);
        writer.finish();
        if (summary.skipped.total() != 0) {
            report.skipped = o.source + ": " + skipped_text(summary.skipped, summary.features);
        }
    }
    staging.commit();
    progress.finish();
    return report;
}

} // namespace isoline
