// Colours, names, placement and output formats of the raster of levels.
#include "level_raster.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"

#include <cpl_string.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace isoline::gis {

namespace {

// Picks the GDAL driver for a raster of levels, works out its creation options, dresses its band
// in colours and names, and writes its rows. Both ways of choosing a driver end in the same checks
// for a format that can create byte rasters. The options merged for that driver are also what
// later decides between direct strip writes and RasterIO, so the test must see the options the
// dataset was created with. Palettes and category names share one numbering: class k belongs to
// the k-th altitude, counted from 1, and class 0 stays empty.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An absent item counts as false. One that is present is read as GDAL reads a boolean, so "NO" is
// false too.
bool has_item(GDALDriver& driver, const char* item)
{
    const char* value = driver.GetMetadataItem(item);
    return value != nullptr && CPLTestBool(value);
}

void set_palette(GDALRasterBand& band, const Palette& palette)
{
    GDALColorTable table;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const GDALColorEntry entry{palette[i].r, palette[i].g, palette[i].b, palette[i].a};
        table.SetColorEntry(static_cast<int>(i), &entry);
    }
    band.SetColorTable(&table);
    band.SetColorInterpretation(GCI_PaletteIndex);
}

} // namespace

// Spreads the levels evenly over the anchors and interpolates each channel between the two
// nearest. With 4 levels, class 2 has t = 1/3 and position 2.67, so it lies two thirds of the way
// from anchor 2 to anchor 3: (49, 103, 141).
Palette make_palette(std::size_t level_count)
{
    // A viridis-like ramp: nine anchors, lightness rising from the first to the last.
    static constexpr std::array<std::array<double, 3>, 9> anchors{{{68, 1, 84},
                                                                   {71, 45, 123},
                                                                   {59, 82, 139},
                                                                   {44, 114, 142},
                                                                   {33, 144, 140},
                                                                   {39, 173, 129},
                                                                   {93, 200, 99},
                                                                   {170, 220, 50},
                                                                   {253, 231, 37}}};
    Palette palette;
    palette.fill(Rgba{255, 255, 255, 0});
    // Stops short of the background's entry, which must stay transparent however many levels there
    // are.
    const std::size_t count = std::min<std::size_t>(level_count, background_class - 1);
    for (std::size_t k = 1; k <= count; ++k) {
        // A single level takes the first anchor; the general formula would divide zero by zero.
        const double t =
            count == 1 ? 0.0 : static_cast<double>(k - 1) / static_cast<double>(count - 1);
        const double position = t * static_cast<double>(anchors.size() - 1);
        // The last class has position 8, the last anchor, which has no successor. Holding `low` at
        // 7 makes f = 1, which gives that anchor without reading past the array.
        const auto low = std::min(static_cast<std::size_t>(position), anchors.size() - 2);
        const double f = position - static_cast<double>(low);
        std::array<unsigned char, 3> rgb{};
        for (std::size_t c = 0; c < 3; ++c) {
            const double value = anchors[low][c] + f * (anchors[low + 1][c] - anchors[low][c]);
            rgb[c] = static_cast<unsigned char>(integer_part(value + 0.5));
        }
        palette[k] = Rgba{rgb[0], rgb[1], rgb[2], 255};
    }
    return palette;
}

Palette opaque_palette(std::size_t level_count)
{
    Palette palette = make_palette(level_count);
    for (Rgba& entry : palette) {
        // Zero alpha marks the entries that no level uses; the levels' own colours have alpha 255
        // and pass unchanged.
        if (entry.a == 0) {
            entry = Rgba{255, 255, 255, 255};
        }
    }
    return palette;
}

std::array<double, 6> level_geotransform(double min_x, double min_y, std::int32_t rows,
                                         double pix_size)
{
    // Rows run from north to south, hence the negative pixel height. With min_y = 100, 50 rows and
    // pixels of 2, north is 200 and the bottom edge falls on 100 again.
    const double north = min_y + static_cast<double>(rows) * pix_size;
    return {min_x, pix_size, 0.0, north, 0.0, -pix_size};
}

std::string altitude_text(std::int64_t altitude, double scale)
{
    // Whole units skip the division, so even altitudes too large for a double to hold exactly
    // print digit for digit. Otherwise 1005 with a scale of 10 gives "100.5".
    if (scale == 1.0) {
        return std::to_string(altitude);
    }
    return shortest(static_cast<double>(altitude) / scale);
}

void describe_levels(GDALRasterBand& band, const std::vector<std::int64_t>& altitudes, bool no_data,
                     double scale)
{
    band.SetDescription("altitude level");
    if (no_data) {
        band.SetNoDataValue(background_class);
    }
    set_palette(band, make_palette(altitudes.size()));
    if (!altitudes.empty()) {
        CPLStringList names;
        // GDAL takes a name's position in the list as its class. The empty first name keeps class
        // 0 and moves the first altitude to class 1: {100, 150} gives "", "100 m", "150 m".
        names.AddString("");
        for (const std::int64_t altitude : altitudes) {
            names.AddString((altitude_text(altitude, scale) + " m").c_str());
        }
        band.SetCategoryNames(names.List());
    }
}

