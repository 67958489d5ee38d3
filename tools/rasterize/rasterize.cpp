// The one-step conversion: the contour bytes streamed into the core's conversion, its rows
// written into a GDAL dataset under a temporary name, then put in place.
#include "rasterize.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"
#include "contour_lines.h"
#include "contour_text.h"
#include "gdal_support.h"
#include "grid/grid_setup.h"
#include "level_raster.h"
#include "read/contour_reader.h"
#include "rewritten_contours.h"
#include "settings.h"
#include "staging.h"
#include "store/raster_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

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

// Pixels are square: -tr X Y must give one size, as X alone does.
bool one_size(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(a, b); }

// -tr X, or GDAL's -tr X Y when a number follows.
double pixel_sizes(gis::Arguments& arguments)
{
    const double x = arguments.above_zero("-tr", "a pixel size");
    if (arguments.done() || !is_real_form(arguments.peek())) {
        return x;
    }
    const double y = arguments.real("-tr");
    if (!one_size(x, y)) {
        throw InputError("-tr " + shortest(x) + " " + shortest(y) +
                         ": pixels are square; give one size");
    }
    return x;
}

std::int32_t raster_count(gis::Arguments& arguments, const char* what)
{
    const std::int64_t count = arguments.integer("-ts");
    if (count < 1) {
        throw InputError(std::string("-ts expects ") + what + " above 0, found " +
                         std::to_string(count));
    }
    return static_cast<std::int32_t>(count);
}

// The conversion counts altitudes in units of 1/scale, in which the interval and the offset
// are whole: half metres for an interval of 0.5 or 2.5, quarter metres for 0.25.
struct LevelUnits {
    double scale = 1.0;
    std::optional<std::int64_t> interval;
    std::optional<std::int64_t> offset;
};

LevelUnits level_units(const RasterizeOptions& o)
{
    const auto whole = [](const std::optional<double>& x, double n) {
        if (!x) {
            return true;
        }
        const double v = *x * n;
        return std::abs(v - std::round(v)) <= 1e-9 * std::max(1.0, std::abs(v));
    };
    std::vector<double> steps; // 2^a x 5^b: the units a decimal fraction comes in
    for (double two = 1.0; two <= 64.0; two *= 2.0) {
        for (double five = 1.0; five <= 15625.0; five *= 5.0) {
            steps.push_back(two * five);
        }
    }
    std::sort(steps.begin(), steps.end());
    for (const double n : steps) {
        if (!whole(o.interval, n) || !whole(o.offset, n)) {
            continue;
        }
        LevelUnits units;
        units.scale = n;
        const auto in_units = [&](double x, const char* option) {
            const double v = std::round(x * n);
            if (!fits_int32(v)) {
                throw InputError(std::string(option) + " " + shortest(x) +
                                 " is beyond the altitudes a raster of levels holds");
            }
            return static_cast<std::int64_t>(v);
        };
        if (o.interval) {
            units.interval = in_units(*o.interval, "-interval");
        }
        if (o.offset) {
            units.offset = in_units(*o.offset, "-off");
        }
        return units;
    }
    throw InputError("-interval and -off take at most six decimals");
}

// The grid of the raster: the conversion's pixel and extent, and the raster's place.
struct RasterGrid {
    double pixel = 0.0;
    std::optional<Extent> extent; // replaces the source's; none: the grid of its header
    GridGeometry geometry;
    std::array<double, 6> geotransform{};
};

