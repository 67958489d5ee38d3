// The surface in one step: the lines read as isoline_rasterize reads them, handed to the core's
// surface, its rows written into a GDAL dataset under a temporary name, then put in place.
#include "surface_tool.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"
#include "gdal_support.h"
#include "level_raster.h"
#include "staging.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace isoline {

namespace {

using namespace gis;

// The rows of reals into the output dataset: created directly by a format that can, else held
// in memory and copied.
class AltitudeWriter final : public SurfaceSink {
public:
    // Members are initialised in the order of their declaration, so driver_ must stay declared
    // before options_, whose initialiser uses it. The options and the progress are held by
    // reference and the coordinate system by pointer: all three must outlive the writer.
    AltitudeWriter(const SurfaceOptions& o, const std::array<double, 6>& geotransform,
                   const OGRSpatialReference* srs, std::string source_text, Progress& progress)
        : o_(o), driver_(output_driver(o.lines.format, o.lines.destination)),
          options_(creation_options(driver_, o.lines.creation, o.lines.destination)),
          geotransform_(geotransform), srs_(srs), source_text_(std::move(source_text)),
          progress_(progress)
    {
        threads_for_compression(driver_, resolved(o.lines.settings).threads, options_);
    }

    // Creates the dataset and gives it its place and metadata before the first row arrives; row()
    // and done() depend on the sizes and on the choice of direct_ made here.
    void start(const SurfaceResult& r) override
    {
        rows_ = r.nb_lig;
        columns_ = r.nb_col;
        const char* can_create = driver_.GetMetadataItem(GDAL_DCAP_CREATE);
        // A driver without the create capability gets its raster by way of a MEM dataset, which
        // done() copies to the target.
        direct_ = can_create != nullptr && CPLTestBool(can_create);
        target_ = staging_.reserve_for_driver(o_.lines.destination, {".aux.xml"});
        GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
        if (!direct_ && memory == nullptr) {
            throw RunError("GDAL lacks its MEM driver");
        }
        // The creation options belong to the output format, so the MEM dataset gets none of them;
        // done() passes them to the copy instead.
        const std::vector<std::string> none;
        const std::vector<const char*> list = option_list(direct_ ? options_ : none);
        clear_gdal_error();
        dataset_.reset((direct_ ? driver_ : *memory)
                           .Create(direct_ ? target_.c_str() : "", columns_, rows_, 1, GDT_Float32,
                                   const_cast<char**>(list.data())));
        // GDAL can return a dataset and still have recorded an error, so both are tested. The
        // error state is cleared before the call so that an older message is not taken for this
        // one.
        if (!dataset_ || !gdal_failure().empty()) {
            throw RunError(o_.lines.destination +
                           ": cannot create: " + gdal_reason("the driver refused"));
        }
        std::array<double, 6> gt = geotransform_;
        dataset_->SetGeoTransform(gt.data());
        if (srs_ != nullptr) {
            dataset_->SetSpatialRef(srs_);
        }
        GDALRasterBand& band = *dataset_->GetRasterBand(1);
        band.SetDescription("altitude (m)");
        band.SetUnitType("m");
        dataset_->SetMetadataItem("ISOLINE_SOURCE", source_text_.c_str());
        // Rows are gathered into writes of at most 16 MiB: 1000 columns take 4000 bytes a row, so
        // 16777216 / 4000 gives 4194 rows. The outer maximum lets a wider row be written alone,
        // the inner one avoids a division by zero.
        rows_a_write_ = std::max<std::size_t>(
            1, (std::size_t{16} << 20) / (4 * static_cast<std::size_t>(std::max(columns_, 1))));
        held_.assign(rows_a_write_ * static_cast<std::size_t>(columns_), 0.0F);
        // run() gave the work before this the share from 0.3 to 0.8; writing the rows takes the
        // rest.
        progress_.phase(0.8, 1.0);
    }

