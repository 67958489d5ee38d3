// isoline_rasterize: its command line, the raster it writes (the conversion's bytes, described
// and placed), from a vector source or a .cvl in any format, and the bad inputs.
#include "rasterize.h"

#include "common/errors.h"
#include "gdal_raster.h"
#include "import.h"
#include "scratch_folder.h"
#include "test_layers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace isoline {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::write_bytes;
using test::error_of;

[[maybe_unused]] auto* const gdal_environment =
    ::testing::AddGlobalTestEnvironment(new test::GdalEnvironment);

RasterizeOptions parsed(std::vector<std::string> arguments)
{
    return parse_rasterize_arguments(gis::Arguments(std::move(arguments)));
}

TEST(RasterizeArguments, EveryOptionAndItsMistakes)
{
    const RasterizeOptions o =
        parsed({"-l",     "c",         "-a",  "ELEV",    "-where",   "ELEV>0", "-tr",
                "2.5",    "-interval", "5",   "-te",     "1",        "2",      "3",
                "4",      "-of",       "PNG", "-co",     "ZLEVEL=9", "-co",    "NBITS=8",
                "-a_srs", "EPSG:2193", "-q",  "in.gpkg", "out.png"});
    EXPECT_EQ(o.choice.layers, (std::vector<std::string>{"c"}));
    EXPECT_EQ(o.field, "ELEV");
    EXPECT_EQ(o.choice.where, "ELEV>0");
    EXPECT_EQ(o.pixel, 2.5);
    EXPECT_EQ(o.interval, 5);
    EXPECT_EQ(o.extent, (Extent{1, 2, 3, 4}));
    EXPECT_EQ(o.format, "PNG");
    EXPECT_EQ(o.creation, (std::vector<std::string>{"ZLEVEL=9", "NBITS=8"}));
    EXPECT_EQ(o.srs, "EPSG:2193");
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.source, "in.gpkg");
    EXPECT_EQ(o.destination, "out.png");
    const RasterizeOptions cvl = parsed({"-tr", "10", "a/peak.CVL", "out.tif"});
    EXPECT_FALSE(cvl.interval);
    EXPECT_FALSE(cvl.extent);
    EXPECT_TRUE(parsed({"--help"}).help);
    EXPECT_TRUE(parsed({"--version"}).version);

    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"-a", "ELEV", "in.gpkg", "out.tif"}, "give the pixel size with -tr PIXEL"},
        {{"-tr", "0", "p.cvl", "out.tif"}, "-tr expects a pixel size above 0, found 0"},
        {{"-tr", "inf", "p.cvl", "out.tif"}, "-tr expects a number, found \"inf\""},
        {{"-tr", "2", "-interval", "0", "p.cvl", "out.tif"},
         "-interval expects a whole number above 0, found 0"},
        {{"-tr", "2", "-interval", "2.5", "p.cvl", "out.tif"},
         "-interval expects an integer, found \"2.5\""},
        {{"-tr", "2", "-te", "1", "2", "3", "p.cvl", "out.tif"},
         "-te expects a number, found \"p.cvl\""},
        {{"-tr", "2", "-te", "1", "2", "3"}, "-te needs a value"},
        {{"-tr", "2", "in.gpkg", "out.tif"},
         "in.gpkg: give the altitude of its lines: -a FIELD or -3d"},
        {{"-tr", "2", "-a", "E", "-3d", "in.gpkg", "out.tif"},
         "-a and -3d exclude each other: the altitude is a field or the Z"},
        {{"-tr", "2", "-a", "E", "p.cvl", "out.tif"},
         "p.cvl: a contour file has its altitudes; -a, -3d, -l, -where, -sql, -dialect and -oo are "
         "for vector sources"},
        {{"-tr", "2", "p.cvl"}, "expected a source and a destination"},
        {{"-tr", "2", "p.cvl", "a.tif", "b.tif"},
         "more than a source and a destination: \"b.tif\""},
        {{"-tr", "2", "-ot", "Int16", "p.cvl", "a.tif"}, "unknown option \"-ot\""},
        {{"-tr", "2", "-f", "GPKG", "in.gpkg", "a.tif"},
         "-f takes CVL, the contour file format; GDAL finds a vector source's own, found \"GPKG\""},
        {{"-tr", "2", "-f", "CVL", "-sql", "SELECT 1", "/vsistdin/", "a.tif"},
         "/vsistdin/: a contour file has its altitudes; -a, -3d, -l, -where, -sql, -dialect and "
         "-oo are for vector sources"},
        {{"-tr", "2", "-a", "E", "-l", "a", "-sql", "SELECT 1", "in.gpkg", "a.tif"},
         "-sql and -l exclude each other: the statement makes the layer read"},
        {{"-tr", "2", "-a", "E", "-dialect", "SQLITE", "in.gpkg", "a.tif"},
         "-dialect is the dialect of -sql"},
        {{"-tr", "2", "-a", "E", "-oo", "LIST_ALL_TABLES", "in.gpkg", "a.tif"},
         "-oo expects NAME=VALUE, found \"LIST_ALL_TABLES\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of([&] { static_cast<void>(parsed(c.arguments)); }), c.message);
    }
}