// Without -te, -ts and -tap, the grid of the source's extent (its header, or the envelope of
// its lines) as isoline_gridmaker lays it, from the south-west corner. With any of them,
// gdal_rasterize's: its counts, the north-west corner at (xmin, ymax), rows counted down.
RasterGrid lay_grid(const RasterizeOptions& o, const Extent& data)
{
    RasterGrid g;
    Extent e = o.extent.value_or(data);
    g.pixel = o.pixel;
    if (o.size) {
        const double x = (e.max_x - e.min_x) / (*o.size)[0];
        const double y = (e.max_y - e.min_y) / (*o.size)[1];
        if (!(x > 0.0) || !(y > 0.0) || !std::isfinite(x) || !std::isfinite(y) || !one_size(x, y)) {
            throw InputError("-ts " + std::to_string((*o.size)[0]) + " " +
                             std::to_string((*o.size)[1]) + " over the extent " +
                             shortest(e.min_x) + " " + shortest(e.min_y) + " " + shortest(e.max_x) +
                             " " + shortest(e.max_y) + " gives pixels of " + shortest(x) + " by " +
                             shortest(y) +
                             "; pixels are square: give counts in the extent's proportions, "
                             "or -tr");
        }
        g.pixel = x;
    }
    if (o.align) {
        e.min_x = std::floor(e.min_x / g.pixel) * g.pixel;
        e.min_y = std::floor(e.min_y / g.pixel) * g.pixel;
        e.max_x = std::ceil(e.max_x / g.pixel) * g.pixel;
        e.max_y = std::ceil(e.max_y / g.pixel) * g.pixel;
    }
    Header header;
    header.min_x = e.min_x;
    header.min_y = e.min_y;
    header.max_x = e.max_x;
    header.max_y = e.max_y;
    g.geometry = size_grid(header, g.pixel, o.source);
    if (!o.extent && !o.size && !o.align) {
        g.geotransform = level_geotransform(e.min_x, e.min_y, g.geometry.nb_lig, g.pixel);
        return g;
    }
    if (o.size) {
        g.geometry.nb_col = (*o.size)[0];
        g.geometry.nb_lig = (*o.size)[1];
    }
    // The conversion lays its rows from the south edge: that edge is put where GDAL's last row
    // ends, so that its rows fall where GDAL's do.
    const double cols = g.geometry.nb_col;
    const double rows = g.geometry.nb_lig;
    g.extent = Extent{e.min_x, e.max_y - rows * g.pixel, e.min_x + cols * g.pixel, e.max_y};
    g.geometry.min_y = g.extent->min_y;
    g.geotransform = {e.min_x, g.pixel, 0.0, e.max_y, 0.0, -g.pixel};
    return g;
}

// A pixel of a degree or more on lines in degrees is a mistake of units.
void check_units(const RasterizeOptions& o, const OGRSpatialReference* srs)
{
    if (srs == nullptr || !srs->IsGeographic() || o.size || o.pixel < 1.0) {
        return;
    }
    throw InputError(o.source + ": the lines are in degrees (" + srs->GetName() + "), so -tr " +
                     shortest(o.pixel) + " asks for pixels of " + shortest(o.pixel) +
                     " degrees; give -tr in degrees (0.0001 is about 11 m) or reproject the "
                     "lines with -t_srs into a projected system");
}

// GDAL creates the file itself and takes the rows as they come, or copies a finished dataset.
// GeoPackage written row by row stores the colours, not the level numbers: it is a copy, which
// keeps them.
bool creates_directly(GDALDriver& driver)
{
    const char* can_create = driver.GetMetadataItem(GDAL_DCAP_CREATE);
    return can_create != nullptr && CPLTestBool(can_create) &&
           std::string_view(driver.GetDescription()) != "GPKG";
}

// Before anything is drawn: the room that the raster, its spill files and an uncompressed
// output take on their disks.
void check_room_for_grid(const RasterGrid& grid, const RasterizeOptions& o, GDALDriver& driver,
                         const std::vector<std::string>& options, LinesProduct* product)
{
    if (product != nullptr) {
        product->check_grid(grid.geometry.nb_lig, grid.geometry.nb_col);
        return;
    }
    const GridGeometry& g = grid.geometry;
    const auto bytes = static_cast<std::uint64_t>(g.nb_lig) * static_cast<std::uint64_t>(g.nb_col);
    const std::string raster = "the raster of " + std::to_string(g.nb_lig) + " lines and " +
                               std::to_string(g.nb_col) + " columns";
    const std::filesystem::path folder = std::filesystem::path(o.destination).parent_path();
    if (!creates_directly(driver)) {
        check_room(o.destination, folder, raster + ", as the temporary GeoTIFF it is copied from,",
                   bytes);
    } else if (!compressed(options)) {
        check_room(o.destination, folder, raster, bytes);
    }
    // A raster larger than memory keeps its codes, a byte a cell at least, in spill files.
    const Settings settings = resolved(o.settings);
    if (settings.band_rows || !grid_fits_in_memory(g, *settings.memory, settings.threads)) {
        check_room(settings.spill_parent, settings.spill_parent,
                   "the spill of a raster of " + std::to_string(g.nb_lig) + " lines and " +
                       std::to_string(g.nb_col) + " columns",
                   bytes);
    }
}

