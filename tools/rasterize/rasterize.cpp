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
#include "lattice_window.h"
#include "level_raster.h"
#include "level_units.h"
#include "settings.h"
#include "staging.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace isoline {

namespace {

using namespace gis;

bool is_contour_file(const std::string& path)
{
    const auto extension_of = [](const std::filesystem::path& name) {
        std::string extension = name.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return extension;
    };
    const std::filesystem::path name(path);
    // A gzip file through /vsigzip/ holds what its name without .gz says.
    if (path.starts_with("/vsigzip/") && extension_of(name) == ".gz") {
        return extension_of(name.stem()) == contour_suffix;
    }
    return extension_of(name) == contour_suffix;
}

// GDAL's options for the type and the background, which a raster of levels has already: taken
// when they say what it is.
void check_gdal_raster_option(const std::string& option, const std::string& value)
{
    if (option == "-ot") {
        if (!EQUAL(value.c_str(), "Byte")) {
            throw InputError("-ot " + quote_text(value) +
                             ": the raster of levels is of bytes; -ot takes Byte only");
        }
        return;
    }
    if (!is_real_form(value) || std::strtod(value.c_str(), nullptr) != background_class) {
        throw InputError(option + " " + quote_text(value) +
                         ": the background, where no level is, is the no-data value 255; "
                         "-a_nodata and -init take 255 only");
    }
}

// -co APPEND_SUBDATASET=YES: GDAL adds the raster to the file that is there.
bool appends(const std::vector<std::string>& options)
{
    for (const std::string& option : options) {
        const std::size_t equals = option.find('=');
        std::string name = option.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
        for (std::string* text : {&name, &value}) {
            std::transform(text->begin(), text->end(), text->begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        if (name == "APPEND_SUBDATASET") {
            return value == "YES" || value == "TRUE" || value == "ON" || value == "1";
        }
    }
    return false;
}

// A GeoPackage that holds more than one raster (vector layers, other tables) is never replaced
// by one that holds the new raster alone: -co APPEND_SUBDATASET=YES adds it instead.
void check_not_replacing_layers(const std::string& destination, GDALDriver& driver,
                                const std::vector<std::string>& options)
{
    std::error_code error;
    if (std::string_view(driver.GetDescription()) != "GPKG" || appends(options) ||
        !std::filesystem::is_regular_file(destination, error)) {
        return;
    }
    const DatasetPtr there(GDALDataset::FromHandle(GDALOpenEx(
        destination.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    clear_gdal_error();
    if (!there) {
        return; // not a GeoPackage: a file like any other
    }
    const int layers = there->GetLayerCount();
    const char** subdatasets = const_cast<const char**>(there->GetMetadata("SUBDATASETS"));
    const int rasters = CSLCount(subdatasets) / 2;
    if (layers > 0 || rasters > 1) {
        throw InputError(destination + ": holds " +
                         (layers > 0 ? std::to_string(layers) + (layers == 1 ? " layer" : " layers")
                                     : std::to_string(rasters) + " rasters") +
                         ", which a new file would lose; -co APPEND_SUBDATASET=YES adds the raster "
                         "to it");
    }
}

// One size of pixel, to the precision of the numbers given.
bool one_size(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(a, b); }

// -tr X, or GDAL's -tr X Y when a number follows: the pixel's width, and its height when it is
// not the width (0 otherwise).
std::array<double, 2> pixel_sizes(gis::Arguments& arguments)
{
    const double x = arguments.above_zero("-tr", "a pixel size");
    if (arguments.done() || !is_real_form(arguments.peek())) {
        return {x, 0.0};
    }
    const double y = arguments.above_zero("-tr", "a pixel size");
    return {x, one_size(x, y) ? 0.0 : y};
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

// The raster laid over `result` meets the lines' envelope `data`.
bool meets(const LaidGrid& grid, const Extent& data, const ConvertResult& result)
{
    const Extent& laid = grid.extent ? *grid.extent : result.extent;
    return data.min_x <= laid.max_x && laid.min_x <= data.max_x && data.min_y <= laid.max_y &&
           laid.min_y <= data.max_y;
}

// The grid of the options over the source's extent `data` (a .cvl's header, or the envelope of
// a vector source's lines).
LaidGrid lay_grid(const RasterizeOptions& o, const Extent& data)
{
    return lay_grid(
        GridChoice{o.pixel, o.pixel_height, o.extent, o.size, o.align, o.contour_format}, data,
        o.source);
}

// A pixel of a degree or more on lines in degrees is likely a mistake of units: the warning
// that says so, or nothing. The raster is made as asked (gdal_rasterize's too), unless the
// room it needs refuses it.
std::string units_warning(const RasterizeOptions& o, const OGRSpatialReference* srs)
{
    if (srs == nullptr || !srs->IsGeographic() || o.size || o.pixel < 1.0) {
        return {};
    }
    return o.source + ": the lines are in degrees (" + srs->GetName() + "), so -tr " +
           shortest(o.pixel) + " asks for pixels of " + shortest(o.pixel) +
           " degrees; give -tr in degrees (0.0001 is about 11 m) or reproject the lines with "
           "-t_srs into a projected system";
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
void check_room_for_grid(const GridGeometry& g, const RasterizeOptions& o, GDALDriver& driver,
                         const std::vector<std::string>& options)
{
    const auto bytes = static_cast<std::uint64_t>(g.nb_lig) * static_cast<std::uint64_t>(g.nb_col);
    const std::string raster = "the raster of " + std::to_string(g.nb_lig) + " lines and " +
                               std::to_string(g.nb_col) + " columns";
    // A virtual output is copied from a temporary GeoTIFF in the spill files' folder.
    const bool virtual_output = VirtualFile::names_one(o.destination);
    const std::filesystem::path folder =
        virtual_output ? std::filesystem::path(resolved(o.settings).spill_parent)
                       : std::filesystem::path(o.destination).parent_path();
    try {
        if (!creates_directly(driver) || virtual_output) {
            check_room(o.destination, folder,
                       raster + ", as the temporary GeoTIFF it is copied from,", bytes);
        } else if (!compressed(options)) {
            check_room(o.destination, folder, raster, bytes);
        }
        check_room_for_spill(g, o);
    } catch (const RunError& error) {
        // A tebibyte of pixels or more is rarely meant.
        constexpr std::uint64_t tebibyte = std::uint64_t{1} << 40;
        if (bytes < tebibyte) {
            throw;
        }
        throw RunError(std::string(error.what()) +
                       "; a raster so large is likely a pixel size (-tr) or an extent (-te) in "
                       "other units than the lines'");
    }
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
        // Without a known size there is no fraction to show. The cap keeps it at 1 if more bytes
        // arrive than the size says.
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
class LevelWriter final : public LevelSink {
public:
    LevelWriter(const RasterizeOptions& o, GDALDriver& driver, std::vector<std::string> options,
                LevelsPlace place, Staging& staging, Progress& progress)
        : o_(o), driver_(driver), options_(std::move(options)), place_(std::move(place)),
          staging_(staging), progress_(progress)
    {
    }

    // Pixels of the highest level that stay background (none with -top).
    [[nodiscard]] std::uint64_t top_pixels() const override { return top_pixels_; }
    // A pixel of the raster written has a class.
    [[nodiscard]] bool any_classified() const override { return any_classified_; }

    void start(const ConvertResult& r) override
    {
        rows_ = r.nb_lig;
        columns_ = r.nb_col;
        // A file of GDAL's virtual file systems (/vsistdout/, /vsimem/, ...) is not renamed
        // into place, and a stream takes no block out of order: it is the copy of a temporary
        // GeoTIFF in the spill files' folder, written where it stands.
        const bool virtual_output = VirtualFile::names_one(o_.destination);
        target_ = virtual_output ? o_.destination
                                 : staging_.reserve_for_driver(o_.destination, {".aux.xml"});
        direct_ = !virtual_output && creates_directly(driver_);
        if (!virtual_output) {
            std::error_code error;
            const std::string there = destination_path(o_.destination, makes_folder(driver_));
            if (appends(options_) && std::filesystem::is_regular_file(there, error)) {
                // The raster is added to a copy, which replaces the file with the commit.
                std::filesystem::copy_file(there, target_, error);
                if (error) {
                    throw RunError(o_.destination +
                                   ": cannot copy it to add to it: " + explain(error.message()));
                }
            }
        }
        // The conversion gives the highest level its class: without -top it goes back to
        // background here, counted.
        if (!o_.top && !r.levels.empty()) {
            top_class_ = static_cast<int>(r.levels.size());
        }
        GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!direct_ && tiff == nullptr) {
            throw RunError("GDAL lacks its GTiff driver");
        }
        const std::string scratch =
            virtual_output
                ? (std::filesystem::path(resolved(o_.settings).spill_parent) / "isoline_levels.tif")
                      .string()
                : o_.destination + ".tif";
        const std::string path = direct_ ? target_ : scratch_.reserve(scratch);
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
        std::array<double, 6> gt = place_.geotransform;
        dataset_->SetGeoTransform(gt.data());
        if (place_.srs != nullptr) {
            dataset_->SetSpatialRef(place_.srs);
        }
        describe_levels(*dataset_->GetRasterBand(1), r.levels, true, place_.altitude_scale);
        std::string levels;
        for (const std::int64_t altitude : r.levels) {
            levels += (levels.empty() ? "" : " ") + altitude_text(altitude, place_.altitude_scale);
        }
        dataset_->SetMetadataItem("ISOLINE_INTERVAL",
                                  altitude_text(r.intervalo, place_.altitude_scale).c_str());
        dataset_->SetMetadataItem("ISOLINE_LEVELS", levels.c_str());
        dataset_->SetMetadataItem("ISOLINE_SOURCE", place_.source_text.c_str());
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
            look_for_classes(bytes);
            write(i, 1, bytes); // a strip a row, as it is
            report(i);
            return;
        }
        const auto width = static_cast<std::size_t>(columns_);
        unsigned char* const out = held_.data() + rows_held_ * width;
        top_pixels_ += take_top_level(bytes, out, top_class_);
        look_for_classes(std::span<const unsigned char>(out, width));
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
    void done() override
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
        // The rows written are whole rows of blocks (or end the raster): their blocks go out of
        // GDAL's cache now, in the order its close would write them, rather than the whole
        // raster held there until the close.
        if (write_rows(*dataset_, first, count, rows, strips_) != CE_None ||
            (!strips_ && dataset_->GetRasterBand(1)->FlushCache(false) != CE_None)) {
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
    LevelsPlace place_;
    Staging& staging_;
    Staging scratch_; // the temporary GeoTIFF, never put in place
    Progress& progress_;
    std::string target_; // the temporary path of DST
    DatasetPtr dataset_;
    int top_class_ = 0; // 0: none to take back
    std::uint64_t top_pixels_ = 0;
    bool any_classified_ = false;

    // Looks at the rows only until a pixel with a class is seen.
    void look_for_classes(std::span<const unsigned char> bytes)
    {
        if (!any_classified_) {
            any_classified_ = std::any_of(bytes.begin(), bytes.end(),
                                          [](unsigned char b) { return b != background_class; });
        }
    }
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
            const std::array<double, 2> sizes = pixel_sizes(arguments);
            o.pixel = sizes[0];
            o.pixel_height = sizes[1];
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
            if (!(e.min_x < e.max_x) || !(e.min_y < e.max_y)) {
                throw InputError("-te " + shortest(e.min_x) + " " + shortest(e.min_y) + " " +
                                 shortest(e.max_x) + " " + shortest(e.max_y) +
                                 ": XMIN must be below XMAX and YMIN below YMAX");
            }
            o.extent = e;
        } else if (arg == "-ot" || arg == "-a_nodata" || arg == "-init") {
            check_gdal_raster_option(arg, arguments.value(arg));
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

namespace {

// The phases of a run. The request before the source is open: the levels, the settings.
ConvertRequest request_for(const RasterizeOptions& o, const LevelUnits& units)
{
    ConvertRequest request{o.source, o.pixel, units.interval, std::nullopt, o.settings};
    request.level_offset = units.offset;
    // The highest level gets its class, which the sink puts back to background unless -top.
    request.classify_top = true;
    request.altitude_scale = units.scale;
    return request;
}

// The coordinate system of a .cvl: in the side file that isoline_import writes.
std::optional<OGRSpatialReference> contour_file_srs(const std::string& source)
{
    if (!is_contour_file(source)) {
        return std::nullopt;
    }
    // Beside x.cvl, or beside x.cvl.gz read through /vsigzip/: x.prj.
    std::string prj = source;
    if (prj.starts_with("/vsigzip/") && !prj.ends_with(contour_suffix)) {
        prj.erase(0, std::string_view("/vsigzip/").size());
        prj.erase(prj.size() - std::string_view(".gz").size());
    }
    prj = prj.substr(0, prj.size() - contour_suffix.size()) + ".prj";
    std::error_code error;
    if (!(VirtualFile::names_one(prj) ? VirtualFile::exists(prj)
                                      : std::filesystem::is_regular_file(prj, error))) {
        return std::nullopt;
    }
    return srs_from_wkt(read_text_file(prj, std::size_t{1} << 20), prj);
}

// What the sink saw of the raster written, and whether its grid met the lines' envelope at all.
struct LevelTally {
    std::uint64_t top_pixels = 0;
    bool any_classified = true;
    bool extent_holds_lines = true;
};

// A contour file converted: the grid over its header, its bytes through the conversion.
ConvertResult convert_contour_file(const RasterizeOptions& o, ConvertRequest& request,
                                   std::optional<OGRSpatialReference>& srs, const LevelUnits& units,
                                   Progress& progress,
                                   const std::function<void(const GridGeometry&)>& room,
                                   const std::function<LevelSink&(const LevelsPlace&)>& make_sink,
                                   LevelTally& tally, LinesProduct* product)
{
    if (!srs) {
        srs = contour_file_srs(o.source);
    }
    const std::unique_ptr<ByteSource> head = open_contour_file(o.source, {});
    const Header header = read_contour_header(*head, o.source);
    const Extent lines{header.min_x, header.min_y, header.max_x, header.max_y};
    const LaidGrid grid = lay_grid(o, lines);
    room(grid.geometry);
    request.pix_size = grid.pixel;
    request.pix_height = grid.pixel_height;
    request.extent = grid.extent;
    request.window = window_of(grid, lines, o.source);
    progress.phase(0.0, 0.8);
    const std::unique_ptr<ByteSource> contours = open_contour_file(o.source, progress.updater());
    // The conversion counts the altitudes in the units of the levels as it reads them.
    if (product != nullptr) {
        product->make(*contours, request, grid.geotransform, srs ? &*srs : nullptr, o.source);
        return {};
    }
    LevelSink& sink = make_sink({grid.geotransform, srs ? &*srs : nullptr, o.source, units.scale});
    ConvertResult result = convert(*contours, request, sink);
    tally = {sink.top_pixels(), sink.any_classified(), meets(grid, lines, result)};
    return result;
}

// Where the rows of the grid laid go.
using LevelsPlaceOf = std::function<LevelsPlace(const LaidGrid&)>;

// A GeoPackage's layers read once, where the extent they record is their lines' envelope to the
// bit (as GDAL records it as it writes them): the grid laid over that extent before the reading,
// the lines measured as they are read and drawn, the header's altitudes the ones measured.
// Nothing when the envelope proves otherwise, or when the reading or the drawing fails before
// it is known: the caller then reads them as ever, measured first, and that reading reports
// what is wrong. Nothing, too, for a grid held in strips, which is drawn from the records' text.
std::optional<ConvertResult>
convert_in_one_reading(const RasterizeOptions& o, ConvertRequest& request, RangedLines& ranged,
                       const Extent& recorded, Progress& progress, const LevelsPlaceOf& place_of,
                       const std::function<LevelSink&(const LevelsPlace&)>& make_sink,
                       LevelTally& tally, std::string& skipped)
{
    ConvertRequest attempt = request;
    std::optional<LaidGrid> laid;
    try {
        laid = lay_grid(o, recorded);
        attempt.pix_size = laid->pixel;
        attempt.pix_height = laid->pixel_height;
        attempt.extent = laid->extent;
        attempt.window = window_of(*laid, recorded, o.source);
    } catch (const InputError&) {
        return std::nullopt;
    }
    if (held_in_strips(laid->geometry, resolved(o.settings))) {
        return std::nullopt;
    }
    progress.phase(0.0, 0.8);
    RangedRecords records(ranged, recorded, o.source, progress.updater());
    std::optional<ConvertResult> result;
    LevelSink& sink = make_sink(place_of(*laid));
    try {
        result = convert(records, attempt, sink);
    } catch (const EnvelopeMismatch&) {
        return std::nullopt;
    } catch (const InputError&) {
        if (records.confirmed()) {
            throw; // an error of what follows the reading, as the two readings meet it
        }
        return std::nullopt;
    } catch (const RunError&) {
        if (records.confirmed()) {
            throw;
        }
        return std::nullopt;
    }
    const LinesSummary& summary = records.measured();
    if (summary.skipped.total() != 0) {
        skipped = o.source + ": " + skipped_text(summary.skipped, summary.features);
    }
    tally = {sink.top_pixels(), sink.any_classified(), meets(*laid, summary.envelope, *result)};
    request = attempt;
    return result;
}

// The layers of a vector source converted: read (side by side where they can be), measured,
// the grid laid over their envelope, their lines through the conversion as records.
ConvertResult convert_layers(const RasterizeOptions& o, ConvertRequest& request,
                             std::optional<OGRSpatialReference>& srs, const LevelUnits& units,
                             Progress& progress,
                             const std::function<void(const GridGeometry&)>& room,
                             const std::function<LevelSink&(const LevelsPlace&)>& make_sink,
                             LevelTally& tally, std::string& skipped, LinesProduct* product)
{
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
    // A GeoPackage is read side by side, a range of features a handle: on half the threads, while
    // the conversion draws on all of them; more handles only wait on SQLite's locks and hold more
    // records (bench/README.md).
    const int threads = resolved(o.settings).threads;
    std::unique_ptr<RangedLines> ranged =
        RangedLines::open(o.source, o.choice, source, o.field.value_or(""),
                          threads < 2 ? threads : std::max(2, threads / 2),
                          RangedLines::features_a_handle, RangedLines::bytes_a_handle);
    if (ranged) {
        ranged->reproject(transform.get());
        ranged->scale_altitudes(units.scale);
    }
    const std::string source_text =
        o.source + (source.layers.size() == 1 ? " (layer " : " (layers ") + names + ", altitude " +
        (o.field ? "field " + *o.field : std::string("Z")) + ")";
    // The room is known before the reading when the grid is, or the layers' extent.
    OGREnvelope known;
    bool extent_known = !transform;
    for (OGRLayer* layer : source.layers) {
        OGREnvelope one;
        extent_known = extent_known && layer->GetExtent(&one, FALSE) == OGRERR_NONE;
        known.Merge(one);
    }
    if (o.extent && !o.align) {
        room(lay_grid(o, *o.extent).geometry);
    } else if (extent_known) {
        room(lay_grid(o, {known.MinX, known.MinY, known.MaxX, known.MaxY}).geometry);
    }
    if (ranged && product == nullptr && extent_known && !o.choice.where) {
        const Extent recorded{known.MinX, known.MinY, known.MaxX, known.MaxY};
        const LevelsPlaceOf place_of = [&](const LaidGrid& grid) {
            return LevelsPlace{grid.geotransform, srs ? &*srs : nullptr, source_text, units.scale};
        };
        if (std::optional<ConvertResult> result = convert_in_one_reading(
                o, request, *ranged, recorded, progress, place_of, make_sink, tally, skipped)) {
            return std::move(*result);
        }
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
    const LaidGrid grid = lay_grid(o, summary.envelope);
    room(grid.geometry);
    request.pix_size = grid.pixel;
    request.pix_height = grid.pixel_height;
    request.extent = grid.extent;
    request.window = window_of(grid, summary.envelope, o.source);
    progress.phase(0.3, 0.8);
    // The lines go into the conversion as the records of their contour file.
    LineRecords in_turn(lines, summary, o.source, progress.updater());
    std::optional<RangedRecords> side_by_side;
    if (ranged) {
        side_by_side.emplace(*ranged, summary, o.source, progress.updater());
    }
    RecordFeed& records = side_by_side ? static_cast<RecordFeed&>(*side_by_side) : in_turn;
    if (summary.skipped.total() != 0) {
        skipped = o.source + ": " + skipped_text(summary.skipped, summary.features);
    }
    if (product != nullptr) {
        product->make(records, request, grid.geotransform, srs ? &*srs : nullptr, source_text);
        return {};
    }
    LevelSink& sink =
        make_sink({grid.geotransform, srs ? &*srs : nullptr, source_text, units.scale});
    ConvertResult result = convert(records, request, sink);
    tally = {sink.top_pixels(), sink.any_classified(), meets(grid, summary.envelope, result)};
    return result;
}

// The lines for standard error: the default interval chosen, the highest level's pixels left
// as background.
std::vector<std::string> level_notes(const RasterizeOptions& o, const ConvertResult& r,
                                     double scale, const LevelTally& tally)
{
    const std::uint64_t top_pixels = tally.top_pixels;
    std::vector<std::string> notes;
    const auto altitude = [&](std::int64_t a) { return altitude_text(a, scale) + " m"; };
    if (!o.interval) {
        notes.push_back("the default interval, " + altitude_text(r.intervalo, scale) +
                        " (from the 9th and 10th distinct altitudes drawn), gives " +
                        (r.levels.empty() ? std::string("no level")
                                          : std::to_string(r.levels.size()) + " levels, " +
                                                altitude(r.levels.front()) + " to " +
                                                altitude(r.levels.back())) +
                        "; -interval chooses another");
    }
    if (!tally.any_classified && top_pixels == 0) {
        // The raster is written all background: say why.
        notes.push_back("no pixel was classified: " +
                        (tally.extent_holds_lines
                             ? std::string("no line within the raster's extent lies on a level")
                             : "the raster's extent holds no line of " + o.source));
    }
    if (top_pixels != 0) {
        notes.push_back("the highest level, " + altitude(r.levels.back()) + ", is listed but its " +
                        std::to_string(top_pixels) +
                        (top_pixels == 1 ? " pixel stays" : " pixels stay") +
                        " background, as in isoline_gridmaker's raster; -top gives it its class");
    }
    return notes;
}

} // namespace

std::uint64_t take_top_level(std::span<const unsigned char> row, unsigned char* out, int top)
{
    if (top == 0) {
        std::copy(row.begin(), row.end(), out);
        return 0;
    }
    // Without a branch, so that the compiler does it many bytes at a time.
    const auto level = static_cast<unsigned char>(top);
    std::size_t taken = 0;
    for (std::size_t j = 0; j < row.size(); ++j) {
        const unsigned char b = row[j];
        taken += b == level ? 1U : 0U;
        out[j] = b == level ? background_class : b;
    }
    return taken;
}

void check_room_for_spill(const GridGeometry& g, const RasterizeOptions& o)
{
    // A raster larger than memory keeps its codes, a byte a cell at least, in spill files.
    const Settings settings = resolved(o.settings);
    if (held_in_strips(g, settings)) {
        const auto bytes =
            static_cast<std::uint64_t>(g.nb_lig) * static_cast<std::uint64_t>(g.nb_col);
        check_room(settings.spill_parent, settings.spill_parent,
                   "the spill of a raster of " + std::to_string(g.nb_lig) + " lines and " +
                       std::to_string(g.nb_col) + " columns",
                   bytes);
    }
}

RasterizeReport rasterize_levels(const RasterizeOptions& o, gis::Progress& progress,
                                 const std::function<void(const GridGeometry&)>& room,
                                 const std::function<LevelSink&(const LevelsPlace&)>& make_sink,
                                 LinesProduct* product)
{
    std::optional<OGRSpatialReference> srs;
    if (o.srs) {
        srs = srs_from_user_input(*o.srs, "-a_srs");
    }
    const LevelUnits units = level_units(o.interval, o.offset);
    ConvertRequest request = request_for(o, units);
    RasterizeReport report;
    LevelTally tally;
    report.result = o.contour_format ? convert_contour_file(o, request, srs, units, progress, room,
                                                            make_sink, tally, product)
                                     : convert_layers(o, request, srs, units, progress, room,
                                                      make_sink, tally, report.skipped, product);
    report.warning = units_warning(o, srs ? &*srs : nullptr);
    if (product != nullptr) {
        return report; // the levels are the product's business
    }
    report.altitude_scale = units.scale;
    report.notes = level_notes(o, report.result, units.scale, tally);
    return report;
}

RasterizeReport run_rasterize(const RasterizeOptions& o, gis::Progress& progress,
                              LinesProduct* product)
{
    check_not_source(o.destination, o.source);
    GDALDriver& driver = output_driver(o.format, o.destination);
    const std::string there = destination_path(o.destination, makes_folder(driver));
    std::vector<std::string> options = creation_options(driver, o.creation, o.destination);
    check_not_replacing_layers(there, driver, options);
    threads_for_compression(driver, resolved(o.settings).threads, options);
    Staging staging;
    std::optional<LevelWriter> writer;
    RasterizeReport report = rasterize_levels(
        o, progress,
        [&](const GridGeometry& grid) {
            if (product != nullptr) {
                product->check_grid(grid.nb_lig, grid.nb_col);
            } else {
                check_room_for_grid(grid, o, driver, options);
            }
        },
        [&](const LevelsPlace& place) -> LevelSink& {
            return writer.emplace(o, driver, options, place, staging, progress);
        },
        product);
    if (product != nullptr) {
        return report; // the product wrote its own output
    }
    staging.commit();
    progress.finish();
    return report;
}

void write_levels(const ConvertResult& result, std::span<const unsigned char> classes,
                  const std::string& destination, const std::optional<std::string>& format,
                  const std::vector<std::string>& creation, const OGRSpatialReference* srs,
                  const std::string& source_text, gis::Progress& progress, double altitude_scale,
                  const std::optional<std::array<double, 6>>& geotransform)
{
    RasterizeOptions o;
    o.destination = destination;
    o.top = true; // the rows are written as they are
    GDALDriver& driver = output_driver(format, destination);
    static_cast<void>(destination_path(destination, makes_folder(driver)));
    std::array<double, 6> gt = level_geotransform(result.extent.min_x, result.extent.min_y,
                                                  result.nb_lig, result.pix_size);
    if (geotransform) {
        gt = *geotransform;
    } else if (result.pix_height > 0.0) {
        gt[3] = result.extent.min_y + static_cast<double>(result.nb_lig) * result.pix_height;
        gt[5] = -result.pix_height;
    }
    const LevelsPlace place{gt, srs, source_text, altitude_scale};
    Staging staging;
    LevelWriter writer(o, driver, creation_options(driver, creation, destination), place, staging,
                       progress);
    writer.start(result);
    const auto columns = static_cast<std::size_t>(result.nb_col);
    for (std::int32_t i = 0; i < result.nb_lig; ++i) {
        writer.row(i, classes.subspan(static_cast<std::size_t>(i) * columns, columns));
    }
    writer.done();
    staging.commit();
    progress.finish();
}

} // namespace isoline