class CollectRaster final : public RowSink {
public:
    void start(const ConvertResult&) override {}
    void row(std::int32_t, std::span<const unsigned char> bytes) override
    {
        raster.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string raster;
};

// What the conversion makes of a contour file's bytes.
struct Converted {
    ConvertResult result;
    std::string raster;
};
Converted converted(const std::string& contours, const ConvertRequest& request)
{
    MemorySource source(contours);
    CollectRaster sink;
    Converted c;
    c.result = convert(source, request, sink);
    c.raster = sink.raster;
    return c;
}

// A scratch folder with the volcano's contours as a GeoPackage layer on the New Zealand Map
// Grid, and the sample contour file beside it.
class RasterizeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        sample_ = file_bytes(fs::path(ISOLINE_EXAMPLES) / "volcano_5m.cvl");
        write_bytes(at("volcano.cvl"), sample_);
        test::write_gpkg(at("volcano.gpkg"), test::features_of(test::read_back(sample_)),
                         wkbLineString, &nzmg_);
    }
    [[nodiscard]] std::string at(const std::string& name) const
    {
        return (folder_.path() / name).string();
    }
    [[nodiscard]] std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    RasterizeReport rasterize(std::vector<std::string> arguments)
    {
        gis::Progress quiet(false);
        return run_rasterize(parsed(std::move(arguments)), quiet);
    }

    // The sample contour file with these options into the output of that name.
    void rasterize_sample(std::vector<std::string> options, const std::string& output)
    {
        options.push_back(at("volcano.cvl"));
        options.push_back(at(output));
        static_cast<void>(rasterize(std::move(options)));
    }

    scratch::ScratchFolder folder_;
    std::string sample_;
    const OGRSpatialReference nzmg_ = gis::srs_from_epsg(27200, "test");
};

// The raster GDAL reads is the conversion's, placed and described.
void expect_levels_raster(const test::RasterView& view, const Converted& c,
                          const OGRSpatialReference* srs, bool alpha)
{
    const ConvertResult& r = c.result;
    EXPECT_EQ(view.columns, r.nb_col);
    EXPECT_EQ(view.rows, r.nb_lig);
    EXPECT_EQ(view.bands, 1);
    EXPECT_EQ(view.bytes, c.raster);
    EXPECT_EQ(view.geotransform,
              (std::array<double, 6>{r.extent.min_x, r.pix_size, 0.0,
                                     r.extent.min_y + r.nb_lig * r.pix_size, 0.0, -r.pix_size}));
    EXPECT_EQ(view.no_data, 255.0);
    std::vector<gis::Rgba> colours = test::palette_entries(gis::make_palette(r.levels.size()));
    for (std::size_t k = 0; k < colours.size() && !alpha; ++k) {
        colours[k].a = k == 255 ? 0 : 255; // no alpha in the table: GDAL shows no-data clear
    }
    EXPECT_EQ(view.colours, colours);
    EXPECT_EQ(view.categories, test::level_names(r.levels));
    EXPECT_EQ(view.description, "altitude level");
    EXPECT_EQ(view.srs.has_value(), srs != nullptr);
    if (view.srs && srs != nullptr) {
        EXPECT_TRUE(view.srs->IsSame(srs));
    }
    EXPECT_EQ(view.metadata_interval, std::to_string(r.intervalo));
    std::string levels;
    for (const std::int64_t altitude : r.levels) {
        levels += (levels.empty() ? "" : " ") + std::to_string(altitude);
    }
    EXPECT_EQ(view.metadata_levels, levels);
}