// The lines clipped to the raster when it lies on GDAL's grid and the lines reach beyond it.
std::optional<ClipFrame> clip_of(const RasterGrid& grid, const Extent& lines,
                                 const std::string& path)
{
    if (!grid.extent) {
        return std::nullopt;
    }
    return clip_frame(grid.geotransform[0], grid.geotransform[3], grid.pixel, grid.geometry.nb_lig,
                      grid.geometry.nb_col, lines, path);
}

// A contour file of GDAL's virtual file systems (/vsigzip/, /vsizip/, /vsistdin/, ...), read
// from its start, its share read shown as progress.
class VirtualContourFile final : public ByteSource {
public:
    VirtualContourFile(const std::string& path, ProgressFunction progress)
        : file_(path), progress_(std::move(progress))
    {
    }
    std::size_t read(char* buffer, std::size_t size) override
    {
        const std::size_t n = file_.read(buffer, size);
        read_ += n;
        if (progress_ && file_.size() > 0) {
            progress_(
                std::min(1.0, static_cast<double>(read_) / static_cast<double>(file_.size())));
        }
        return n;
    }

private:
    VirtualFile file_;
    ProgressFunction progress_;
    std::uint64_t read_ = 0;
};

// The contour file at `path`, through GDAL when the path names a virtual file.
std::unique_ptr<ByteSource> open_contour_file(const std::string& path, ProgressFunction progress)
{
    if (VirtualFile::names_one(path)) {
        return std::make_unique<VirtualContourFile>(path, std::move(progress));
    }
    return std::make_unique<ContourFile>(path, std::move(progress));
}

// The finished raster's rows into the output dataset. A format that GDAL can create and
// write row by row takes them directly; any other gets a copy of a temporary GeoTIFF.
class LevelWriter final : public RowSink {
public:
    LevelWriter(const RasterizeOptions& o, GDALDriver& driver, std::vector<std::string> options,
                const OGRSpatialReference* srs, std::string source_text, Staging& staging,
                Progress& progress, const RasterGrid& grid, const LevelUnits& units)
        : o_(o), driver_(driver), options_(std::move(options)), srs_(srs),
          source_text_(std::move(source_text)), staging_(staging), progress_(progress), grid_(grid),
          units_(units)
    {
    }

    // Pixels of the highest level that stay background (none with -top).
    [[nodiscard]] std::uint64_t top_pixels() const { return top_pixels_; }

    void start(const ConvertResult& r) override
    {
        rows_ = r.nb_lig;
        columns_ = r.nb_col;
        target_ = staging_.reserve_for_driver(o_.destination, {".aux.xml"});
        direct_ = creates_directly(driver_);
        // The conversion gives the highest level its class: without -top it goes back to
        // background here, counted.
        if (!o_.top && !r.levels.empty()) {
            top_class_ = static_cast<int>(r.levels.size());
        }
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
        std::array<double, 6> gt = grid_.geotransform;
        dataset_->SetGeoTransform(gt.data());
        if (srs_ != nullptr) {
            dataset_->SetSpatialRef(srs_);
        }
        describe_levels(*dataset_->GetRasterBand(1), r.levels, true, units_.scale);
        std::string levels;
        for (const std::int64_t altitude : r.levels) {
            levels += (levels.empty() ? "" : " ") + altitude_text(altitude, units_.scale);
        }
        dataset_->SetMetadataItem("ISOLINE_INTERVAL",
                                  altitude_text(r.intervalo, units_.scale).c_str());
        dataset_->SetMetadataItem("ISOLINE_LEVELS", levels.c_str());
        dataset_->SetMetadataItem("ISOLINE_SOURCE", source_text_.c_str());
        int block_x = 0;
        int block_y = 0;
        dataset_->GetRasterBand(1)->GetBlockSize(&block_x, &block_y);
        const std::size_t most = std::max<std::size_t>(
            1,
            (std::size_t{16} << 20) / std::max<std::size_t>(1, static_cast<std::size_t>(columns_)));
        // Whole rows of blocks, as many as 16 MiB hold (one at least); a strip at a time when
        // the rows go straight into the strips.
        strips_ = takes_strips(*dataset_, direct_ ? options_ : std::vector<std::string>{});
        const auto block_rows = static_cast<std::size_t>(std::max(block_y, 1));
        rows_a_report_ = std::max<std::size_t>(1, most / block_rows) * block_rows;
        rows_a_write_ = strips_ ? block_rows : rows_a_report_;
        held_.assign(rows_a_write_ * static_cast<std::size_t>(columns_), 0);
        progress_.phase(0.8, direct_ ? 1.0 : 0.9);
    }