void describe_picture(GDALRasterBand& band, std::size_t level_count)
{
    set_palette(band, opaque_palette(level_count));
}

GDALDriver& named_driver(const std::string& format)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format.c_str());
    if (driver == nullptr) {
        throw InputError("unknown format " + quote_text(format) +
                         " (gdalinfo --formats lists GDAL's)");
    }
    // The driver's own spelling, since the lookup ignores case: the comparisons and messages below
    // must not depend on how the user typed the name.
    const std::string name = driver->GetDescription();
    if (name == "VRT" || name == "MEM") {
        throw InputError("format " + name + " writes no raster file of its own");
    }
    // Either way of creating will do here: Create, which makes a dataset to be filled, or
    // CreateCopy, which writes one from an existing dataset.
    if (!has_item(*driver, GDAL_DCAP_RASTER) ||
        (!has_item(*driver, GDAL_DCAP_CREATE) && !has_item(*driver, GDAL_DCAP_CREATECOPY))) {
        throw InputError("format " + name + " cannot write rasters");
    }
    const char* types = driver->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES);
    // A driver that lists no data types is let through; only a list without Byte refuses.
    if (types != nullptr && std::string_view(types).find("Byte") == std::string_view::npos) {
        throw InputError("format " + name + " cannot write a raster of bytes");
    }
    return *driver;
}

GDALDriver& output_driver(const std::optional<std::string>& format, const std::string& path)
{
    if (format) {
        return named_driver(*format);
    }
    // Holds the dot and is in lower case, so "map.TIF" looks for ".tif".
    const std::string extension = lower(std::filesystem::path(path).extension().string());
    if (extension.empty()) {
        return named_driver("GTiff");
    }
    GDALDriverManager& drivers = *GetGDALDriverManager();
    // The first driver in GDAL's order of registration that claims the extension wins. The search
    // ends there even if named_driver then refuses that format.
    for (int i = 0; i < drivers.GetDriverCount(); ++i) {
        GDALDriver& driver = *drivers.GetDriver(i);
        const char* extensions = driver.GetMetadataItem(GDAL_DMD_EXTENSIONS);
        if (extensions == nullptr || !has_item(driver, GDAL_DCAP_RASTER) ||
            (!has_item(driver, GDAL_DCAP_CREATE) && !has_item(driver, GDAL_DCAP_CREATECOPY))) {
            continue;
        }
        // The list takes over the tokens and frees them. One driver may claim several extensions,
        // separated by spaces.
        const CPLStringList list(CSLTokenizeString2(extensions, " ", 0));
        for (int k = 0; k < list.size(); ++k) {
            if ("." + lower(list[k]) == extension) {
                return named_driver(driver.GetDescription());
            }
        }
    }
    throw InputError(path + ": no raster format GDAL writes has the extension " +
                     quote_text(extension) + "; give one with -of");
}

std::string driver_extension(GDALDriver& driver)
{
    const char* extension = driver.GetMetadataItem(GDAL_DMD_EXTENSION);
    return extension != nullptr ? extension : "";
}

bool makes_folder(GDALDriver& driver)
{
    return std::string_view(driver.GetDescription()) == "Zarr";
}

// The user's options are kept as given, in their order, after the defaults they do not replace.
// For a GeoTIFF, "compress=LZW" yields TILED=YES, compress=LZW.
std::vector<std::string> creation_options(GDALDriver& driver, const std::vector<std::string>& given,
                                          const std::string& output)
{
    std::vector<std::string> defaults;
    // GDAL streams only an uncompressed GeoTIFF of strips to standard output.
    if (std::string_view(driver.GetDescription()) == "GTiff" &&
        !output.starts_with("/vsistdout/")) {
        defaults = {"TILED=YES", "COMPRESS=DEFLATE"};
    }
    const char* known = driver.GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
    for (const char* name : {"RASTER_TABLE", "ARRAY_NAME"}) {
        const std::string_view list = known != nullptr ? known : "";
        // The driver describes its options in XML, where either quote may enclose a name. Matching
        // the closing quote as well keeps a longer name from passing for this one. An output
        // "out/dem.gpkg" then gives RASTER_TABLE=dem.
        if (list.find("name=\"" + std::string(name) + "\"") != std::string_view::npos ||
            list.find("name='" + std::string(name) + "'") != std::string_view::npos) {
            defaults.push_back(std::string(name) + "=" +
                               std::filesystem::path(output).stem().string());
        }
    }
    const auto name_of = [](const std::string& option) {
        return lower(option.substr(0, option.find('=')));
    };
    for (const std::string& option : given) {
        const std::size_t equals = option.find('=');
        // Refuses "TILED" and "=YES" but accepts an empty value, as in "NAME=". Only the first
        // equals sign divides, so a value may hold more of them.
        if (equals == 0 || equals == std::string::npos) {
            throw InputError("a creation option must be NAME=VALUE, found " + quote_text(option));
        }
    }
    std::vector<std::string> options;
    for (const std::string& option : defaults) {
        const bool replaced = std::any_of(given.begin(), given.end(), [&](const std::string& g) {
            return name_of(g) == name_of(option);
        });
        if (!replaced) {
            options.push_back(option);
        }
    }
    options.insert(options.end(), given.begin(), given.end());
    return options;
}