TEST_F(RasterizeRun, AGeoPackageGivesTheConversionsRasterAsATiledCompressedGeoTiff)
{
    const RasterizeReport report =
        rasterize({"-a", "ELEV", "-tr", "2", "-interval", "5", at("volcano.gpkg"), at("v.tif")});
    EXPECT_EQ(report.skipped, "");
    const Converted expected = converted(sample_, {"v", 2.0, 5, {}});
    EXPECT_EQ(expected.result.nb_col, 305);
    EXPECT_EQ(expected.result.nb_lig, 435);
    const test::RasterView view = test::read_raster(at("v.tif"));
    EXPECT_EQ(view.driver, "GTiff");
    expect_levels_raster(view, expected, &nzmg_, false);
    const gis::DatasetPtr tif(GDALDataset::FromHandle(GDALOpen(at("v.tif").c_str(), GA_ReadOnly)));
    ASSERT_TRUE(tif);
    EXPECT_STREQ(tif->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    int block_x = 0;
    int block_y = 0;
    tif->GetRasterBand(1)->GetBlockSize(&block_x, &block_y);
    EXPECT_EQ(block_x, 256);
    EXPECT_EQ(block_y, 256);
    EXPECT_EQ(tif->GetMetadataItem("ISOLINE_SOURCE"),
              at("volcano.gpkg") + " (layer contours, altitude field ELEV)");
    EXPECT_EQ(listing(),
              (std::set<std::string>{"volcano.cvl", "volcano.gpkg", "v.tif", "v.tif.aux.xml"}));
}

TEST_F(RasterizeRun, AContourFileWithTheDefaultIntervalAnExtentAndAnyFormat)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        ConvertRequest request;
        const char* output;
        const char* driver;
        bool alpha; // the format's colour table holds alpha
    };
    const std::vector<Case> cases{
        {"the default interval",
         {"-tr", "3"},
         {"v", 3.0, std::nullopt, {}},
         "a.tif",
         "GTiff",
         false},
        {"an extent of its own",
         {"-tr", "2.5", "-interval", "10", "-te", "2667500", "6478800", "2667900", "6479400"},
         {"v", 2.5, 10, Extent{2667500, 6478800, 2667900, 6479400}},
         "b.tif",
         "GTiff",
         false},
        {"a PNG, copied from a GeoTIFF",
         {"-tr", "4", "-interval", "5"},
         {"v", 4.0, 5, {}},
         "c.png",
         "PNG",
         true},
        {"a format named",
         {"-tr", "4", "-interval", "5", "-of", "HFA"},
         {"v", 4.0, 5, {}},
         "d.img",
         "HFA",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasterize_sample(c.options, c.output);
        const test::RasterView view = test::read_raster(at(c.output));
        EXPECT_EQ(view.driver, c.driver);
        expect_levels_raster(view, converted(sample_, c.request), nullptr, c.alpha);
    }
    for (const std::string& name : listing()) {
        EXPECT_EQ(name.find('~'), std::string::npos) << "a temporary file is left: " << name;
    }
}

TEST_F(RasterizeRun, ACoordinateSystemFromTheLayerTheSideFileOrTheCommandLine)
{
    // isoline_import's side file gives a .cvl its system; -a_srs overrides any.
    gis::Progress quiet(false);
    static_cast<void>(run_import(
        parse_import_arguments(gis::Arguments({"-a", "ELEV", at("volcano.gpkg"), at("i.cvl")})),
        quiet));
    ASSERT_TRUE(fs::exists(at("i.prj")));
    const auto nztm = gis::srs_from_epsg(2193, "test");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const OGRSpatialReference* srs;
    };
    const std::vector<Case> cases{
        {"a .cvl and its .prj", {"-tr", "5", at("i.cvl"), at("a.tif")}, &nzmg_},
        {"a .cvl alone", {"-tr", "5", at("volcano.cvl"), at("b.tif")}, nullptr},
        {"-a_srs", {"-tr", "5", "-a_srs", "EPSG:2193", at("i.cvl"), at("c.tif")}, &nztm},
        {"-a_srs over a layer's",
         {"-tr", "5", "-a", "ELEV", "-a_srs", "EPSG:2193", at("volcano.gpkg"), at("d.tif")},
         &nztm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static_cast<void>(rasterize(c.arguments));
        const test::RasterView view = test::read_raster(c.arguments.back());
        EXPECT_EQ(view.srs.has_value(), c.srs != nullptr);
        if (view.srs && c.srs != nullptr) {
            EXPECT_TRUE(view.srs->IsSame(c.srs));
        }
        // The same pixels, whichever way the lines came in.
        EXPECT_EQ(view.bytes, converted(sample_, {"v", 5.0, std::nullopt, {}}).raster);
    }
}