    // The rows go to GDAL whole rows of blocks at a time (a tiled GeoTIFF compresses whole
    // tiles, on its threads), in some 16 MiB, or a strip at a time.
    void row(std::int32_t i, std::span<const unsigned char> bytes) override
    {
        if (strips_ && rows_a_write_ == 1 && top_class_ == 0) {
            write(i, 1, bytes); // a strip a row, as it is
            report(i);
            return;
        }
        const auto width = static_cast<std::size_t>(columns_);
        unsigned char* const out = held_.data() + rows_held_ * width;
        if (top_class_ == 0) {
            std::copy(bytes.begin(), bytes.end(), out);
        } else {
            // Without a branch, so that the compiler does it many bytes at a time.
            const auto top = static_cast<unsigned char>(top_class_);
            std::size_t taken = 0;
            for (std::size_t j = 0; j < width; ++j) {
                const unsigned char b = bytes[j];
                taken += b == top ? 1U : 0U;
                out[j] = b == top ? background_class : b;
            }
            top_pixels_ += taken;
        }
        ++rows_held_;
        if (rows_held_ < rows_a_write_ && i + 1 < rows_) {
            return;
        }
        const auto count = static_cast<int>(rows_held_);
        write(i + 1 - count, count, held_);
        rows_held_ = 0;
        report(i);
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
            progress_.check();
            throw RunError(o_.destination + ": cannot write: " +
                           explain(gdal_reason("the driver refused the copy")));
        }
        close(copy);
        dataset_.reset();
    }

private:
    // Progress once the rows up to row i are written, every 16 MiB of them.
    void report(std::int32_t i)
    {
        const auto done = static_cast<std::size_t>(i) + 1;
        if (done % rows_a_report_ == 0 || i + 1 == rows_) {
            progress_.update(static_cast<double>(done) / static_cast<double>(rows_));
        }
    }
    void write(int first, int count, std::span<const unsigned char> rows)
    {
        clear_gdal_error();
        if (write_rows(*dataset_, first, count, rows, strips_) != CE_None) {
            throw RunError(o_.destination +
                           ": cannot write: " + explain(gdal_reason("the driver refused a row")));
        }
    }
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
    const RasterGrid& grid_;
    const LevelUnits& units_;
    int top_class_ = 0; // 0: none to take back
    std::uint64_t top_pixels_ = 0;
    std::vector<unsigned char> held_; // rows not yet handed to GDAL
    std::size_t rows_held_ = 0;
    std::size_t rows_a_write_ = 1;
    std::size_t rows_a_report_ = 1;
    bool strips_ = false; // the rows go straight into the band's strips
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
            o.pixel = pixel_sizes(arguments);
            pixel_given = true;
        } else if (arg == "-ts") {
            o.size = {raster_count(arguments, "columns"), raster_count(arguments, "rows")};
        } else if (arg == "-tap") {
            o.align = true;
        } else if (arg == "-t_srs") {
            o.target_srs = arguments.value(arg);
        } else if (arg == "-interval") {
            o.interval = arguments.above_zero(arg, "a number");
        } else if (arg == "-off") {
            o.offset = arguments.real(arg);
        } else if (arg == "-top") {
            o.top = true;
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
    if (pixel_given && o.size) {
        throw InputError("-tr and -ts exclude each other: give the pixel size or the raster's");
    }
    if (!pixel_given && !o.size) {
        throw InputError("give the pixel size with -tr PIXEL");
    }
    if (o.align && !pixel_given) {
        throw InputError("-tap aligns the extent on the pixel size: give it with -tr");
    }
    if (o.target_srs && o.srs) {
        throw InputError("-a_srs and -t_srs exclude each other: -a_srs names the lines' system "
                         "as it is, -t_srs the one to reproject them into");
    }
    gis::check_choice(o.choice);
    if (o.contour_format || is_contour_file(o.source)) {
        o.contour_format = true;
        if (o.field || o.z || o.choice.any()) {
            throw InputError(o.source + ": a contour file has its altitudes; -a, -3d, -l, -where, "
                                        "-sql, -dialect and -oo are for vector sources");
        }
        if (o.target_srs) {
            throw InputError(o.source + ": -t_srs reprojects the lines of a vector source; "
                                        "a contour file's are drawn as they are");
        }
    } else if (o.field && o.z) {
        throw InputError("-a and -3d exclude each other: the altitude is a field or the Z");
    } else if (!o.field && !o.z) {
        throw InputError(o.source + ": give the altitude of its lines: -a FIELD or -3d");
    }
    return o;
}

