// For the tests of the GDAL companions: GDAL registered for the whole test program, and what
// GDAL reads from a raster file, gathered in one value that a test compares at once.
#pragma once

#include "gdal_support.h"
#include "level_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace isoline::test {

// GoogleTest calls SetUp before the first test and TearDown after the last, once an instance is
// registered as a global environment, so the session spans the reads made by the tests. A test
// hands a path to read_raster, which opens the file, copies what GDAL reports into a RasterView
// and lets the dataset go on return. level_names and palette_entries build the expected values in
// the same shapes as the view's categories and colours, so that both sides compare with ==.
class GdalEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { session_ = std::make_unique<gis::GdalSession>("tests"); }
    void TearDown() override { session_.reset(); }

private:
    std::unique_ptr<gis::GdalSession> session_;
};

// Holds copies, not pointers into GDAL, so a view stays valid after its dataset is closed. The
// defaults are what a test sees for a part the raster lacks.
struct RasterView {
    std::string driver;
    int columns = 0;
    int rows = 0;
    int bands = 0;
    std::array<double, 6> geotransform{};
    bool has_geotransform = false;
    std::optional<double> no_data;
    std::vector<gis::Rgba> colours; // the colour table, empty without one
    std::vector<std::string> categories;
    std::string description;
    std::optional<OGRSpatialReference> srs;
    std::string metadata_interval;
    std::string metadata_levels;
    std::string bytes; // band 1, row by row
};

// A failed open or read is recorded as a non-fatal test failure and the view is still returned, so
// the caller's comparisons go on with whatever was filled in.
inline RasterView read_raster(const std::string& path,
                              const std::vector<std::string>& open_options = {})
{
    RasterView view;
    std::vector<const char*> options;
    for (const std::string& option : open_options) {
        options.push_back(option.c_str());
    }
    // GDAL finds the end of an option list by its null pointer. The other entries point into
    // open_options, which outlives the call.
    options.push_back(nullptr);
    gis::DatasetPtr dataset(GDALDataset::FromHandle(GDALOpenEx(
        path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, options.data(), nullptr)));
    if (!dataset) {
        ADD_FAILURE() << "GDAL cannot open " << path << ": " << CPLGetLastErrorMsg();
        return view;
    }
    view.driver = dataset->GetDriver()->GetDescription();
    view.columns = dataset->GetRasterXSize();
    view.rows = dataset->GetRasterYSize();
    view.bands = dataset->GetRasterCount();
    // GDAL may fill in a default transform even when it reports failure, so the numbers mean
    // something only together with this flag.
    view.has_geotransform = dataset->GetGeoTransform(view.geotransform.data()) == CE_None;
    if (const OGRSpatialReference* srs = dataset->GetSpatialRef()) {
        view.srs = *srs;
    }
    const char* interval = dataset->GetMetadataItem("ISOLINE_INTERVAL");
    // A missing item comes back as null, from which a std::string must not be built.
    view.metadata_interval = interval != nullptr ? interval : "";
    const char* levels = dataset->GetMetadataItem("ISOLINE_LEVELS");
    view.metadata_levels = levels != nullptr ? levels : "";
    // Bands count from 1; without this return, the dereference below would be of a null band.
    if (view.bands == 0) {
        return view;
    }
    GDALRasterBand& band = *dataset->GetRasterBand(1);
    int has_no_data = FALSE;
    const double no_data = band.GetNoDataValue(&has_no_data);
    if (has_no_data != FALSE) {
        view.no_data = no_data;
    }
    if (const GDALColorTable* table = band.GetColorTable()) {
        for (int i = 0; i < table->GetColorEntryCount(); ++i) {
            const GDALColorEntry* e = table->GetColorEntry(i);
            view.colours.push_back(
                {static_cast<unsigned char>(e->c1), static_cast<unsigned char>(e->c2),
                 static_cast<unsigned char>(e->c3), static_cast<unsigned char>(e->c4)});
        }
    }
    if (char** names = band.GetCategoryNames()) {
        for (; *names != nullptr; ++names) {
            view.categories.emplace_back(*names);
        }
    }
    view.description = band.GetDescription();
    view.bytes.resize(static_cast<std::size_t>(view.columns) * static_cast<std::size_t>(view.rows));
    // GDT_Byte makes GDAL convert other pixel types to bytes, and the two zero spacings pack the
    // rows without gaps, matching the size set above.
    if (band.RasterIO(GF_Read, 0, 0, view.columns, view.rows, view.bytes.data(), view.columns,
                      view.rows, GDT_Byte, 0, 0, nullptr) != CE_None) {
        ADD_FAILURE() << "GDAL cannot read the pixels of " << path;
    }
    return view;
}

// The category names a raster of these levels carries: "" for class 0, then "<altitude> m".
inline std::vector<std::string> level_names(const std::vector<std::int64_t>& altitudes)
{
    std::vector<std::string> names;
    // No altitudes give an empty list, without the entry for class 0; {100, 150} gives "", "100
    // m", "150 m".
    if (!altitudes.empty()) {
        names.emplace_back();
    }
    for (const std::int64_t altitude : altitudes) {
        names.push_back(std::to_string(altitude) + " m");
    }
    return names;
}

inline std::vector<gis::Rgba> palette_entries(const gis::Palette& palette)
{
    return {palette.begin(), palette.end()};
}

} // namespace isoline::test