TEST_F(RasterizeRun, FormatsThatGdalCreatesOnlyAreStagedAndPutInPlace)
{
    // GeoPackage refuses a file that exists and Zarr makes a folder: both are made under a
    // free temporary name, their raster named after the final one, then put in place.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* output;
        std::vector<std::string> open_options;
        const char* driver;
    };
    const std::vector<Case> cases{
        {"a GeoPackage", {"-tr", "4", "-interval", "5"}, "levels.gpkg", {"BAND_COUNT=1"}, "GPKG"},
        {"a GeoPackage again",
         {"-tr", "4", "-interval", "5"},
         "levels.gpkg",
         {"BAND_COUNT=1"},
         "GPKG"},
        {"a Zarr folder", {"-tr", "4", "-interval", "5", "-of", "Zarr"}, "levels.zarr", {}, "Zarr"},
    };
    const Converted expected = converted(sample_, {"v", 4.0, 5, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasterize_sample(c.options, c.output);
        const test::RasterView view = test::read_raster(at(c.output), c.open_options);
        EXPECT_EQ(view.driver, c.driver);
        EXPECT_TRUE(view.bytes == expected.raster) << "other pixels";
        for (const std::string& name : listing()) {
            EXPECT_EQ(name.find('~'), std::string::npos) << "a temporary file is left: " << name;
        }
    }
    EXPECT_TRUE(fs::is_directory(at("levels.zarr/levels")));
}