RasterizeReport run_rasterize(const RasterizeOptions& o, gis::Progress& progress,
                              LinesProduct* product)
{
    check_not_source(o.destination, o.source);
    GDALDriver& driver = output_driver(o.format, o.destination);
    std::vector<std::string> options = creation_options(driver, o.creation, o.destination);
    threads_for_compression(driver, resolved(o.settings).threads, options);
    std::optional<OGRSpatialReference> srs;
    if (o.srs) {
        srs = srs_from_user_input(*o.srs, "-a_srs");
    }
    const LevelUnits units = level_units(o);

    RasterizeReport report;
    Staging staging;
    ConvertRequest request{o.source, o.pixel, units.interval, std::nullopt, o.settings};
    request.level_offset = units.offset;
    request.classify_top = true;
    request.altitude_scale = units.scale;
    std::string source_text = o.source;
    std::uint64_t top_pixels = 0;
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
        check_units(o, srs ? &*srs : nullptr);
        const std::unique_ptr<ByteSource> head = open_contour_file(o.source, {});
        ContourReader head_reader(*head, o.source);
        const Header header = read_header(head_reader);
        const RasterGrid grid =
            lay_grid(o, {header.min_x, header.min_y, header.max_x, header.max_y});
        check_room_for_grid(grid, o, driver, options, product);
        request.pix_size = grid.pixel;
        request.extent = grid.extent;
        progress.phase(0.0, 0.8);
        const std::unique_ptr<ByteSource> contours =
            open_contour_file(o.source, progress.updater());
        ByteSource& file = *contours;
        const std::optional<ClipFrame> clip =
            clip_of(grid, {header.min_x, header.min_y, header.max_x, header.max_y}, o.source);
        std::optional<RewrittenContours> rewritten;
        if (units.scale != 1.0 || clip) {
            rewritten.emplace(file, o.source, units.scale, clip);
        }
        ByteSource& lines = rewritten ? static_cast<ByteSource&>(*rewritten) : file;
        if (product != nullptr) {
            product->make(lines, request, grid.geotransform, srs ? &*srs : nullptr, source_text);
            return report;
        }
        LevelWriter writer(o, driver, options, srs ? &*srs : nullptr, source_text, staging,
                           progress, grid, units);
        report.result = convert(lines, request, writer);
        writer.finish();
        top_pixels = writer.top_pixels();
    } else {
        const LineSource source = open_line_source(o.source, o.choice);
        LayerLines lines(source.layers, o.field.value_or(""), o.source);
        const OGRSpatialReference* layer_srs = source_srs(source, o.source);
        std::string names;
        for (OGRLayer* layer : source.layers) {
            names += (names.empty() ? "" : ", ") + std::string(layer->GetName());
        }
        std::unique_ptr<OGRCoordinateTransformation> transform;
        if (o.target_srs) {
            if (layer_srs == nullptr) {
                const bool one = source.layers.size() == 1;
                throw InputError(o.source + (one ? ": the layer " : ": the layers ") +
                                 quote_text(names) + (one ? " has" : " have") +
                                 " no coordinate system to reproject from");
            }
            srs = srs_from_user_input(*o.target_srs, "-t_srs");
            OGRSpatialReference from = *layer_srs;
            from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            clear_gdal_error();
            transform.reset(OGRCreateCoordinateTransformation(&from, &*srs));
            if (!transform) {
                throw InputError("-t_srs " + quote_text(*o.target_srs) + ": " +
                                 gdal_reason("no way to reproject the layer's lines into it"));
            }
            lines.reproject(transform.get());
        } else if (!srs && layer_srs != nullptr) {
            srs = *layer_srs;
        }
        lines.scale_altitudes(units.scale);
        // A GeoPackage is read side by side, a range of features a thread.
        const int threads = resolved(o.settings).threads;
        std::unique_ptr<RangedLines> ranged =
            RangedLines::open(o.source, o.choice, source, o.field.value_or(""), threads);
        if (ranged) {
            ranged->reproject(transform.get());
            ranged->scale_altitudes(units.scale);
        }
        check_units(o, srs ? &*srs : nullptr);
        source_text += (source.layers.size() == 1 ? " (layer " : " (layers ") + names +
                       ", altitude " + (o.field ? "field " + *o.field : std::string("Z")) + ")";
        // The room is known before the reading when the grid is, or the layers' extent.
        OGREnvelope known;
        bool extent_known = !transform;
        for (OGRLayer* layer : source.layers) {
            OGREnvelope one;
            extent_known = extent_known && layer->GetExtent(&one, FALSE) == OGRERR_NONE;
            known.Merge(one);
        }
        if (o.extent && !o.align) {
            check_room_for_grid(lay_grid(o, *o.extent), o, driver, options, product);
        } else if (extent_known) {
            check_room_for_grid(lay_grid(o, {known.MinX, known.MinY, known.MaxX, known.MaxY}), o,
                                driver, options, product);
        }
        progress.phase(0.0, 0.3);
        std::optional<LinesSummary> measured;
        if (ranged) {
            WorkerPool readers(threads);
            measured = ranged->measure(readers, progress);
        }
        if (!measured) {
            ranged.reset(); // read in turn, which reports what went wrong
        }
        const LinesSummary summary = measured ? *measured : measure_lines(lines, progress);
        const RasterGrid grid = lay_grid(o, summary.envelope);
        check_room_for_grid(grid, o, driver, options, product);
        request.pix_size = grid.pixel;
        request.extent = grid.extent;
        progress.phase(0.3, 0.8);
        // The lines go into the conversion as the records of their contour file.
        LineRecords in_turn(lines, summary, o.source, progress.updater());
        std::optional<RangedRecords> side_by_side;
        if (ranged) {
            side_by_side.emplace(*ranged, summary, o.source, progress.updater());
        }
        RecordFeed& records = side_by_side ? static_cast<RecordFeed&>(*side_by_side) : in_turn;
        const std::optional<ClipFrame> clip = clip_of(grid, summary.envelope, o.source);
        std::optional<RewrittenRecords> clipped;
        if (clip) {
            clipped.emplace(records, 1.0, clip);
        }
        if (product != nullptr) {
            product->make(clipped ? *clipped : records, request, grid.geotransform,
                          srs ? &*srs : nullptr, source_text);
            if (summary.skipped.total() != 0) {
                report.skipped = o.source + ": " + skipped_text(summary.skipped, summary.features);
            }
            return report;
        }
        LevelWriter writer(o, driver, options, srs ? &*srs : nullptr, source_text, staging,
                           progress, grid, units);
        report.result = convert(clipped ? *clipped : records, request, writer);
        writer.finish();
        top_pixels = writer.top_pixels();
        if (summary.skipped.total() != 0) {
            report.skipped = o.source + ": " + skipped_text(summary.skipped, summary.features);
        }
    }
    staging.commit();
    progress.finish();
    const ConvertResult& r = report.result;
    const auto altitude = [&](std::int64_t a) { return altitude_text(a, units.scale) + " m"; };
    if (!o.interval) {
        report.notes.push_back("the default interval, " + altitude_text(r.intervalo, units.scale) +
                               " (from the 9th and 10th distinct altitudes drawn), gives " +
                               (r.levels.empty() ? std::string("no level")
                                                 : std::to_string(r.levels.size()) + " levels, " +
                                                       altitude(r.levels.front()) + " to " +
                                                       altitude(r.levels.back())) +
                               "; -interval chooses another");
    }
    if (top_pixels != 0) {
        report.notes.push_back("the highest level, " + altitude(r.levels.back()) +
                               ", is listed but its " + std::to_string(top_pixels) +
                               (top_pixels == 1 ? " pixel stays" : " pixels stay") +
                               " background, as in isoline_gridmaker's raster; -top gives it "
                               "its class");
    }
    return report;
}

void write_levels(const ConvertResult& result, std::span<const unsigned char> classes,
                  const std::string& destination, const std::optional<std::string>& format,
                  const std::vector<std::string>& creation, const OGRSpatialReference* srs,
                  const std::string& source_text, gis::Progress& progress, double scale)
{
    RasterizeOptions o;
    o.destination = destination;
    o.top = true; // the rows are written as they are
    GDALDriver& driver = output_driver(format, destination);
    RasterGrid grid;
    grid.pixel = result.pix_size;
    grid.geotransform = level_geotransform(result.extent.min_x, result.extent.min_y, result.nb_lig,
                                           result.pix_size);
    LevelUnits units;
    units.scale = scale;
    Staging staging;
    LevelWriter writer(o, driver, creation_options(driver, creation, destination), srs, source_text,
                       staging, progress, grid, units);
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