    // Gathers rows in held_ and writes them as one block when it is full or the last row has come.
    // Rows must arrive in order from 0 without gaps, because a row's place in the block follows
    // from the number held, not from i.
    void row(std::int32_t i, std::span<const float> values) override
    {
        std::copy(values.begin(), values.end(),
                  held_.begin() +
                      static_cast<std::ptrdiff_t>(rows_held_ * static_cast<std::size_t>(columns_)));
        ++rows_held_;
        if (rows_held_ < rows_a_write_ && i + 1 < rows_) {
            return;
        }
        const auto count = static_cast<int>(rows_held_);
        clear_gdal_error();
        // The block ends with row i, so it starts at i + 1 - count: with 100 rows held and i =
        // 299, it fills rows 200 to 299.
        if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, i + 1 - count, columns_, count,
                                                 held_.data(), columns_, count, GDT_Float32, 0, 0,
                                                 nullptr) != CE_None) {
            throw RunError(o_.lines.destination +
                           ": cannot write: " + gdal_reason("the driver refused a row"));
        }
        rows_held_ = 0;
        // The written blocks go to the file every 64 MiB: GDAL's cache would otherwise hold them
        // up to its own limit (a share of the machine's memory) beside the surface.
        written_ += static_cast<std::size_t>(count) * static_cast<std::size_t>(columns_) * 4U;
        // Only a directly created dataset has a file to flush to; the MEM one keeps all its rows
        // until done().
        if (direct_ && written_ >= (std::size_t{64} << 20U)) {
            written_ = 0;
            clear_gdal_error();
            dataset_->FlushCache(false);
            // GDAL may put off writing a block until the flush, so a full disk can show here
            // although RasterIO succeeded.
            if (!gdal_failure().empty()) {
                throw RunError(o_.lines.destination +
                               ": cannot write: " + gdal_reason("the driver refused a row"));
            }
        }
        progress_.update(static_cast<double>(i + 1) / static_cast<double>(rows_));
    }

    // Closes the output and only then commits it, so that an error in the copy or on closing
    // throws before DST is put in place.
    void done() override
    {
        if (!direct_) {
            const std::vector<const char*> list = option_list(options_);
            clear_gdal_error();
            // FALSE asks for a copy that need not be strict: a driver may adapt what its format
            // cannot hold exactly instead of refusing it.
            DatasetPtr copy(driver_.CreateCopy(target_.c_str(), dataset_.get(), FALSE,
                                               const_cast<char**>(list.data()), nullptr, nullptr));
            if (!copy || !gdal_failure().empty()) {
                throw RunError(o_.lines.destination +
                               ": cannot write: " + gdal_reason("the driver refused the copy"));
            }
            // The raster in memory is no longer needed once the copy is made, so it goes before
            // the copy is closed.
            dataset_.reset();
            close_written(copy, o_.lines.destination);
        } else {
            close_written(dataset_, o_.lines.destination);
        }
        staging_.commit();
    }

private:
    const SurfaceOptions& o_;
    GDALDriver& driver_;
    std::vector<std::string> options_;
    std::array<double, 6> geotransform_;
    const OGRSpatialReference* srs_;
    std::string source_text_;
    Progress& progress_;
    // Declared before dataset_ and so destroyed after it: when an exception ends the run, the
    // dataset is closed before the staging goes.
    Staging staging_;
    std::string target_;
    DatasetPtr dataset_;
    // True when the driver creates the target itself, false when the rows pass through a MEM
    // dataset.
    bool direct_ = true;
    std::int32_t rows_ = 0;
    std::int32_t columns_ = 0;
    // Room for rows_a_write_ rows of columns_ values; the first rows_held_ rows wait to be
    // written.
    std::vector<float> held_;
    std::size_t rows_held_ = 0;
    std::size_t written_ = 0; // bytes since the last flush
    std::size_t rows_a_write_ = 1;
};

// The surface's rows kept, for its level bands.
class KeptRows final : public SurfaceSink {
public:
    // Reserves the whole raster at once, so that adding the rows does not reallocate and copy it.
    void start(const SurfaceResult& r) override
    {
        values.reserve(static_cast<std::size_t>(r.nb_lig) * static_cast<std::size_t>(r.nb_col));
    }
    // The row number is ignored: the values lie in the order of arrival, which must be that of the
    // raster.
    void row(std::int32_t /*i*/, std::span<const float> v) override
    {
        values.insert(values.end(), v.begin(), v.end());
    }
    std::vector<float> values;
};