TEST_F(RasterizeRun, AContourFileThroughGdalsVirtualFileSystems)
{
    // Read as contour text when the name ends in .cvl, or with -f CVL whatever it is.
    const std::string zip = at("contours.zip");
    {
        const std::string member = "/vsizip/" + zip + "/volcano.cvl";
        VSILFILE* file = VSIFOpenL(member.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(VSIFWriteL(sample_.data(), 1, sample_.size(), file), sample_.size());
        VSIFCloseL(file);
    }
    {
        const std::string gzip = "/vsigzip/" + at("volcano.cvl.gz");
        VSILFILE* file = VSIFOpenL(gzip.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(VSIFWriteL(sample_.data(), 1, sample_.size(), file), sample_.size());
        VSIFCloseL(file);
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases{
        {"a member of a zip", {"/vsizip/" + zip + "/volcano.cvl"}},
        {"a gzip file, with -f CVL", {"-f", "CVL", "/vsigzip/" + at("volcano.cvl.gz")}},
    };
    const Converted expected = converted(sample_, {"v", 5.0, 5, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"-tr", "5", "-interval", "5"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(at("out.tif"));
        static_cast<void>(rasterize(arguments));
        EXPECT_EQ(test::read_raster(at("out.tif")).bytes, expected.raster);
    }
    EXPECT_EQ(error_of([&] {
                  static_cast<void>(
                      rasterize({"-tr", "5", "/vsizip/" + zip + "/none.cvl", at("none.tif")}));
              }),
              "/vsizip/" + zip + "/none.cvl: cannot open: no such file");
    EXPECT_FALSE(fs::exists(at("volcano.cvl.gz.properties")));
}

TEST_F(RasterizeRun, SeveralLayersAreBurnedInTheOrderGiven)
{
    // The volcano's lines in two layers; the lines of the layer named last are drawn last.
    const test::ReadBack back = test::read_back(sample_);
    std::vector<test::TestFeature> low;
    std::vector<test::TestFeature> high;
    for (const test::TestFeature& f : test::features_of(back)) {
        (*f.elev < 150 ? low : high).push_back(f);
    }
    {
        const gis::DatasetPtr dataset = test::new_dataset("GPKG", at("two.gpkg"));
        test::add_layer(*dataset, "low", wkbLineString, low, &nzmg_);
        test::add_layer(*dataset, "high", wkbLineString, high, &nzmg_);
    }
    for (const auto& order :
         {std::vector<std::string>{"low", "high"}, std::vector<std::string>{"high", "low"}}) {
        SCOPED_TRACE(order.front());
        // The same as the contour file that isoline_import writes from the layers in that order.
        gis::Progress quiet(false);
        static_cast<void>(run_import(
            parse_import_arguments(gis::Arguments({"-overwrite", "-l", order[0], "-l", order[1],
                                                   "-a", "ELEV", at("two.gpkg"), at("two.cvl")})),
            quiet));
        static_cast<void>(rasterize({"-l", order[0], "-l", order[1], "-a", "ELEV", "-tr", "2",
                                     "-interval", "5", at("two.gpkg"), at("two.tif")}));
        EXPECT_EQ(test::read_raster(at("two.tif")).bytes,
                  converted(file_bytes(at("two.cvl")), {"v", 2.0, 5, {}}).raster);
        const gis::DatasetPtr tif(
            GDALDataset::FromHandle(GDALOpen(at("two.tif").c_str(), GA_ReadOnly)));
        ASSERT_TRUE(tif);
        EXPECT_EQ(tif->GetMetadataItem("ISOLINE_SOURCE"), at("two.gpkg") + " (layers " + order[0] +
                                                              ", " + order[1] +
                                                              ", altitude field ELEV)");
    }
}

TEST_F(RasterizeRun, BadInputsAreOneLineAndLeaveTheFolderAsItWas)
{
    write_bytes(at("out.tif"), "an earlier raster");
    write_bytes(at("steep.cvl"), "0 0 0\n0 100 100\n0 0 1000\n7 0 0\n1 0 0\n0 100 100\n");
    write_bytes(at("bad.cvl"), "0 0 0\n0 100 100\n0 0 10\n7 0 1x\n");
    const std::set<std::string> before = listing();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message_start;
    };
    const std::vector<Case> cases{
        {"a missing layer",
         {"-l", "roads", "-a", "ELEV", "-tr", "2", at("volcano.gpkg"), at("out.tif")},
         at("volcano.gpkg") + ": no layer \"roads\" (layers: contours)"},
        {"a missing field",
         {"-a", "ALT", "-tr", "2", at("volcano.gpkg"), at("out.tif")},
         at("volcano.gpkg") + ": layer \"contours\" has no field \"ALT\" (fields: ELEV, NAME)"},
        {"a missing .cvl",
         {"-tr", "2", at("none.cvl"), at("out.tif")},
         at("none.cvl") + ": cannot open: No such file or directory"},
        {"a bad record",
         {"-tr", "2", at("bad.cvl"), at("out.tif")},
         at("bad.cvl") + ":4: expected a real number as the altitude of an altitude record, "
                         "found \"1x\""},
        {"too many levels",
         {"-tr", "2", "-interval", "1", at("steep.cvl"), at("out.tif")},
         at("steep.cvl") + ": the altimetric interval 1 gives 1001 levels from 0 to 1000, more "
                           "than 254"},
        {"an unknown system",
         {"-tr", "2", "-a_srs", "EPSG:99999", at("volcano.cvl"), at("out.tif")},
         "-a_srs \"EPSG:99999\": not a coordinate system GDAL knows"},
        {"an unknown format",
         {"-tr", "2", "-of", "NOPE", at("volcano.cvl"), at("out.tif")},
         "unknown format \"NOPE\" (gdalinfo --formats lists GDAL's)"},
        {"a format without pixels",
         {"-tr", "2", at("volcano.cvl"), at("out.vrt")},
         "format VRT writes no raster file of its own"},
        {"an extension no format has",
         {"-tr", "2", at("volcano.cvl"), at("out.zzz")},
         at("out.zzz") + ": no raster format GDAL writes has the extension \".zzz\"; give one "
                         "with -of"},
        {"an output folder that does not exist",
         {"-tr", "2", at("volcano.cvl"), at("no/out.tif")},
         at("no/out.tif") + ": cannot write: No such file or directory"},
        {"a creation option GDAL refuses",
         {"-tr", "2", "-co", "BLOCKXSIZE=7", at("volcano.cvl"), at("out.tif")},
         at("out.tif") + ": cannot create: "},
        {"the source as the output",
         {"-tr", "2", "-of", "GTiff", at("volcano.cvl"), at("volcano.cvl")},
         at("volcano.cvl") + ": is the source itself"},
        {"a creation option that is no option",
         {"-tr", "2", "-co", "TILED", at("volcano.cvl"), at("out.tif")},
         "a creation option must be NAME=VALUE, found \"TILED\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = error_of([&] { static_cast<void>(rasterize(c.arguments)); });
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.find('~'), std::string::npos) << "a temporary name in " << message;
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(file_bytes(at("out.tif")), "an earlier raster");
    }
}

} // namespace
} // namespace isoline