void threads_for_compression(GDALDriver& driver, int threads, std::vector<std::string>& options)
{
    // Names are compared without regard to case, so a user's "num_threads=2" is kept and no second
    // setting is added.
    const bool given = std::any_of(options.begin(), options.end(), [](const std::string& option) {
        return lower(option.substr(0, option.find('='))) == "num_threads";
    });
    if (!given && std::string_view(driver.GetDescription()) == "GTiff") {
        options.push_back("NUM_THREADS=" + std::to_string(threads));
    }
}

namespace {

// The value of the first option named `name`, as GDAL's drivers take it; null for none.
const char* option_value(const std::vector<std::string>& options, const char* name)
{
    // The list of pointers ends with this function, but the value returned points into the strings
    // of `options` and stays valid as long as they are unchanged.
    const std::vector<const char*> list = option_list(options);
    return CSLFetchNameValue(const_cast<char**>(list.data()), name);
}

} // namespace

bool compressed(const std::vector<std::string>& options)
{
    const char* value = option_value(options, "COMPRESS");
    // Any value but NONE, in any case, counts as compression; so does one GDAL would not know.
    return value != nullptr && !EQUAL(value, "NONE");
}

bool tiled(const std::vector<std::string>& options)
{
    const char* value = option_value(options, "TILED");
    return value != nullptr && CPLTestBool(value);
}

bool takes_strips(GDALDataset& dataset, const std::vector<std::string>& options)
{
    GDALDriver* driver = dataset.GetDriver();
    // write_rows hands over bare bytes for band 1 alone, so a further band, compression or tiles
    // all rule out the direct way.
    if (driver == nullptr || std::string_view(driver->GetDescription()) != "GTiff" ||
        dataset.GetRasterCount() != 1 || compressed(options) || tiled(options)) {
        return false;
    }
    GDALRasterBand& band = *dataset.GetRasterBand(1);
    int block_x = 0;
    int block_y = 0;
    band.GetBlockSize(&block_x, &block_y);
    // The block must span the whole width: write_rows takes a strip to be block height times
    // columns bytes.
    return band.GetRasterDataType() == GDT_Byte && block_x == dataset.GetRasterXSize();
}

CPLErr write_rows(GDALDataset& dataset, int first, int count, std::span<const unsigned char> rows,
                  bool strips)
{
    GDALRasterBand& band = *dataset.GetRasterBand(1);
    const int columns = dataset.GetRasterXSize();
    // GDAL takes the buffer to write from as a buffer it could write into.
    auto* data = const_cast<unsigned char*>(rows.data());
    // RasterIO accepts any range of rows, whatever the blocks. The buffer has the size of the
    // window, so nothing is resampled, and the zero spacings mean closely packed bytes.
    if (!strips) {
        return band.RasterIO(GF_Write, 0, first, columns, count, data, columns, count, GDT_Byte, 0,
                             0, nullptr);
    }
    int block_x = 0;
    int block_y = 0;
    band.GetBlockSize(&block_x, &block_y);
    const std::size_t strip = static_cast<std::size_t>(block_y) * static_cast<std::size_t>(columns);
    // With strips of 8 rows, 100 columns, first = 16 and count = 20, this writes blocks 2, 3 and 4
    // from offsets 0, 800 and 1600. WriteBlock reads a whole strip each time, so `rows` must hold
    // 2400 bytes although the last strip uses 4 rows. A count that ends inside a strip therefore
    // suits only the raster's end.
    for (int row = 0; row < count; row += block_y) {
        const CPLErr written = band.WriteBlock(
            0, (first + row) / block_y, data + static_cast<std::size_t>(row / block_y) * strip);
        // Stops at the first failure; the strips before it have already been handed to GDAL.
        if (written != CE_None) {
            return written;
        }
    }
    return CE_None;
}

// The pointers are borrowed from `options`: adding to it or changing a string afterwards may leave
// them dangling, so build the list last.
std::vector<const char*> option_list(const std::vector<std::string>& options)
{
    std::vector<const char*> list;
    list.reserve(options.size() + 1);
    for (const std::string& option : options) {
        list.push_back(option.c_str());
    }
    // GDAL finds the end of the list by this null, and an empty `options` still gives a valid
    // list.
    list.push_back(nullptr);
    return list;
}

} // namespace isoline::gis