// The level bands of a surface: level k (from 1) where L_k <= z < L_k+1, L_1 the band of the
// lowest value; the altitudes of the levels counted in units of 1/scale.
ConvertResult level_bands(const SurfaceOptions& o, const SurfaceResult& r, double scale,
                          std::span<const float> values, std::vector<unsigned char>& classes)
{
    double interval = o.lines.interval.value_or(0.0);
    if (!o.lines.interval) {
        // Without -interval the smallest gap between neighbouring altitudes is taken, 0 standing
        // for no gap yet: 100, 120 and 130 give 10. This counts on the altitudes being in rising
        // order.
        interval = 0.0;
        for (std::size_t k = 1; k < r.altitudes.size(); ++k) {
            const double gap = r.altitudes[k] - r.altitudes[k - 1];
            interval = interval == 0.0 ? gap : std::min(interval, gap);
        }
        // A single altitude leaves no gap, and the divisions below need an interval other than 0.
        if (interval == 0.0) {
            throw InputError(o.lines.source + ": the lines have one altitude, " +
                             shortest(r.altitudes.front()) + "; give the bands' -interval");
        }
    }
    const double offset = o.lines.offset.value_or(r.altitudes.front());
    // The first level is the highest offset + k x interval that is not above the surface's lowest
    // value, which may lie below the offset; floor, unlike truncation, is right there too. With
    // offset 100, interval 20, low 87.5 and high 143, floor(-0.625) = -1 gives 80, and floor(63 /
    // 20) + 1 gives 4 levels: 80, 100, 120 and 140.
    const double first = offset + std::floor((r.low - offset) / interval) * interval;
    const double count = std::floor((r.high - first) / interval) + 1.0;
    // Tested while still a double, because a tiny interval can give a count that does not fit the
    // int it is cast to below.
    if (count > max_levels) {
        throw InputError(o.lines.source + ": the interval " + shortest(interval) + " gives " +
                         shortest(count) + " levels from " + shortest(first) + " to " +
                         shortest(r.high) + ", more than " + std::to_string(max_levels));
    }
    const auto levels = static_cast<int>(count);
    ConvertResult result;
    result.nb_lig = r.nb_lig;
    result.nb_col = r.nb_col;
    result.extent = r.extent;
    result.pix_size = r.pix_size;
    // Levels are kept as whole numbers of 1/scale: at scale 2 an interval of 0.5 becomes 1 and a
    // level of 150.5 becomes 301. Rounding, not truncating, absorbs small binary errors.
    result.intervalo = static_cast<std::int64_t>(std::llround(interval * scale));
    for (int k = 0; k < levels; ++k) {
        result.levels.push_back(
            static_cast<std::int64_t>(std::llround((first + k * interval) * scale)));
    }
    classes.resize(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double z = static_cast<double>(values[k]);
        // Cells without a value become background. They must be caught before the cast below,
        // which is undefined for NaN.
        if (std::isnan(z)) {
            classes[k] = background_class;
            continue;
        }
        // With first 80 and interval 20, a cell of 119.9 falls in band 1 and gets class 2. The
        // clamp keeps a value that rounding puts just outside the bands within classes 1 to count.
        const double band = std::floor((z - first) / interval);
        classes[k] = static_cast<unsigned char>(std::clamp(band, 0.0, count - 1.0) + 1.0);
    }
    return result;
}

// The surface of the lines that run_rasterize reads, written as DST.
class SurfaceProduct final : public LinesProduct {
public:
    SurfaceProduct(const SurfaceOptions& o, Progress& progress) : o_(o), progress_(progress) {}

    void check_grid(std::int32_t nb_lig, std::int32_t nb_col) override
    {
        check_surface_budget(o_.lines.source, nb_lig, nb_col, o_.lines.settings);
    }
    // The two overloads differ only in where the lines come from. Each wraps its surface() call in
    // a function of the sink, which leaves the choice of sink to run().
    void make(ByteSource& contours, const ConvertRequest& request,
              const std::array<double, 6>& geotransform, const OGRSpatialReference* srs,
              const std::string& source_text) override
    {
        run([&](SurfaceSink& sink) { return surface(contours, surface_request(request), sink); },
            request, geotransform, srs, source_text);
    }
    void make(RecordFeed& records, const ConvertRequest& request,
              const std::array<double, 6>& geotransform, const OGRSpatialReference* srs,
              const std::string& source_text) override
    {
        run([&](SurfaceSink& sink) { return surface(records, surface_request(request), sink); },
            request, geotransform, srs, source_text);
    }

    // Set by run() and read by run_surface() once run_rasterize has returned.
    SurfaceResult result;

private:
    // Carries over what the surface needs from the conversion's request, after refusing pixels
    // that are not square. A height of 0 counts as none given: 10 with 0 passes, 10 with 12
    // throws.
    static SurfaceRequest surface_request(const ConvertRequest& request)
    {
        // The interpolation weighs its neighbours alike along rows and columns.
        if (request.pix_height > 0.0 && request.pix_height != request.pix_size) {
            throw InputError(request.path + ": the surface is made on square pixels, not of " +
                             shortest(request.pix_size) + " by " + shortest(request.pix_height) +
                             "; give -tr one size, or -ts counts of square pixels");
        }
        SurfaceRequest s;
        s.path = request.path;
        s.pix_size = request.pix_size;
        s.extent = request.extent;
        s.window = request.window;
        s.settings = request.settings;
        s.altitude_scale = request.altitude_scale;
        return s;
    }
    // Interpolates straight into the output raster, or with -levels into memory first: the bands
    // start from the surface's low and high, so no cell can be classed before the whole surface is
    // known.
    template <typename Surface>
    void run(const Surface& interpolate, const ConvertRequest& request,
             const std::array<double, 6>& geotransform, const OGRSpatialReference* srs,
             const std::string& source_text)
    {
        progress_.phase(0.3, 0.8);
        if (!o_.levels) {
            AltitudeWriter writer(o_, geotransform, srs, source_text, progress_);
            result = interpolate(writer);
            return;
        }
        KeptRows kept;
        result = interpolate(kept);
        std::vector<unsigned char> classes;
        // The same scale must go to level_bands and to write_levels, which turns the whole-number
        // levels back into altitudes with it.
        const ConvertResult bands =
            level_bands(o_, result, request.altitude_scale, kept.values, classes);
        kept.values = {};
        // No geotransform is passed, so the raster is placed by the extent and pixel size in
        // `bands`, which level_bands has to copy from the surface.
        write_levels(bands, classes, o_.lines.destination, o_.lines.format, o_.lines.creation, srs,
                     source_text, progress_, request.altitude_scale);
    }

    const SurfaceOptions& o_;
    Progress& progress_;
};

} // namespace

// Takes out -levels, refuses -top and leaves all other arguments, in their order, to
// isoline_rasterize's parser, so both programs read them alike.
SurfaceOptions parse_surface_arguments(gis::Arguments arguments)
{
    SurfaceOptions o;
    std::vector<std::string> rest;
    while (!arguments.done()) {
        const std::string& arg = arguments.next();
        if (arg == "-levels") {
            o.levels = true;
        } else if (arg == "-top") {
            throw InputError("unknown option \"-top\": the bands of a surface give every cell "
                             "its level");
        } else {
            rest.push_back(arg);
        }
    }
    o.lines = parse_rasterize_arguments(gis::Arguments(std::move(rest)));
    // Both options only lay out the bands and would have no effect on a raster of altitudes, so
    // they are refused there. Requests for help or the version pass; when both options are given,
    // the message names -interval.
    if (!o.levels && !o.lines.help && !o.lines.version && (o.lines.interval || o.lines.offset)) {
        throw InputError(std::string(o.lines.interval ? "-interval" : "-off") +
                         " sets the level bands: give -levels too");
    }
    return o;
}

// Runs isoline_rasterize's job with the surface as its product. The grid and altitudes therefore
// come from product.result, while the rasterize report supplies only the line on features left
// out.
SurfaceReport run_surface(const SurfaceOptions& options, gis::Progress& progress)
{
    SurfaceProduct product(options, progress);
    const RasterizeReport lines = run_rasterize(options.lines, progress, &product);
    progress.finish();
    SurfaceReport report;
    report.result = product.result;
    if (!report.result.threads_notice.empty()) {
        report.lines.push_back(report.result.threads_notice);
    }
    if (!lines.skipped.empty()) {
        report.lines.push_back(lines.skipped);
    }
    return report;
}

} // namespace isoline
