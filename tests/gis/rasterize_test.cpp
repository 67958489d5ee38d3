// isoline_rasterize: its command line, the raster it writes (the conversion's bytes, described
// and placed), from a vector source or a .cvl in any format, and the bad inputs.
#include "lattice_window.h"
#include "rasterize.h"

#include "common/errors.h"
#include "contour_lines.h"
#include "gdal_raster.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "import.h"
#include "read/parallel_draw.h"
#include "scratch_folder.h"
#include "settings.h"
#include "store/raster_store.h"
#include "test_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace isoline {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::write_bytes;
using test::error_of;

// The call happens while the program's globals are initialised, which is before the tests run, and
// the environment then belongs to GoogleTest. Tests that are not in the fixture, such as the ones
// that ask for a GDAL driver by name, depend on it as well.
[[maybe_unused]] auto* const gdal_environment =
    ::testing::AddGlobalTestEnvironment(new test::GdalEnvironment);

// Turns a command line into options without opening a source or an output. Tests that need a
// thread count, a memory limit or a spill folder take the options from here, change their settings
// and call run_rasterize themselves, since rasterize() below gives no access to them.
RasterizeOptions parsed(std::vector<std::string> arguments)
{
    return parse_rasterize_arguments(gis::Arguments(std::move(arguments)));
}

TEST(RasterizeArguments, EveryOptionAndItsMistakes)
{
    // -te takes its four numbers in the order xmin, ymin, xmax, ymax, and -co may be repeated, its
    // values kept in the order given. The options stand in no particular order, and the last two
    // words are the source and the destination.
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
    // The capital letters matter: a source is known as a contour file by its ending in either
    // case, and so needs no -a. The interval and the extent stay empty and are not zero, which is
    // how a later step can tell that they were not given.
    const RasterizeOptions cvl = parsed({"-tr", "10", "a/peak.CVL", "out.tif"});
    EXPECT_FALSE(cvl.interval);
    EXPECT_FALSE(cvl.extent);
    // GDAL's habits: -tr X Y of one size, -ts, -tap, -t_srs; the levels' -off, -top and an
    // interval with a fraction.
    const RasterizeOptions gdal =
        parsed({"-tr", "2.5", "2.5", "-tap", "-t_srs", "EPSG:2193", "-interval", "0.25", "-off",
                "-0.5", "-top", "-a", "E", "in.gpkg", "out.tif"});
    // The second number after -tr is optional. Two equal numbers are reduced to one size with a
    // height of 0, so 2.5 2.5 and 2.5 alone give the same options, while 7 14 keeps its height of
    // 14.
    EXPECT_EQ(gdal.pixel, 2.5);
    EXPECT_EQ(gdal.pixel_height, 0.0); // square
    EXPECT_TRUE(gdal.align);
    const RasterizeOptions oblong = parsed({"-tr", "7", "14", "p.cvl", "out.tif"});
    EXPECT_EQ(oblong.pixel, 7.0);
    EXPECT_EQ(oblong.pixel_height, 14.0);
    EXPECT_EQ(gdal.target_srs, "EPSG:2193");
    EXPECT_EQ(gdal.interval, 0.25);
    EXPECT_EQ(gdal.offset, -0.5);
    EXPECT_TRUE(gdal.top);
    EXPECT_EQ(gdal.source, "in.gpkg");
    // gdal_rasterize's type and background, as the raster has them; a gzip file by its inner
    // name.
    const RasterizeOptions as_gdal = parsed({"-ot", "Byte", "-a_nodata", "255", "-init", "255",
                                             "-tr", "2", "/vsigzip/a/peak.cvl.gz", "out.tif"});
    // No option states the format here. It follows from the path: after /vsigzip/ the name without
    // .gz is peak.cvl. A type of Byte and a background of 255 are accepted because they describe
    // the raster as it is made anyway.
    EXPECT_TRUE(as_gdal.contour_format);
    EXPECT_TRUE(
        parsed({"-tr", "2", "-ot", "byte", "/vsigzip/a/peak.CVL.GZ", "o.tif"}).contour_format);
    // The inner name lines.gpkg is no contour file's, so the source is a vector source and needs
    // -a. In the next check the name does end in .cvl.gz, but without the /vsigzip/ prefix it is
    // not taken as contour text.
    EXPECT_FALSE(
        parsed({"-tr", "2", "-a", "E", "/vsigzip/a/lines.gpkg.gz", "o.tif"}).contour_format);
    EXPECT_FALSE(parsed({"-tr", "2", "-a", "E", "a/peak.cvl.gz", "o.tif"}).contour_format);
    // The first number is the columns and the second the rows, as the message of the "10 0" case
    // below shows when it complains of the rows.
    const RasterizeOptions sized = parsed({"-ts", "300", "200", "p.cvl", "out.tif"});
    EXPECT_EQ(sized.size, (std::array<std::int32_t, 2>{300, 200}));
    // The two informational options are accepted without a source, a destination or a pixel size,
    // so they have to be handled ahead of the checks that the table below exercises.
    EXPECT_TRUE(parsed({"--help"}).help);
    EXPECT_TRUE(parsed({"--version"}).version);

    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // An option with several values takes what follows, whatever it is: "-te 1 2 3 p.cvl"
    // complains of the source's name as a number, and "-ts 10 -tap" of the next option. "-tr 2 0"
    // reads the 0 as a pixel height. "inf" is refused as a number and not as a size. An extent
    // with equal bounds, such as 5 and 5, is refused like a reversed one, since it has no height.
    const std::vector<Case> cases{
        {{"-a", "ELEV", "in.gpkg", "out.tif"}, "give the pixel size with -tr PIXEL"},
        {{"-tr", "0", "p.cvl", "out.tif"}, "-tr expects a pixel size above 0, found 0"},
        {{"-tr", "inf", "p.cvl", "out.tif"}, "-tr expects a number, found \"inf\""},
        {{"-tr", "2", "-interval", "0", "p.cvl", "out.tif"},
         "-interval expects a number above 0, found 0"},
        {{"-tr", "2", "-interval", "x", "p.cvl", "out.tif"},
         "-interval expects a number, found \"x\""},
        {{"-tr", "2", "0", "p.cvl", "out.tif"}, "-tr expects a pixel size above 0, found 0"},
        {{"-tr", "2", "-ts", "10", "10", "p.cvl", "out.tif"},
         "-tr and -ts exclude each other: give the pixel size or the raster's"},
        {{"-ts", "10", "0", "p.cvl", "out.tif"}, "-ts expects rows above 0, found 0"},
        {{"-ts", "10", "-tap", "p.cvl", "out.tif"}, "-ts expects an integer, found \"-tap\""},
        {{"-ts", "10", "10", "-tap", "p.cvl", "out.tif"},
         "-tap aligns the extent on the pixel size: give it with -tr"},
        {{"-tr", "2", "-a", "E", "-a_srs", "EPSG:4326", "-t_srs", "EPSG:3857", "in.gpkg", "o.tif"},
         "-a_srs and -t_srs exclude each other: -a_srs names the lines' system as it is, -t_srs "
         "the one to reproject them into"},
        {{"-tr", "2", "-t_srs", "EPSG:3857", "p.cvl", "out.tif"},
         "p.cvl: -t_srs reprojects the lines of a vector source; a contour file's are drawn as "
         "they are"},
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
        {{"-tr", "2", "-ot", "Int16", "p.cvl", "a.tif"},
         "-ot \"Int16\": the raster of levels is of bytes; -ot takes Byte only"},
        {{"-tr", "2", "-a_nodata", "0", "p.cvl", "a.tif"},
         "-a_nodata \"0\": the background, where no level is, is the no-data value 255; "
         "-a_nodata and -init take 255 only"},
        {{"-tr", "2", "-init", "none", "p.cvl", "a.tif"},
         "-init \"none\": the background, where no level is, is the no-data value 255; "
         "-a_nodata and -init take 255 only"},
        {{"-tr", "2", "-te", "10", "0", "0", "10", "p.cvl", "a.tif"},
         "-te 10 0 0 10: XMIN must be below XMAX and YMIN below YMAX"},
        {{"-tr", "2", "-te", "0", "5", "10", "5", "p.cvl", "a.tif"},
         "-te 0 5 10 5: XMIN must be below XMAX and YMIN below YMAX"},
        {{"-tr", "2", "-oo", "X=1", "-ot"}, "-ot needs a value"},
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
    // The message serves as the trace, because the rows have no name of their own. A command line
    // that is accepted by mistake gives "no error" and fails the comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of([&] { static_cast<void>(parsed(c.arguments)); }), c.message);
    }
}

// Keeps the rows of a conversion as one string, in the order of their arrival from north to south.
// Two ways of drawing are compared through it without a file or GDAL between them. The grid's size
// is taken from the ConvertResult and not from here.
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
    // The grid, the extent, the levels and the interval chosen. Together with the pixels below
    // they are everything that a file's georeference, colours, names and metadata are checked
    // against.
    ConvertResult result;
    std::string raster;
};
// The reference for most tests below: the conversion is run directly on contour text and its
// result is compared with what the program wrote to a file. An error in the conversion itself
// would be in both, so this shows that the program passes lines, grid and levels on unchanged, and
// not that the drawing is right.
Converted converted(const std::string& contours, const ConvertRequest& request)
{
    MemorySource source(contours);
    CollectRaster sink;
    Converted c;
    c.result = convert(source, request, sink);
    c.raster = sink.raster;
    return c;
}

// The extent of the volcano's lines, its sample's header.
constexpr Header volcano_lines{2667400, 6478700, 2668010, 6479570, 0, 0};

// gdal_rasterize's extent for -tr PIXEL alone over the layers of the vector source at `path`:
// their envelope widened by half a pixel on every side.
Extent widened_envelope(const std::string& path, double pixel)
{
    const gis::DatasetPtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded here,
    // and the loop tests the pointer again so that a null dataset is not dereferenced.
    EXPECT_TRUE(dataset) << path;
    OGREnvelope all;
    for (int k = 0; dataset && k < dataset->GetLayerCount(); ++k) {
        OGREnvelope one;
        // The TRUE makes GDAL compute the extent when the layer has none ready, at the price of
        // reading it.
        EXPECT_EQ(dataset->GetLayer(k)->GetExtent(&one, TRUE), OGRERR_NONE);
        // A new OGREnvelope is empty, so the first merge takes over the first layer's bounds and
        // later ones can only widen them.
        all.Merge(one);
    }
    // For pixels of 2 the envelope grows by 1 on each side: 2667400 becomes 2667399, and the width
    // of 610 becomes 612. A line without any height still gets one row in this way.
    const double half = pixel / 2.0;
    return {all.MinX - half, all.MinY - half, all.MaxX + half, all.MaxY + half};
}

// -te over an extent, its numbers as they are.
std::vector<std::string> te_of(const Extent& e)
{
    return {"-te", shortest(e.min_x), shortest(e.min_y), shortest(e.max_x), shortest(e.max_y)};
}

// `request` on gdal_rasterize's grid over the extent `e` (from its north-west corner, the
// counts rounded) as a window of its lattice, drawn on the frame around `lines`.
ConvertRequest on_gdal_grid(ConvertRequest request, const Extent& e, const Header& lines)
{
    // size_grid takes its extent from a header, so the bounds are put into one made for the
    // purpose. Its altitudes play no part in the count of rows and columns that is taken from the
    // result.
    Header laid;
    laid.min_x = e.min_x;
    laid.min_y = e.min_y;
    laid.max_x = e.max_x;
    laid.max_y = e.max_y;
    const double pixel = request.pix_size;
    const GridGeometry g = size_grid(laid, pixel, "v");
    // The counts are rounded and need not fill the extent, so one corner has to be fixed, and here
    // it is the north-west one. The south and east edges are computed from the counts: a width of
    // 101.3 in pixels of 7 gives 14 columns, which cover 98.
    request.extent =
        Extent{e.min_x, e.max_y - g.nb_lig * pixel, e.min_x + g.nb_col * pixel, e.max_y};
    // The frame comes from the bounds of the lines and not from the widened extent. Both the
    // extent and the window are set in the request that is returned, and they describe the same
    // rectangle.
    request.window = window_on_lattice(e.min_x, e.max_y, pixel, g.nb_lig, g.nb_col, lines, "v");
    return request;
}

// A scratch folder with the volcano's contours as a GeoPackage layer on the New Zealand Map
// Grid, and the sample contour file beside it.
class RasterizeRun : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The GeoPackage is made from the sample's own records,
    // so the two sources hold the same lines and their rasters can be compared. The contour file
    // has no .prj beside it and therefore no coordinate system, while the layer has one.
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
    // Names what is directly in the folder. The tests use it in two ways: to compare the whole
    // content before and after a run, and to look for '~', which appears in the names of the
    // temporary files.
    [[nodiscard]] std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // A complete run of the program with default settings and no progress output. What the parser
    // or the run throws reaches the caller, so error_of can be put around this call.
    RasterizeReport rasterize(std::vector<std::string> arguments)
    {
        gis::Progress quiet(false);
        return run_rasterize(parsed(std::move(arguments)), quiet);
    }

    // The sample contour file with these options into the output of that name.
    void rasterize_sample(std::vector<std::string> options, const std::string& output)
    {
        // The source and the destination go last, after the options, and both are made into paths
        // in the scratch folder. The options are taken by value so that a table's row is not
        // changed by the call.
        options.push_back(at("volcano.cvl"));
        options.push_back(at(output));
        static_cast<void>(rasterize(std::move(options)));
    }

    scratch::ScratchFolder folder_;
    // The sample's bytes are kept as well as its copy in the folder, so that the expected raster
    // can be computed from them whatever a test does to the files.
    std::string sample_;
    // Initialised with the fixture, before SetUp runs, which already needs its address when it
    // writes the layer.
    const OGRSpatialReference nzmg_ = gis::srs_from_epsg(27200, "test");
};

// The raster GDAL reads is the conversion's, placed and described.
void expect_levels_raster(const test::RasterView& view, const Converted& c,
                          const OGRSpatialReference* srs, bool alpha)
{
    // Checks a file that was read back against the conversion it should hold. The conversion
    // counts from the south-west corner, so the top edge of the geotransform is min_y plus the
    // rows times the pixel, and the row step is negative. A null srs means that the file must have
    // no coordinate system at all.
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
    // The alpha flag is part of the loop's condition: when the format keeps alpha in its table the
    // loop does not run, and the palette is compared as it was made. Otherwise entry 255 is
    // expected to be clear and the others opaque.
    for (std::size_t k = 0; k < colours.size() && !alpha; ++k) {
        colours[k].a = k == 255 ? 0 : 255; // no alpha in the table: GDAL shows no-data clear
    }
    EXPECT_EQ(view.colours, colours);
    EXPECT_EQ(view.categories, test::level_names(r.levels));
    EXPECT_EQ(view.description, "altitude level");
    EXPECT_EQ(view.srs.has_value(), srs != nullptr);
    // The line above has already reported a difference in presence. This test keeps the
    // dereference from happening when either side has no system.
    if (view.srs && srs != nullptr) {
        EXPECT_TRUE(view.srs->IsSame(srs));
    }
    EXPECT_EQ(view.metadata_interval, std::to_string(r.intervalo));
    std::string levels;
    // The levels are joined by single blanks without one at the start or the end, as in "95 100
    // 105", because the metadata item is compared as text.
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
    // gdal_rasterize's grid: the lines' envelope widened by a metre on every side, a column and
    // a row more than the header's grid.
    const Converted expected =
        converted(sample_, on_gdal_grid({"v", 2.0, 5, {}},
                                        widened_envelope(at("volcano.gpkg"), 2.0), volcano_lines));
    // The lines are 610 wide and 870 high. Widened by 1 on each side they measure 612 by 872,
    // which in pixels of 2 gives 306 columns and 436 rows. The origin moves out by the same metre,
    // to 2667399 and 6479571. The numbers are written out so that the helper which computes the
    // grid is checked too.
    EXPECT_EQ(expected.result.nb_col, 306);
    EXPECT_EQ(expected.result.nb_lig, 436);
    EXPECT_EQ(expected.result.extent.min_x, 2667399);
    EXPECT_EQ(expected.result.extent.max_y, 6479571);
    const test::RasterView view = test::read_raster(at("v.tif"));
    EXPECT_EQ(view.driver, "GTiff");
    expect_levels_raster(view, expected, &nzmg_, false);
    // The file is opened a second time because the view does not carry the compression, the block
    // size or the source item.
    const gis::DatasetPtr tif(GDALDataset::FromHandle(GDALOpen(at("v.tif").c_str(), GA_ReadOnly)));
    ASSERT_TRUE(tif);
    EXPECT_STREQ(tif->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    int block_x = 0;
    int block_y = 0;
    tif->GetRasterBand(1)->GetBlockSize(&block_x, &block_y);
    EXPECT_EQ(block_x, 256);
    EXPECT_EQ(block_y, 256);
    // The item names the file, the layer and the field, so a raster can be traced back to what it
    // was made from. It is compared in full, with the path as it was given on the command line.
    EXPECT_EQ(tif->GetMetadataItem("ISOLINE_SOURCE"),
              at("volcano.gpkg") + " (layer contours, altitude field ELEV)");
    // GDAL writes the .aux.xml beside a GeoTIFF for what the format itself does not hold, so it
    // belongs to the expected result. Any further name here would be a leftover.
    EXPECT_EQ(listing(),
              (std::set<std::string>{"volcano.cvl", "volcano.gpkg", "v.tif", "v.tif.aux.xml"}));
}

TEST_F(RasterizeRun, AContourFileWithTheDefaultIntervalAnExtentAndAnyFormat)
{
    // A row pairs a command line with the request that should draw the same raster. The request is
    // written by hand, so a change in how the options are turned into a request shows up as a
    // difference in pixels or placement.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        ConvertRequest request;
        const char* output;
        const char* driver;
        bool alpha; // the format's colour table holds alpha
    };
    // The first row gives no interval on either side, so both must arrive at the same default. The
    // second row's extent lies beyond the lines all around, and no line is cut by it. The last two
    // rows differ from a GeoTIFF in that their colour tables keep alpha.
    const std::vector<Case> cases{
        {"the default interval",
         {"-tr", "3"},
         {"v", 3.0, std::nullopt, {}},
         "a.tif",
         "GTiff",
         false},
        {"an extent of its own, around the lines",
         {"-tr", "2.5", "-interval", "10", "-te", "2667300", "6478600", "2668100", "6479600"},
         {"v", 2.5, 10, Extent{2667300, 6478600, 2668100, 6479600}},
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
        // No coordinate system is expected in these rows, because the sample contour file stands
        // in the folder without a .prj.
        expect_levels_raster(view, converted(sample_, c.request), nullptr, c.alpha);
    }
    // Looked at once after the loop: the names of all four outputs are different, so a temporary
    // file left by one run would still be there.
    for (const std::string& name : listing()) {
        EXPECT_EQ(name.find('~'), std::string::npos) << "a temporary file is left: " << name;
    }
}

// Codes that need a second byte plane in a budget that holds one beside the reading's buffers:
// a contour file and a layer are read again, in bands, as the program reads its file; the
// raster is the one without a budget.
// Lines that cross one another, from 0 to 300 by 0 to 200, at 301 altitudes (too many for the
// codes of one byte): the order of the features decides the records written and the cells
// drawn. Enough features for a GeoPackage to be read through three handles.
constexpr int crossing_features = 6000;
std::vector<test::TestFeature> crossing_lines()
{
    std::vector<test::TestFeature> crossing;
    for (int i = 0; i < crossing_features; ++i) {
        crossing.push_back({"LINESTRING (0 " + std::to_string(i % 200) + ", 300 " +
                                std::to_string((7 * i + i / 200) % 200) + ")",
                            100.0 + i % 301});
    }
    return crossing;
}

TEST_F(RasterizeRun, ASourceWhoseCodesOutgrowTheBudgetIsReadAgainInBands)
{
    // Line k runs from (k, 0) to (300 - k, 200), so the middle of each of the 300 lines is the
    // point (150, 100) and the cells around it are drawn over many times. Their 300 different
    // altitudes are more than one byte can tell apart.
    std::string contours = "0 0 0\n0 300 200\n0 100 400\n";
    for (int k = 0; k < 300; ++k) {
        contours += "7 0 " + std::to_string(100 + k) + "\n1 " + std::to_string(k) + " 0\n0 " +
                    std::to_string(300 - k) + " 200\n";
    }
    write_bytes(at("many.cvl"), contours);
    test::write_gpkg(at("many.gpkg"), test::features_of(test::read_back(contours)), wkbLineString,
                     nullptr);
    // Read side by side, the records start again from the first range.
    test::write_gpkg(at("crossing.gpkg"), crossing_lines());
    // The thread count is part of the row because the last source is meant to be read by more than
    // one reader, while the first two take the path with a single thread.
    struct Case {
        const char* source;
        const char* pixel;
        int threads;
    };
    for (const Case& c : {Case{"many.cvl", "0.06", 1}, Case{"many.gpkg", "0.06", 1},
                          Case{"crossing.gpkg", "0.06", 2}}) {
        SCOPED_TRACE(c.source);
        // A pixel of 0.06 makes 5000 columns of the width of 300 and some 3300 rows of the height
        // of 200, so that one byte for each cell comes to about 16 MB.
        std::vector<std::string> arguments{"-tr", c.pixel,      "-interval",
                                           "50",  at(c.source), at("unbounded.tif")};
        if (std::string(c.source).ends_with(".gpkg")) {
            arguments.insert(arguments.begin(), {"-a", "ELEV"});
        }
        // The thread count, the budget and the spill folder are set on the parsed options, and the
        // same options are then run twice. Between the runs the destination, the budget and the
        // spill folder change, so a difference in the pixels comes from these.
        RasterizeOptions o = parsed(arguments);
        o.settings.threads = c.threads;
        gis::Progress quiet(false);
        static_cast<void>(run_rasterize(o, quiet));
        const test::RasterView unbounded = test::read_raster(o.destination);
        const auto rows = static_cast<std::int64_t>(unbounded.rows);
        const auto columns = static_cast<std::int64_t>(unbounded.columns);
        // The budget set below is one plane plus the reading buffers. If a plane were smaller than
        // those buffers, a second one could fit in their place and the path under test would not
        // be taken. The check guards that condition in case the block size or the grid is changed.
        ASSERT_GT(grid_bytes(rows, columns, 1), reading_bytes(1, default_read_block));
        o.destination = at("bounded.tif");
        o.settings.memory =
            MemoryLimit{grid_bytes(rows, columns, 1) + reading_bytes(c.threads, default_read_block),
                        "one plane"};
        // The bands are spilled into the scratch folder and not into the system's default place.
        o.settings.spill_parent = folder_.path().string();
        static_cast<void>(run_rasterize(o, quiet));
        EXPECT_EQ(test::read_raster(o.destination).bytes, unbounded.bytes);
    }
}

TEST_F(RasterizeRun, ACoordinateSystemFromTheLayerTheSideFileOrTheCommandLine)
{
    // isoline_import's side file gives a .cvl its system; -a_srs overrides any.
    gis::Progress quiet(false);
    // The contour file is made by the importer and not copied, because the importer is what writes
    // the .prj. Both names share the stem "i", by which the rasteriser finds the side file.
    static_cast<void>(run_import(
        parse_import_arguments(gis::Arguments({"-a", "ELEV", at("volcano.gpkg"), at("i.cvl")})),
        quiet));
    // The first row below expects the system that this file holds. Stopping here tells a missing
    // side file apart from one that was not read.
    ASSERT_TRUE(fs::exists(at("i.prj")));
    const auto nztm = gis::srs_from_epsg(2193, "test");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const OGRSpatialReference* srs;
    };
    // The rows go from a system found beside the source, over none at all, to one given on the
    // command line. -a_srs is tried against both kinds of source, and each time the source has
    // another system that it must win over. It names a system and moves no coordinate, so the
    // pixels stay those of the sample.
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
        // The same pixels, whichever way the lines came in; a layer's on gdal_rasterize's grid.
        ConvertRequest request{"v", 5.0, std::nullopt, {}};
        // The arguments end with the source and the destination, so the source is the last but
        // one. Its ending decides which grid the expected raster is laid on.
        const std::string& source = c.arguments[c.arguments.size() - 2];
        if (source.ends_with(".gpkg")) {
            request = on_gdal_grid(request, widened_envelope(source, 5.0), volcano_lines);
        }
        // The expected pixels come from the sample's bytes also where the source was the imported
        // file: the import must not have changed what is drawn.
        EXPECT_EQ(view.bytes, converted(sample_, request).raster);
    }
}

TEST_F(RasterizeRun, FormatsThatGdalCreatesOnlyAreStagedAndPutInPlace)
{
    // GeoPackage refuses a file that exists and Zarr makes a folder: both are made under a
    // free temporary name, their raster named after the final one, then put in place.
    struct Case {
        // The raster's name inside the file has to be the final one and not the temporary one. The
        // check after the loop looks for it in the Zarr folder.
        const char* name;
        std::vector<std::string> options;
        const char* output;
        std::vector<std::string> open_options;
        const char* driver;
    };
    // The "again" rows run the same command on the output of the row before, so they exercise the
    // replacement of a file and of a folder that exist. They must stay directly behind their first
    // runs. BAND_COUNT=1 asks GDAL for the single band of level bytes when the GeoPackage is read
    // back.
    const std::vector<Case> cases{
        {"a GeoPackage", {"-tr", "4", "-interval", "5"}, "levels.gpkg", {"BAND_COUNT=1"}, "GPKG"},
        {"a GeoPackage again",
         {"-tr", "4", "-interval", "5"},
         "levels.gpkg",
         {"BAND_COUNT=1"},
         "GPKG"},
        {"a Zarr folder", {"-tr", "4", "-interval", "5", "-of", "Zarr"}, "levels.zarr", {}, "Zarr"},
        {"a Zarr folder again",
         {"-tr", "4", "-interval", "5", "-of", "Zarr"},
         "levels.zarr",
         {},
         "Zarr"},
    };
    const Converted expected = converted(sample_, {"v", 4.0, 5, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasterize_sample(c.options, c.output);
        const test::RasterView view = test::read_raster(at(c.output), c.open_options);
        EXPECT_EQ(view.driver, c.driver);
        // The strings are compared inside EXPECT_TRUE so that a failure prints a short message and
        // not two rasters.
        EXPECT_TRUE(view.bytes == expected.raster) << "other pixels";
        for (const std::string& name : listing()) {
            EXPECT_EQ(name.find('~'), std::string::npos) << "a temporary file is left: " << name;
        }
    }
    // The folder levels.zarr holds the array under the name "levels". Had the name been taken from
    // the temporary path, the array would carry that one after the move.
    EXPECT_TRUE(fs::is_directory(at("levels.zarr/levels")));
}

TEST_F(RasterizeRun, AContourFileThroughGdalsVirtualFileSystems)
{
    // Read as contour text when the name ends in .cvl, or with -f CVL whatever it is.
    const std::string zip = at("contours.zip");
    {
        // Writing to a member's path makes GDAL create the archive around it. The archive is
        // complete once the file is closed, hence the close before the scope ends and the first
        // read.
        const std::string member = "/vsizip/" + zip + "/volcano.cvl";
        VSILFILE* file = VSIFOpenL(member.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(VSIFWriteL(sample_.data(), 1, sample_.size(), file), sample_.size());
        VSIFCloseL(file);
    }
    {
        // The second copy is a plain gzip stream whose inner name is volcano.cvl. It is used with
        // -f CVL and without it, and the two runs must not differ.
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
    // The first and the last row depend on the name alone to be taken as contour text. The middle
    // one states the format, which makes the name irrelevant.
    const std::vector<Case> cases{
        {"a member of a zip", {"/vsizip/" + zip + "/volcano.cvl"}},
        {"a gzip file, with -f CVL", {"-f", "CVL", "/vsigzip/" + at("volcano.cvl.gz")}},
        {"a gzip file by its inner name", {"/vsigzip/" + at("volcano.cvl.gz")}},
    };
    const Converted expected = converted(sample_, {"v", 5.0, 5, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"-tr", "5", "-interval", "5"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(at("out.tif"));
        // The three runs write to one out.tif, the later ones over the earlier. Unlike the
        // importer, this program replaces an existing raster without being asked to.
        static_cast<void>(rasterize(arguments));
        EXPECT_EQ(test::read_raster(at("out.tif")).bytes, expected.raster);
    }
    // A member that the archive lacks is reported by its full virtual path, in the same one-line
    // form as a missing file on the disk.
    EXPECT_EQ(error_of([&] {
                  static_cast<void>(
                      rasterize({"-tr", "5", "/vsizip/" + zip + "/none.cvl", at("none.tif")}));
              }),
              "/vsizip/" + zip + "/none.cvl: cannot open: no such file");
    // GDAL's gzip reader can store a .properties file beside the archive to remember its size.
    // Reading a source must not add such a file to the user's folder.
    EXPECT_FALSE(fs::exists(at("volcano.cvl.gz.properties")));
    // The coordinate system of x.cvl.gz is in the x.prj beside it, as for x.cvl.
    write_bytes(at("volcano.prj"), gis::srs_wkt(nzmg_));
    // The .prj is written after the runs above, so they were made without a system. Its name is
    // found by taking away the prefix and both endings: /vsigzip/…/volcano.cvl.gz leads to
    // volcano.prj.
    static_cast<void>(rasterize(
        {"-tr", "5", "-interval", "5", "/vsigzip/" + at("volcano.cvl.gz"), at("placed.tif")}));
    const test::RasterView placed = test::read_raster(at("placed.tif"));
    // The optional is dereferenced on the next line, so the test has to end here when it is empty.
    ASSERT_TRUE(placed.srs.has_value());
    EXPECT_TRUE(placed.srs->IsSame(&nzmg_));
}

// An output of GDAL's virtual file systems is the copy of a temporary GeoTIFF among the spill
// files, which goes when it is made: the raster of a file on disk, nothing left anywhere.
TEST_F(RasterizeRun, AnOutputOfGdalsVirtualFileSystems)
{
    // The reference is an ordinary file made with the same options. The two outputs in memory, a
    // GeoTIFF and a PNG, are compared with its pixels.
    rasterize_sample({"-tr", "5", "-interval", "5"}, "file.tif");
    const std::string expected = test::read_raster(at("file.tif")).bytes;
    fs::create_directory(at("spill"));
    // Taken after file.tif and the spill folder exist, so that the comparison in the loop is about
    // what the virtual runs add.
    const std::set<std::string> before = listing();
    for (const std::string& output : {std::string("/vsimem/isoline_test/levels.tif"),
                                      std::string("/vsimem/isoline_test/levels.png")}) {
        SCOPED_TRACE(output);
        RasterizeOptions o = parsed({"-tr", "5", "-interval", "5", at("volcano.cvl"), output});
        // The temporary GeoTIFF goes where the spill files go. Pointing that at an empty folder of
        // the test makes it possible to see that nothing is left there after the run.
        o.settings.spill_parent = at("spill");
        gis::Progress quiet(false);
        static_cast<void>(run_rasterize(o, quiet));
        EXPECT_EQ(test::read_raster(output).bytes, expected);
        EXPECT_TRUE(fs::is_empty(at("spill")));
        EXPECT_EQ(listing(), before);
        // Files under /vsimem/ live as long as the process and not as long as the fixture, so the
        // test has to remove them itself.
        VSIUnlink(output.c_str());
    }
}

TEST_F(RasterizeRun, SeveralLayersAreBurnedInTheOrderGiven)
{
    // The volcano's lines in two layers; the lines of the layer named last are drawn last.
    const test::ReadBack back = test::read_back(sample_);
    // The split is at 150 m: lines below it go to one layer, the others to the second. A line at
    // exactly 150 is in the upper one. Since no line is in both, the two orders differ in what is
    // drawn last and in nothing else.
    std::vector<test::TestFeature> low;
    std::vector<test::TestFeature> high;
    for (const test::TestFeature& f : test::features_of(back)) {
        (*f.elev < 150 ? low : high).push_back(f);
    }
    {
        // The dataset is closed by the end of the scope, so that both layers are on the disk
        // before the importer and the rasteriser open the file.
        const gis::DatasetPtr dataset = test::new_dataset("GPKG", at("two.gpkg"));
        test::add_layer(*dataset, "low", wkbLineString, low, &nzmg_);
        test::add_layer(*dataset, "high", wkbLineString, high, &nzmg_);
    }
    for (const auto& order :
         {std::vector<std::string>{"low", "high"}, std::vector<std::string>{"high", "low"}}) {
        SCOPED_TRACE(order.front());
        // The same as the contour file that isoline_import writes from the layers in that order.
        gis::Progress quiet(false);
        // The importer writes the layers' lines one after the other in the order of the -l
        // options. That makes its contour file a statement of the drawing order to compare with.
        // -overwrite is needed for the second order, which writes to the same name.
        static_cast<void>(run_import(
            parse_import_arguments(gis::Arguments({"-overwrite", "-l", order[0], "-l", order[1],
                                                   "-a", "ELEV", at("two.gpkg"), at("two.cvl")})),
            quiet));
        static_cast<void>(rasterize({"-l", order[0], "-l", order[1], "-a", "ELEV", "-tr", "2",
                                     "-interval", "5", at("two.gpkg"), at("two.tif")}));
        // On gdal_rasterize's grid over the layers.
        EXPECT_EQ(test::read_raster(at("two.tif")).bytes,
                  converted(file_bytes(at("two.cvl")),
                            on_gdal_grid({"v", 2.0, 5, {}}, widened_envelope(at("two.gpkg"), 2.0),
                                         volcano_lines))
                      .raster);
        const gis::DatasetPtr tif(
            GDALDataset::FromHandle(GDALOpen(at("two.tif").c_str(), GA_ReadOnly)));
        ASSERT_TRUE(tif);
        // The source item lists the layers in the order given and uses the plural "layers", where
        // a single one is called "layer". In the first pass it reads "(layers low, high, altitude
        // field ELEV)".
        EXPECT_EQ(tif->GetMetadataItem("ISOLINE_SOURCE"), at("two.gpkg") + " (layers " + order[0] +
                                                              ", " + order[1] +
                                                              ", altitude field ELEV)");
    }
}

// -co APPEND_SUBDATASET=YES adds the raster to a GeoPackage, its layers kept; a symbolic link
// at the output's name is written through.
TEST_F(RasterizeRun, AGeoPackageTakesTheRasterBesideItsLayersAndALinkIsWrittenThrough)
{
    test::write_gpkg(at("layers.gpkg"), {{"LINESTRING (0 0, 10 10)", 100.0}}, wkbLineString);
    // The output is an existing GeoPackage with a vector layer. APPEND_SUBDATASET has it opened
    // and extended, and RASTER_TABLE gives the new raster the name by which it is read back below.
    rasterize_sample({"-tr", "4", "-interval", "5", "-of", "GPKG", "-co", "APPEND_SUBDATASET=YES",
                      "-co", "RASTER_TABLE=levels"},
                     "layers.gpkg");
    const Converted expected = converted(sample_, {"v", 4.0, 5, {}});
    {
        // Opened as a vector dataset, which shows the layers and not the raster. One layer with
        // its one feature is what was there before the run. The scope closes the file before the
        // raster is read.
        const gis::DatasetPtr gpkg(GDALDataset::FromHandle(
            GDALOpenEx(at("layers.gpkg").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        ASSERT_TRUE(gpkg);
        ASSERT_EQ(gpkg->GetLayerCount(), 1);
        EXPECT_EQ(gpkg->GetLayer(0)->GetFeatureCount(), 1);
    }
    // The GPKG:file:table form selects the raster by its table name, which would fail if the
    // raster had been stored under another one.
    EXPECT_TRUE(
        test::read_raster("GPKG:" + at("layers.gpkg") + ":levels", {"BAND_COUNT=1"}).bytes ==
        expected.raster);

    write_bytes(at("real.tif"), "an earlier raster");
    // The link's target is relative and is resolved from the folder that holds the link, so it
    // points to the file written just above.
    fs::create_symlink("real.tif", at("link.tif"));
    rasterize_sample({"-tr", "4", "-interval", "5"}, "link.tif");
    // A program that makes a temporary file and renames it over the output's name would replace
    // the link itself. The link must survive, and the new raster must be found in the file that it
    // points to.
    EXPECT_TRUE(fs::is_symlink(at("link.tif")));
    EXPECT_TRUE(test::read_raster(at("real.tif")).bytes == expected.raster);
    for (const std::string& name : listing()) {
        EXPECT_EQ(name.find('~'), std::string::npos) << "a temporary file is left: " << name;
    }
}

TEST_F(RasterizeRun, BadInputsAreOneLineAndLeaveTheFolderAsItWas)
{
    write_bytes(at("out.tif"), "an earlier raster");
    // The header states altitudes from 0 to 1000. An interval of 1 then gives 1001 levels, both
    // ends counted, and an interval of 0.5 gives 2001, which are the numbers in the two messages
    // below. The bytes of the raster leave room for 254.
    write_bytes(at("steep.cvl"), "0 0 0\n0 100 100\n0 0 1000\n7 0 0\n1 0 0\n0 100 100\n");
    write_bytes(at("bad.cvl"), "0 0 0\n0 100 100\n0 0 10\n7 0 1x\n");
    const OGRSpatialReference wgs84 = gis::srs_from_epsg(4326, "test");
    test::write_gpkg(at("degrees.gpkg"), {{"LINESTRING (174.1 -39.2, 174.2 -39.3)", 100.0}},
                     wkbLineString, &wgs84);
    test::write_gpkg(at("nowhere.gpkg"), {{"LINESTRING (0 0, 10 10)", 100.0}}, wkbLineString);
    // What a raster never replaces: a folder, a FIFO, a device, a GeoPackage of other layers.
    fs::create_directory(at("folder.tif"));
#ifndef _WIN32
    // Creating a device node takes rights that an ordinary user does not have. The result decides
    // further down whether the row for the device is added.
    const bool root = scratch::make_fifo_and_device(at("fifo.tif"), at("null.tif"));
#endif
    test::write_gpkg(at("layers.gpkg"), {{"LINESTRING (0 0, 10 10)", 100.0}}, wkbLineString);
    // Taken when the inputs and the obstacles are all in place. The runs below must leave exactly
    // this listing.
    const std::set<std::string> before = listing();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message_start;
    };
    // Not const, since the row for the device is appended later. The large sizes follow from the
    // lines' 610 by 870: divided by 0.00001 they give 61000000 columns and 87000000 rows. For the
    // layer there is one more of each, as its envelope is widened by half a pixel on every side.
    // These rows have to fail on the room needed before any drawing, or the test would not end in
    // reasonable time.
    std::vector<Case> cases{
        {"a folder at the output's name",
         {"-tr", "2", at("volcano.cvl"), at("folder.tif")},
         at("folder.tif") + ": cannot write: Is a directory"},
#ifndef _WIN32
        {"a FIFO at the output's name",
         {"-tr", "2", at("volcano.cvl"), at("fifo.tif")},
         at("fifo.tif") + ": is a FIFO, which an output does not replace"},
#endif
        {"a GeoPackage of vector layers",
         {"-tr", "2", "-of", "GPKG", at("volcano.cvl"), at("layers.gpkg")},
         at("layers.gpkg") + ": holds 1 layer, which a new file would lose; -co "
                             "APPEND_SUBDATASET=YES adds the raster to it"},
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
        {"too many levels in half metres",
         {"-tr", "2", "-interval", "0.5", at("steep.cvl"), at("out.tif")},
         at("steep.cvl") + ": the altimetric interval 0.5 gives 2001 levels from 0 to 1000, "
                           "more than 254"},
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
        // The room a raster takes, before anything is drawn: 87 million lines of 61 million
        // columns at 0.01 mm.
        {"an uncompressed raster larger than its disk",
         {"-tr", "0.00001", "-co", "COMPRESS=NONE", at("volcano.cvl"), at("out.tif")},
         at("out.tif") + ": the raster of 87000000 lines and 61000000 columns needs "},
        {"the temporary GeoTIFF of a copied format",
         {"-tr", "0.00001", at("volcano.cvl"), at("out.png")},
         at("out.png") + ": the raster of 87000000 lines and 61000000 columns, as the "
                         "temporary GeoTIFF it is copied from, needs "},
        {"the spill files",
         {"-tr", "0.00001", at("volcano.cvl"), at("out.tif")},
         resolved(Settings{}).spill_parent +
             ": the spill of a raster of 87000000 lines and 61000000 "
             "columns needs "},
        {"the spill files of a layer's grid, before its lines are read",
         {"-a", "ELEV", "-tr", "0.00001", at("volcano.gpkg"), at("out.tif")},
         resolved(Settings{}).spill_parent +
             ": the spill of a raster of 87000001 lines and 61000001 "
             "columns needs "},
        {"-t_srs of a layer without a system",
         {"-a", "ELEV", "-tr", "3", "-t_srs", "EPSG:2193", at("nowhere.gpkg"), at("out.tif")},
         at("nowhere.gpkg") + ": the layer \"contours\" has no coordinate system to "
                              "reproject from"},
        {"a creation option that is no option",
         {"-tr", "2", "-co", "TILED", at("volcano.cvl"), at("out.tif")},
         "a creation option must be NAME=VALUE, found \"TILED\""},
    };
#ifndef _WIN32
    if (root) {
        cases.push_back({"a device at the output's name",
                         {"-tr", "2", at("volcano.cvl"), at("null.tif")},
                         at("null.tif") + ": is a device, which an output does not replace"});
    }
#endif
    // The message must also be free of '~': a run that fails while it writes to a temporary name
    // has to report the name that the user gave. The earlier out.tif is read again after each row,
    // since most of them have it as their destination.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = error_of([&] { static_cast<void>(rasterize(c.arguments)); });
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.find('~'), std::string::npos) << "a temporary name in " << message;
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(file_bytes(at("out.tif")), "an earlier raster");
    }
    // A raster of petabytes is counted in TiB, with its likely cause.
    const std::string huge = error_of([&] {
        // 87000000 rows of 61000000 bytes are about 5.3e15 bytes. Divided by 2^40 that makes 4827
        // TiB, the number expected in the message. The free room of the disk differs between
        // machines, so the text is checked before and after it and not across it.
        static_cast<void>(rasterize({"-tr", "0.00001", at("volcano.cvl"), at("out.tif")}));
    });
    EXPECT_NE(huge.find(" needs 4827 TiB, more than the "), std::string::npos) << huge;
    EXPECT_TRUE(huge.ends_with(" free on its disk; a raster so large is likely a pixel size (-tr) "
                               "or an extent (-te) in other units than the lines'"))
        << huge;
    // Pixels of degrees on lines in degrees are likely a mistake, which a warning names; the
    // raster is made, as gdal_rasterize makes it.
    test::write_gpkg(at("wide.gpkg"), {{"LINESTRING (166 -47, 178 -34)", 100.0}}, wkbLineString,
                     &wgs84);
    // The line spans 12 by 13 degrees, so a pixel of 3 is accepted and gives a raster of a few
    // cells. The run succeeds, and its advice is returned in the report and not thrown.
    const RasterizeReport degrees =
        rasterize({"-a", "ELEV", "-tr", "3", "-interval", "5", at("wide.gpkg"), at("degrees.tif")});
    EXPECT_EQ(degrees.warning, at("wide.gpkg") +
                                   ": the lines are in degrees (WGS 84), so -tr 3 asks for pixels "
                                   "of 3 degrees; give -tr in degrees (0.0001 is about 11 m) or "
                                   "reproject the lines with -t_srs into a projected system");
    EXPECT_EQ(test::read_raster(at("degrees.tif")).geotransform[1], 3.0);
    // Half a degree on the same layer brings no warning, so the text above depends on the pixel
    // size and not merely on the lines being in degrees.
    EXPECT_EQ(
        rasterize({"-a", "ELEV", "-tr", "0.5", "-interval", "5", at("wide.gpkg"), at("fine.tif")})
            .warning,
        "");
}

// The raster's class at each pixel, from one where every contour has its own level.
std::string relevelled(const std::string& all, const std::vector<double>& all_levels,
                       const std::vector<double>& levels, bool top)
{
    // Translates a raster in which each contour has its own class into the one expected for
    // another choice of levels, without a new conversion. Class c stands for all_levels[c - 1].
    // With levels 95, 105, 115 a cell of class 3, which is 105 m in steps of 5, becomes class 2.
    std::string out = all;
    for (char& b : out) {
        // A plain char may be signed, and the background would then read as -1 and not as 255.
        const auto c = static_cast<unsigned char>(b);
        if (c == 255) {
            continue;
        }
        const double altitude = all_levels[c - 1u];
        const auto at = std::find(levels.begin(), levels.end(), altitude);
        // An altitude that is not in the new list becomes background. So does the last level
        // unless top is set, which follows the program's default of listing the highest level
        // without giving it pixels.
        const bool assigned = at != levels.end() && (top || at + 1 != levels.end());
        b = static_cast<char>(assigned ? at - levels.begin() + 1 : 255);
    }
    return out;
}

std::vector<double> levels_from(double first, double step, double last)
{
    std::vector<double> levels;
    // The small slack keeps the last level when repeated addition ends a rounding error above it.
    // From 95 to 195 in steps of 10 the result has 11 values, both ends included.
    for (double a = first; a <= last + 1e-9; a += step) {
        levels.push_back(a);
    }
    return levels;
}

std::vector<std::string> names_of(const std::vector<double>& levels)
{
    // The names are indexed by class and the classes start at 1, so an empty name fills place 0.
    // The levels 100 and 100.25 give "", "100 m", "100.25 m".
    std::vector<std::string> names{""};
    for (const double a : levels) {
        names.push_back(shortest(a) + " m");
    }
    return names;
}

TEST_F(RasterizeRun, TheGridAsGdalLaysItWithAnExtentASizeOrAlignedPixels)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int columns;
        int rows;
        std::array<double, 6> geotransform;
    };
    // For the row with -te and pixels of 2 the extent is 627 by 892, so 313.5 columns are rounded
    // to 314 and there are 446 rows. With -tap and pixels of 3, xmin 2667391 moves down to 2667390
    // and xmax 2668018 up to 2668020, which gives 630 / 3 = 210 columns. With -ts the division
    // goes the other way: 630 over 315 columns makes a pixel of 2.
    const std::vector<Case> cases{
        {"-tr alone: the header's grid, from its south-west corner",
         {"-tr", "2"},
         305,
         435,
         {2667400, 2, 0, 6478700 + 435 * 2, 0, -2}},
        {"-te and -tr: the north-west corner at (xmin, ymax)",
         {"-te", "2667391", "6478689", "2668018", "6479581", "-tr", "2"},
         314,
         446,
         {2667391, 2, 0, 6479581, 0, -2}},
        {"-tr X Y of one size",
         {"-te", "2667391", "6478689", "2668018", "6479581", "-tr", "2", "2"},
         314,
         446,
         {2667391, 2, 0, 6479581, 0, -2}},
        {"-tap: the extent on multiples of the pixel",
         {"-te", "2667391", "6478689", "2668018", "6479581", "-tr", "3", "-tap"},
         210,
         298,
         {2667390, 3, 0, 6479583, 0, -3}},
        {"-tap over the header's extent",
         {"-tr", "7", "-tap"},
         88,
         125,
         {2667399, 7, 0, 6479571, 0, -7}},
        {"-ts with -te",
         {"-ts", "315", "450", "-te", "2667390", "6478690", "2668020", "6479590"},
         315,
         450,
         {2667390, 2, 0, 6479590, 0, -2}},
        {"-ts over the header's extent",
         {"-ts", "305", "435"},
         305,
         435,
         {2667400, 2, 0, 6479570, 0, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        // Added to every row, so that the table shows nothing but the options which lay the grid.
        for (const char* more : {"-q", "-interval", "5"}) {
            arguments.emplace_back(more);
        }
        arguments.push_back(at("volcano.cvl"));
        arguments.push_back(at("g.tif"));
        static_cast<void>(rasterize(arguments));
        const test::RasterView view = test::read_raster(at("g.tif"));
        EXPECT_EQ(view.columns, c.columns);
        EXPECT_EQ(view.rows, c.rows);
        EXPECT_EQ(view.geotransform, c.geotransform);
        // The conversion's pixels: without -te, -ts and -tap the header's grid; with them the
        // raster is a window of its lattice, drawn on the frame of the lines.
        const double pixel = c.geotransform[1];
        const double north = c.geotransform[3];
        ConvertRequest request{"v", pixel, 5, std::nullopt};
        // Only the first row, "-tr 2", has as few as two words. It keeps the header's grid, which
        // the request stands for by having no extent. The other rows get theirs from the
        // geotransform expected in the table and not from the file that was written.
        if (c.options.size() > 2) {
            request.extent = Extent{c.geotransform[0], north - c.rows * pixel,
                                    c.geotransform[0] + c.columns * pixel, north};
            // The bounds given here are those of the sample's lines. They fix the frame on which
            // the lines are drawn, and the window then selects the cells of the raster from it.
            request.window = window_on_lattice(c.geotransform[0], north, pixel, c.rows, c.columns,
                                               {2667400, 6478700, 2668010, 6479570, 0, 0}, "v");
        }
        EXPECT_TRUE(view.bytes == converted(sample_, request).raster);
    }
}

// -tr alone over a layer: gdal_rasterize's grid (its sizes and geotransforms to the last bit, as
// it lays them over these layers): the lines' envelope widened by half a pixel on every side, the
// counts rounded, from its north-west corner. A line along a row or a column gets a row or a
// column. -tap and -ts lay the envelope as it is.
TEST_F(RasterizeRun, TrAloneOverALayerIsGdalsGridOverItsEnvelope)
{
    // Four of the layers test an extreme of the envelope: no height, no width, smaller than a
    // pixel in both directions, and an exact ratio of two to one for -ts. The crossing lines have
    // bounds that are no whole numbers, which makes the rounding and the last bits of the
    // geotransform visible.
    const std::vector<test::TestFeature> row{{"LINESTRING (10 20,110 20)", 100}};
    const std::vector<test::TestFeature> column{{"LINESTRING (10 20,10 120)", 100}};
    const std::vector<test::TestFeature> dot{{"LINESTRING (10.3 20.2,10.4 20.25)", 100}};
    const std::vector<test::TestFeature> crossing{{"LINESTRING (3.3 7.1,97.6 53.9)", 100},
                                                  {"LINESTRING (12 80.5,45.25 2.75)", 110}};
    const std::vector<test::TestFeature> slope{{"LINESTRING (0 0,100 50)", 100}};
    struct Case {
        const char* name;
        const std::vector<test::TestFeature>* features;
        std::vector<std::string> grid;
        int columns;
        int rows;
        std::array<double, 6> geotransform;
    };
    // For the line along a row, x 10 to 110 becomes 6.5 to 113.5 with pixels of 7, and 107 / 7 =
    // 15.3 gives 15 columns. The height of 0 becomes 7 and gives one row. The crossing lines are
    // 94.3 wide: with pixels of 25 that is 119.3 / 25 = 4.8, rounded to 5 columns. With -tap
    // nothing is added, and y 20 lies in the single row from 14 to 21.
    const std::vector<Case> cases{
        {"a line along a row", &row, {"-tr", "7"}, 15, 1, {6.5, 7, 0, 23.5, 0, -7}},
        {"a line along a row, pixels of 2.5",
         &row,
         {"-tr", "2.5"},
         41,
         1,
         {8.75, 2.5, 0, 21.25, 0, -2.5}},
        {"a line along a column", &column, {"-tr", "7"}, 1, 15, {6.5, 7, 0, 123.5, 0, -7}},
        {"a line shorter than a pixel",
         &dot,
         {"-tr", "2.5"},
         1,
         1,
         {9.0500000000000007, 2.5, 0, 21.5, 0, -2.5}},
        {"two lines", &crossing, {"-tr", "7"}, 14, 12, {-0.20000000000000018, 7, 0, 84, 0, -7}},
        {"two lines, counts rounded up",
         &crossing,
         {"-tr", "25"},
         5,
         4,
         {-9.1999999999999993, 25, 0, 93, 0, -25}},
        {"-tr X Y of one size",
         &crossing,
         {"-tr", "7", "7"},
         14,
         12,
         {-0.20000000000000018, 7, 0, 84, 0, -7}},
        {"-tap: not widened", &row, {"-tr", "7", "-tap"}, 15, 1, {7, 7, 0, 21, 0, -7}},
        {"-ts: not widened", &slope, {"-ts", "200", "100"}, 200, 100, {0, 0.5, 0, 50, 0, -0.5}},
        // Pixels that are not square.
        {"-tr X Y along a row", &row, {"-tr", "3", "5"}, 34, 1, {8.5, 3, 0, 22.5, 0, -5}},
        {"-tr X Y", &crossing, {"-tr", "3", "5"}, 32, 17, {1.7999999999999998, 3, 0, 83, 0, -5}},
        {"-tr X Y -tap", &crossing, {"-tr", "3", "5", "-tap"}, 32, 17, {3, 3, 0, 85, 0, -5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_gpkg(at("layer.gpkg"), *c.features, wkbLineString, &nzmg_);
        std::vector<std::string> arguments = c.grid;
        // -top matters for the layers that hold a single altitude. Its level is then also the
        // highest one, whose pixels stay background by default, and the check that something was
        // drawn would fail.
        for (const std::string& more :
             {std::string("-a"), std::string("ELEV"), std::string("-interval"), std::string("10"),
              std::string("-top"), at("layer.gpkg"), at("layer.tif")}) {
            arguments.push_back(more);
        }
        static_cast<void>(rasterize(arguments));
        const test::RasterView view = test::read_raster(at("layer.tif"));
        EXPECT_EQ(view.columns, c.columns);
        EXPECT_EQ(view.rows, c.rows);
        EXPECT_EQ(view.geotransform, c.geotransform);
        EXPECT_NE(view.bytes.find_first_not_of('\xff'), std::string::npos) << "nothing drawn";
        // Removed so that the next row writes its layer into a new file and the envelope is not
        // mixed with an earlier one.
        fs::remove(at("layer.gpkg"));
    }
    // -ts over an envelope without height has no pixel to give.
    test::write_gpkg(at("layer.gpkg"), row, wkbLineString, &nzmg_);
    // The line along a row is 100 wide and 0 high, so ten columns and ten rows would give pixels
    // of 10 by 0. The message states the extent and the sizes computed from it, and the run stops
    // there.
    EXPECT_EQ(error_of([&] {
                  static_cast<void>(rasterize(
                      {"-a", "ELEV", "-ts", "10", "10", at("layer.gpkg"), at("layer.tif")}));
              }),
              "-ts 10 10 over the extent 10 20 110 20 gives pixels of 10 by 0: the extent needs a "
              "width and a height");
}

// Pixels that are not square: gdal_rasterize's grid (its sizes and geotransforms to the last bit)
// with -tr X Y and -ts, over a layer and a .cvl; the lines drawn in pixel units (x / X, y / Y),
// so that pixels twice as high draw what square pixels draw of the lines at half their height.
TEST_F(RasterizeRun, PixelsThatAreNotSquareAreDrawnInPixelUnits)
{
    struct Case {
        const char* name;
        std::vector<std::string> grid;
        int columns;
        int rows;
        std::array<double, 6> geotransform;
    };
    // With -tr 7 14 the envelope is widened by 3.5 in x and by 7 in y: the width of 617 gives 88
    // columns and the height of 884 gives 63 rows. With -ts 100 100 nothing is widened, and the
    // pixel is 610 / 100 by 870 / 100, written in the table as the nearest doubles.
    const std::vector<Case> layer_cases{
        {"-tr X Y alone", {"-tr", "7", "14"}, 88, 63, {2667396.5, 7, 0, 6479577, 0, -14}},
        {"-ts of another shape than the extent",
         {"-ts", "100", "100"},
         100,
         100,
         {2667400, 6.0999999999999996, 0, 6479570, 0, -8.6999999999999993}},
        {"-te -tr X Y",
         {"-te", "2667391", "6478689", "2668018", "6479581", "-tr", "2", "3"},
         314,
         297,
         {2667391, 2, 0, 6479581, 0, -3}},
    };
    for (const Case& c : layer_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.grid;
        for (const std::string& more :
             {std::string("-a"), std::string("ELEV"), std::string("-interval"), std::string("5"),
              at("volcano.gpkg"), at("oblong.tif")}) {
            arguments.push_back(more);
        }
        static_cast<void>(rasterize(arguments));
        const test::RasterView view = test::read_raster(at("oblong.tif"));
        EXPECT_EQ(view.columns, c.columns);
        EXPECT_EQ(view.rows, c.rows);
        EXPECT_EQ(view.geotransform, c.geotransform);
        EXPECT_NE(view.bytes.find_first_not_of('\xff'), std::string::npos);
    }

    // The sample at half its height: every y of the header and of the points halved, which is
    // exact in binary, the altitudes kept.
    std::string halved;
    std::size_t line = 0;
    // Rewrites the sample record by record. The line counter is advanced with the loop, because
    // the header's records have no code of their own that would tell them apart from vertices.
    for (std::size_t at_char = 0; at_char < sample_.size(); ++line) {
        // When the last record has no line end, find gives npos and the minimum turns it into the
        // length. The position then moves one past the end and the loop stops.
        const std::size_t end = std::min(sample_.find('\n', at_char), sample_.size());
        std::istringstream fields(sample_.substr(at_char, end - at_char));
        std::string code;
        double x = 0.0;
        double y = 0.0;
        fields >> code >> x >> y;
        const bool altitudes = line == 2 || (line > 2 && code == "7");
        halved += code + " " + shortest(x) + " " + shortest(altitudes ? y : y / 2.0) + "\n";
        at_char = end + 1;
    }
    write_bytes(at("halved.cvl"), halved);
    struct Pair {
        const char* name;
        std::vector<std::string> oblong;
        std::vector<std::string> square;
        int rows;
    };
    // The oblong run on the sample and the square run on the halved sample must count alike: 870 /
    // 4 and 435 / 2 are both 217.5, rounded to 218, and the extent that cuts the lines gives 300 /
    // 4 = 150 / 2 = 75 rows. The y values of the square runs' -te are half of the others, while
    // the x values are the same.
    const std::vector<Pair> pairs{
        {"the header's grid", {"-tr", "2", "4"}, {"-tr", "2"}, 218},
        {"-te",
         {"-tr", "2", "4", "-te", "2667400", "6478700", "2668010", "6479570"},
         {"-tr", "2", "-te", "2667400", "3239350", "2668010", "3239785"},
         218},
        {"-te around the lines, cutting them",
         {"-tr", "2", "4", "-te", "2667600", "6478900", "2667800", "6479200"},
         {"-tr", "2", "-te", "2667600", "3239450", "2667800", "3239600"},
         75},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        std::vector<std::string> oblong = p.oblong;
        std::vector<std::string> square = p.square;
        // Both commands get the same levels, and -top keeps the highest contour in the comparison.
        for (const char* more : {"-interval", "5", "-top"}) {
            oblong.emplace_back(more);
            square.emplace_back(more);
        }
        oblong.insert(oblong.end(), {at("volcano.cvl"), at("oblong.tif")});
        square.insert(square.end(), {at("halved.cvl"), at("square.tif")});
        static_cast<void>(rasterize(oblong));
        static_cast<void>(rasterize(square));
        const test::RasterView a = test::read_raster(at("oblong.tif"));
        const test::RasterView b = test::read_raster(at("square.tif"));
        EXPECT_EQ(a.rows, p.rows);
        EXPECT_EQ(a.rows, b.rows);
        EXPECT_EQ(a.columns, b.columns);
        EXPECT_EQ(a.geotransform[5], -4.0);
        // The top edge of the halved raster lies at half the y, so doubling it gives the other's
        // exactly. With equal counts and equal bytes this shows that the two rasters differ in
        // nothing but the scale of y.
        EXPECT_EQ(a.geotransform[3], 2 * b.geotransform[3]);
        EXPECT_NE(a.bytes.find_first_not_of('\xff'), std::string::npos);
        EXPECT_TRUE(a.bytes == b.bytes);
    }
}

TEST_F(RasterizeRun, AnExtentSmallerThanTheLinesClipsThemToIt)
{
    // The raster of a window equals, its border too, the raster of the same lines on the frame
    // around them cropped to the window: no line is pushed onto its border.
    const RasterWindow clip = window_on_lattice(2667600, 6479200, 2, 150, 100,
                                                {2667400, 6478700, 2668010, 6479570, 0, 0}, "v");
    const GridGeometry& f = clip.frame;
    // The extent of the whole run is the frame that belongs to the window, written as -te. Both
    // rasters then lie on one lattice, and the window's offsets lead from one to the other.
    const std::vector<std::string> frame_extent{"-te", shortest(f.min_x), shortest(f.min_y),
                                                shortest(f.min_x + f.nb_col * f.pix_size),
                                                shortest(f.min_y + f.nb_lig * f.pix_size)};
    for (const std::string& source : {at("volcano.cvl"), at("volcano.gpkg")}) {
        SCOPED_TRACE(source);
        std::vector<std::string> common{"-tr", "2", "-interval", "5", "-top"};
        if (source.ends_with(".gpkg")) {
            common.insert(common.end(), {"-a", "ELEV"});
        }
        std::vector<std::string> window = common;
        // The extent is 200 by 300 m, which in pixels of 2 makes the 100 columns and 150 rows
        // asked of the window above. It lies well inside the lines, so many of them cross its
        // border.
        window.insert(window.end(),
                      {"-te", "2667600", "6478900", "2667800", "6479200", source, at("w.tif")});
        std::vector<std::string> whole = common;
        whole.insert(whole.end(), frame_extent.begin(), frame_extent.end());
        whole.insert(whole.end(), {source, at("f.tif")});
        static_cast<void>(rasterize(window));
        static_cast<void>(rasterize(whole));
        const test::RasterView w = test::read_raster(at("w.tif"));
        const test::RasterView big = test::read_raster(at("f.tif"));
        // The loop below indexes both strings with these sizes, so a raster of another size has to
        // end the test here before it is read out of range.
        ASSERT_EQ(w.columns, 100);
        ASSERT_EQ(w.rows, 150);
        ASSERT_EQ(big.columns, f.nb_col);
        int border_drawn = 0;
        for (int i = 0; i < w.rows; ++i) {
            for (int j = 0; j < w.columns; ++j) {
                const auto mine = static_cast<unsigned char>(
                    w.bytes[static_cast<std::size_t>(i * w.columns + j)]);
                // Row i and column j of the window are row i + top and column j + left of the
                // frame's raster.
                const auto framed = static_cast<unsigned char>(big.bytes[static_cast<std::size_t>(
                    (i + clip.top) * big.columns + j + clip.left)]);
                const bool border = i == 0 || j == 0 || i == w.rows - 1 || j == w.columns - 1;
                // An ASSERT, so that the first difference ends the test with its place and does
                // not repeat itself for up to 15000 cells.
                ASSERT_EQ(mine, framed) << "row " << i << ", column " << j;
                // Counts the drawn cells on the rim. There are 496 of them in a raster of 100 by
                // 150, and lines that merely cross it leave most of them empty.
                border_drawn += border && mine != 255 ? 1 : 0;
            }
        }
        // A clamped line would run along the border: a few crossings are all there is.
        EXPECT_LT(border_drawn, 80);
    }
}

TEST_F(RasterizeRun, TilesOfOneLatticeMosaicIntoTheWholeRun)
{
    // A region beyond the lines on every side (they run from 2667400, 6478700 to 2668010,
    // 6479570), cut into 3 x 3 tiles of 1 m pixels with -te: tiles that cut lines, tiles wholly
    // west of them. Each tile is, byte for byte, its part of the region's raster.
    const double west = 2667380;
    // Rows and columns are counted from this corner towards the south and the east. The lines
    // begin 20 m east of it and 30 m south of it, so there is a margin on these sides.
    const double north = 6479600;
    // Column 17 is x 2667397, which is 3 m west of the first line, so the three tiles of the first
    // column hold nothing. The last edge at 660 is x 2668040, beyond the lines' 2668010. The tiles
    // are of unequal size on purpose of no common divisor: their edges fall wherever the lines
    // happen to be.
    const std::array<int, 4> cols_at{0, 17, 300, 660};
    const std::array<int, 4> rows_at{0, 200, 531, 920};
    // The rows count downwards and y grows upwards, so the lower bound is north minus the bottom
    // row. The pixel is 1 m, which lets the numbers serve as cells and as metres.
    const auto extent = [&](int left, int top, int right, int bottom) {
        return std::vector<std::string>{"-te", shortest(west + left), shortest(north - bottom),
                                        shortest(west + right), shortest(north - top)};
    };
    for (const std::string& source : {at("volcano.cvl"), at("volcano.gpkg")}) {
        SCOPED_TRACE(source);
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            // One run with the source and the thread count of the loops around it, returning the
            // raster read back. The options come first and the names last, as the extent is passed
            // in as the beginning of the command line.
            const auto run = [&](std::vector<std::string> arguments, const std::string& output) {
                arguments.insert(arguments.end(), {"-tr", "1", "-interval", "5", "-top"});
                if (source.ends_with(".gpkg")) {
                    arguments.insert(arguments.end(), {"-a", "ELEV"});
                }
                arguments.insert(arguments.end(), {source, at(output)});
                RasterizeOptions o = parsed(arguments);
                o.settings.threads = threads;
                gis::Progress quiet(false);
                static_cast<void>(run_rasterize(o, quiet));
                return test::read_raster(at(output));
            };
            // The region in one piece is drawn anew for each source and each thread count, so the
            // tiles are compared with a raster made in the same way.
            const test::RasterView whole = run(extent(0, 0, cols_at[3], rows_at[3]), "whole.tif");
            ASSERT_EQ(whole.columns, cols_at[3]);
            int drawn_tiles = 0;
            for (std::size_t r = 0; r < 3; ++r) {
                for (std::size_t c = 0; c < 3; ++c) {
                    SCOPED_TRACE("tile " + std::to_string(r) + ", " + std::to_string(c));
                    const test::RasterView tile = run(
                        extent(cols_at[c], rows_at[r], cols_at[c + 1], rows_at[r + 1]), "tile.tif");
                    ASSERT_EQ(tile.columns, cols_at[c + 1] - cols_at[c]);
                    ASSERT_EQ(tile.rows, rows_at[r + 1] - rows_at[r]);
                    std::string crop;
                    // Cuts the tile's part out of the whole raster, one substring for each of its
                    // rows, starting at the row's offset plus the tile's first column.
                    for (int i = rows_at[r]; i < rows_at[r + 1]; ++i) {
                        crop += whole.bytes.substr(static_cast<std::size_t>(i) *
                                                           static_cast<std::size_t>(cols_at[3]) +
                                                       static_cast<std::size_t>(cols_at[c]),
                                                   static_cast<std::size_t>(tile.columns));
                    }
                    EXPECT_TRUE(tile.bytes == crop);
                    drawn_tiles += crop.find_first_not_of('\xff') != std::string::npos ? 1 : 0;
                }
            }
            // Six of nine tiles hold lines. The count keeps the comparison from passing on tiles
            // that are all background, and it shows that a tile without lines is still written.
            EXPECT_EQ(drawn_tiles, 6); // the tiles west of the lines are background
        }
    }
}

TEST_F(RasterizeRun, LevelsFromAnOffsetAFractionalIntervalTheHighestAndTheDefault)
{
    // Every 5 m contour from 95 to 195 with a level of its own, the highest one too: any other
    // choice of levels keeps the same pixels of each contour it assigns.
    const std::string all = converted(sample_,
                                      [] {
                                          // classify_top is not among the values in the braces, so
                                          // a lambda that is called at once sets it and the result
                                          // can still be a const string.
                                          ConvertRequest r{"v", 2.0, 5, {}};
                                          r.classify_top = true;
                                          return r;
                                      }())
                                .raster;
    // The 21 altitudes of the sample's contours, in the order of their classes: class 1 is 95 m
    // and class 21 is 195 m.
    const std::vector<double> every = levels_from(95, 5, 195);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<double> levels;
        bool top;
        std::vector<std::string> notes;
    };
    // The number of pixels that the contour of an altitude has in the full raster, as text for the
    // note. Its class is its place in the list plus one. The notes can then be written out in full
    // without fixing a pixel count in the test.
    const auto count = [&](double altitude) {
        const auto k =
            static_cast<char>(std::find(every.begin(), every.end(), altitude) - every.begin() + 1);
        return std::to_string(std::count(all.begin(), all.end(), k));
    };
    // The note that a run without -top must give. The count enters it twice, as a number and in
    // the choice between "pixel stays" and "pixels stay".
    const auto top_note = [&](const char* level, double altitude) {
        const std::string n = count(altitude);
        return std::string("the highest level, ") + level + " m, is listed but its " + n +
               (n == "1" ? " pixel stays" : " pixels stay") +
               " background, as in isoline_gridmaker's raster; -top gives it its class";
    };
    // Levels are the offset plus multiples of the interval, within the range of the contours from
    // 95 to 195. With -off 5 and 20 the first one at or above 95 is 105, and the last is 185,
    // since 205 is too high. With -off -1000 and 50 just 100 and 150 remain. Steps of 2.5 list
    // levels such as 97.5 that no contour has, and these get a name but no pixel.
    const std::vector<Case> cases{
        {"from the lowest contour",
         {"-interval", "10"},
         levels_from(95, 10, 195),
         false,
         {top_note("195", 195)}},
        {"-off 0",
         {"-interval", "10", "-off", "0"},
         levels_from(100, 10, 190),
         false,
         {top_note("190", 190)}},
        {"-off 0 -top",
         {"-interval", "10", "-off", "0", "-top"},
         levels_from(100, 10, 190),
         true,
         {}},
        {"-off 5 -interval 20: the first level at or above the lowest contour",
         {"-interval", "20", "-off", "5", "-top"},
         levels_from(105, 20, 185),
         true,
         {}},
        {"a negative offset", {"-interval", "50", "-off", "-1000", "-top"}, {100, 150}, true, {}},
        {"-interval 2.5: in half metres",
         {"-interval", "2.5"},
         levels_from(95, 2.5, 195),
         false,
         {top_note("195", 195)}},
        {"-interval 1.25 -off 2.5: in quarter metres",
         {"-interval", "1.25", "-off", "2.5", "-top"},
         levels_from(95, 1.25, 195),
         true,
         {}},
        {"the default interval",
         {"-top"},
         every,
         true,
         {"the default interval, 5 (from the 9th and 10th distinct altitudes drawn), gives 21 "
          "levels, 95 m to 195 m; -interval chooses another"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        for (const std::string& more : {std::string("-tr"), std::string("2"), at("volcano.cvl")}) {
            arguments.push_back(more);
        }
        for (const std::string& source : {at("volcano.cvl"), at("volcano.gpkg")}) {
            SCOPED_TRACE(source);
            std::vector<std::string> with = arguments;
            // The source is the last word put together above, and it is replaced by the one of
            // this pass before the output is appended. The order of these steps matters for that
            // reason.
            with.back() = source;
            if (source.ends_with(".gpkg")) {
                // On the header's grid, which a layer's lines take from -te.
                with.insert(with.begin(),
                            {"-a", "ELEV", "-te", "2667400", "6478700", "2668010", "6479570"});
            }
            with.push_back(at("l.tif"));
            const RasterizeReport report = rasterize(with);
            const test::RasterView view = test::read_raster(at("l.tif"));
            // The expected raster is derived from the full one by renaming classes, so the test
            // does not depend on a second conversion with fractional levels.
            EXPECT_EQ(view.bytes, relevelled(all, every, c.levels, c.top));
            EXPECT_EQ(view.categories, names_of(c.levels));
            std::string levels;
            for (const double a : c.levels) {
                levels += (levels.empty() ? "" : " ") + shortest(a);
            }
            EXPECT_EQ(view.metadata_levels, levels);
            // The notes are compared as a complete list. A run with -top and an interval of its
            // own must have none, and the layer must give the same ones as the contour file.
            EXPECT_EQ(report.notes, c.notes);
        }
    }
}

// Rows of 9000 bytes make an uncompressed GeoTIFF of strips of one row, written straight as they
// come: without -top the highest level's pixels go back to background there too.
TEST_F(RasterizeRun, OneRowStripsTakeTheHighestLevelBackAsEveryWriteDoes)
{
    // Three lines run across the whole width of 9000 at y 5, 10 and 15, at 100, 105 and 110 m. At
    // pixels of 1 m each one fills one row, so the counts below are whole rows.
    std::string cvl = "0 0 0\n0 9000 20\n0 100 110\n";
    for (const int altitude : {100, 105, 110}) {
        const std::string y = std::to_string((altitude - 95) / 5 * 5);
        cvl += "7 0 " + std::to_string(altitude) + "\n1 0 " + y + "\n0 9000 " + y + "\n";
    }
    write_bytes(at("wide.cvl"), cvl);
    const RasterizeReport tiled =
        rasterize({"-tr", "1", "-interval", "5", at("wide.cvl"), at("tiled.tif")});
    // Without compression and tiles the file consists of strips, and a row of 9000 bytes is enough
    // for a strip of its own. The run above uses the program's default layout, which is tiled and
    // compressed, and is the reference.
    const RasterizeReport strips = rasterize({"-tr", "1", "-interval", "5", "-co", "COMPRESS=NONE",
                                              "-co", "TILED=NO", at("wide.cvl"), at("strips.tif")});
    const test::RasterView view = test::read_raster(at("strips.tif"));
    ASSERT_EQ(view.columns, 9000);
    EXPECT_EQ(view.bytes, test::read_raster(at("tiled.tif")).bytes);
    // Byte 2 is the class of 105 m, which keeps its row of 9000 pixels. Byte 3 would be the class
    // of 110 m, the highest level, and not one of its pixels may remain. The note below names the
    // same 9000.
    EXPECT_EQ(std::count(view.bytes.begin(), view.bytes.end(), '\x02'), 9000);
    EXPECT_EQ(std::count(view.bytes.begin(), view.bytes.end(), '\x03'), 0);
    // Both ways of writing must have counted the pixels that they took back, and must have come to
    // the same number.
    EXPECT_EQ(strips.notes, tiled.notes);
    ASSERT_EQ(strips.notes.size(), 1U);
    EXPECT_NE(strips.notes[0].find("9000 pixels stay background"), std::string::npos);
}

// A raster whose pixels all stay background is written, with a note that says why.
TEST_F(RasterizeRun, ARasterWithoutAClassifiedPixelIsWrittenWithANote)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string note;
    };
    // The first row's extent is far away from the lines. In the second the interval of 7 from 95
    // gives levels that most contours do not lie on. The two notes tell these reasons apart. The
    // first text ends in "of " because the path of the source follows there.
    const std::vector<Case> cases{
        {"-te off the lines",
         {"-te", "0", "0", "100", "100", "-interval", "5"},
         "no pixel was classified: the raster's extent holds no line of "},
        {"an extent of a few pixels between the lines",
         {"-te", "2667700", "6479100", "2667702", "6479102", "-interval", "7"},
         "no pixel was classified: no line within the raster's extent lies on a level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& source : {at("volcano.cvl"), at("volcano.gpkg")}) {
            SCOPED_TRACE(source);
            std::vector<std::string> arguments = c.options;
            if (source.ends_with(".gpkg")) {
                arguments.insert(arguments.begin(), {"-a", "ELEV"});
            }
            for (const std::string& more :
                 {std::string("-tr"), std::string("2"), source, at("empty.tif")}) {
                arguments.push_back(more);
            }
            const RasterizeReport report = rasterize(arguments);
            // Completes the expected text with the source's path where the table leaves it open,
            // which is recognised by its ending.
            const std::string note = c.note + (c.note.ends_with("of ") ? source : std::string());
            EXPECT_EQ(report.notes, std::vector<std::string>{note});
            const test::RasterView view = test::read_raster(at("empty.tif"));
            // A string of the same length made of background. The run succeeds and the file has
            // its full size, although nothing in it is drawn.
            EXPECT_EQ(view.bytes, std::string(view.bytes.size(), '\xff'));
        }
    }
}

TEST_F(RasterizeRun, HalfAndQuarterMetresAreLevelsOfTheirOwn)
{
    // Five lines, a quarter of a metre apart in altitude, 10 m apart on the ground.
    std::vector<test::TestFeature> features;
    // The header reaches from 0 to 100 in x, from 0 to 50 in y and from 100 to 101 in altitude.
    // The lines lie inside it at y 5, 15, 25, 35 and 45, from x 10 to 90.
    std::string cvl = "0 0 0\n0 100 50\n0 100 101\n";
    for (int k = 0; k < 5; ++k) {
        const double y = 5 + 10 * k;
        const double altitude = 100 + 0.25 * k;
        // The same line goes into the layer and into the contour text. The loop below can
        // therefore expect the same classes of both sources.
        features.push_back(
            {"LINESTRING (10 " + shortest(y) + ", 90 " + shortest(y) + ")", altitude});
        cvl +=
            "7 0 " + shortest(altitude) + "\n1 10 " + shortest(y) + "\n0 90 " + shortest(y) + "\n";
    }
    test::write_gpkg(at("quarters.gpkg"), features, wkbLineString);
    write_bytes(at("quarters.cvl"), cvl);
    struct Case {
        std::vector<std::string> levels; // -interval, -off
        std::vector<int> class_of_line;  // south to north
        std::vector<std::string> names;
    };
    // The altitudes are 100, 100.25, 100.5, 100.75 and 101. In steps of 1 they are cut to whole
    // metres, so the first four share the level 100. With an offset of 0.25 the count is in
    // quarters: 100.25 lies on the level, the others on none, and the next level of 101.25 is too
    // high. In fiftieths 100.58 is 5029, which no line has, so that level is listed without a
    // pixel.
    const std::vector<Case> cases{
        {{"-interval", "0.25"},
         {1, 2, 3, 4, 5},
         {"", "100 m", "100.25 m", "100.5 m", "100.75 m", "101 m"}},
        // 100.25 m in half metres is 200.5, truncated to 200: the level of 100 m.
        {{"-interval", "0.5"}, {1, 1, 2, 2, 3}, {"", "100 m", "100.5 m", "101 m"}},
        {{"-interval", "1"}, {1, 1, 1, 1, 2}, {"", "100 m", "101 m"}},
        // A whole interval with a fractional offset: the units are the offset's.
        {{"-interval", "1", "-off", "0.25"}, {255, 1, 255, 255, 255}, {"", "100.25 m"}},
        // 0.58 x 50 is 28.999... in doubles: 29 fiftieths of a metre, not 28.
        {{"-interval", "0.58"}, {1, 255, 255, 255, 255}, {"", "100 m", "100.58 m"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels.back());
        for (const std::string& source : {at("quarters.cvl"), at("quarters.gpkg")}) {
            SCOPED_TRACE(source);
            std::vector<std::string> arguments{"-tr", "1", "-top"};
            arguments.insert(arguments.end(), c.levels.begin(), c.levels.end());
            if (source.ends_with(".gpkg")) {
                // The layer's own grid would follow from its envelope of 10 to 90, widened. With
                // this extent it has the 100 by 50 cells of the contour file, and the rows
                // computed below hold for both.
                arguments.insert(arguments.end(), {"-a", "ELEV", "-te", "0", "0", "100", "50"});
            }
            arguments.push_back(source);
            arguments.push_back(at("q.tif"));
            static_cast<void>(rasterize(arguments));
            const test::RasterView view = test::read_raster(at("q.tif"));
            ASSERT_EQ(view.columns, 100);
            ASSERT_EQ(view.rows, 50);
            EXPECT_EQ(view.categories, c.names);
            for (int k = 0; k < 5; ++k) {
                const int row = 50 - (5 + 10 * k); // the line's row, counted from the north
                // Column 50 lies within the lines' span of 10 to 90. The line at y 5 is found in
                // row 45 and the one at y 45 in row 5. The byte is made unsigned so that the
                // background compares as 255.
                EXPECT_EQ(static_cast<unsigned char>(
                              view.bytes[static_cast<std::size_t>(row * 100 + 50)]),
                          c.class_of_line[static_cast<std::size_t>(k)])
                    << "line " << k;
            }
        }
    }
    // The file's own lines in the messages, in half metres as in metres.
    write_bytes(at("cut.cvl"), "0 0 0\n0 100 50\n0 100 101\n7 0 100.5\n\n1 10 5\n0 x 5\n");
    // The bad vertex is on the seventh line, counted with the blank line before the line start.
    // With an interval of 0.5 the altitudes are scaled before the conversion reads them, and the
    // number in the message must still be that of the user's file.
    for (const char* interval : {"1", "0.5"}) {
        EXPECT_EQ(error_of([&] {
                      static_cast<void>(rasterize(
                          {"-tr", "1", "-interval", interval, at("cut.cvl"), at("q.tif")}));
                  }),
                  at("cut.cvl") + ":7: expected a real number as the X of a vertex record, "
                                  "found \"x\"");
    }
}

} // namespace
} // namespace isoline

namespace isoline {
namespace {

// The lines of a vector source go into the conversion as records: their raster is the one the
// text route draws from the contour file isoline_import writes from the same source, for every
// kind of source, every choice of grid and levels, and every way of drawing (one thread, several,
// in bands).
TEST_F(RasterizeRun, TheRecordsOfAVectorSourceDrawTheRasterOfItsContourFile)
{
    // The sample as other kinds of source: a Shapefile, rings, lines with their altitude as Z
    // and multi-lines of two features each.
    const test::ReadBack back = test::read_back(sample_);
    // The features of the sample are the common origin of the sources built below. They hold the
    // same lines in other geometry types, so a difference between them comes from how a type is
    // read.
    const std::vector<test::TestFeature> features = test::features_of(back);
    {
        fs::create_directory(at("shp"));
        const gis::DatasetPtr shp = test::new_dataset("ESRI Shapefile", at("shp/v.shp"));
        test::add_layer(*shp, "v", wkbLineString, features, &nzmg_);
    }
    std::vector<test::TestFeature> rings;
    std::vector<test::TestFeature> with_z;
    std::vector<test::TestFeature> multi;
    bool paired = false;
    // Takes the coordinates out of each line's text and builds three new geometries from them. The
    // outer brackets are kept in one string for the multi-lines and removed in the other, whose
    // vertices are then split.
    for (const test::TestFeature& f : features) {
        const std::string coordinates = f.wkt.substr(f.wkt.find('('));
        const std::string inner = coordinates.substr(1, coordinates.size() - 2);
        std::string z;
        std::string first;
        // Walks over the vertices between the commas and appends the altitude to each as its Z: "0
        // 0,1 1" at 100 m becomes "0 0 100,1 1 100". The first vertex is remembered for closing
        // the ring.
        for (std::size_t at = 0; at < inner.size();) {
            const std::size_t comma = std::min(inner.find(',', at), inner.size());
            const std::string vertex = inner.substr(at, comma - at);
            first = first.empty() ? vertex : first;
            z += (z.empty() ? "" : ",") + vertex + " " + shortest(*f.elev);
            at = comma + 1;
        }
        // A polygon's ring ends where it begins, so the first vertex is repeated at the end. The
        // outline drawn therefore has one segment that the original line may lack, which is no
        // matter as the comparison is with the import of this same layer.
        rings.push_back({"POLYGON ((" + inner + "," + first + "))", f.elev});
        // The attribute is left null, so the altitude can come from the Z alone, which is what -3d
        // is there to read.
        with_z.push_back({"LINESTRING Z (" + z + ")", std::nullopt});
        // A new multi-line is begun for the first feature, when the altitude changes, or when the
        // last one already holds two lines. One feature has one altitude, so lines of different
        // altitudes cannot be joined. Taking neighbours keeps the order of drawing.
        if (multi.empty() || multi.back().elev != f.elev || paired) {
            multi.push_back({"MULTILINESTRING (" + coordinates + ")", f.elev});
            paired = false;
        } else {
            // The text is inserted before the closing bracket: "MULTILINESTRING ((0 0,1 1))"
            // becomes "MULTILINESTRING ((0 0,1 1),(2 2,3 3))".
            multi.back().wkt.insert(multi.back().wkt.size() - 1, "," + coordinates);
            paired = true;
        }
    }
    test::write_gpkg(at("rings.gpkg"), rings, wkbPolygon, &nzmg_);
    test::write_gpkg(at("z.gpkg"), with_z, wkbLineString25D, &nzmg_);
    test::write_gpkg(at("multi.gpkg"), multi, wkbMultiLineString, &nzmg_);

    struct Source {
        std::string path;
        std::vector<std::string> choice; // -a/-3d and the features chosen: for both programs
    };
    // Two rows select features, one by a filter and one by a statement. The statement also turns
    // the order round, and since the order decides which line is on top where two share a cell,
    // both programs must follow it.
    const std::vector<Source> sources{
        {at("volcano.gpkg"), {"-a", "ELEV"}},
        {at("shp/v.shp"), {"-a", "ELEV"}},
        {at("rings.gpkg"), {"-a", "ELEV"}},
        {at("z.gpkg"), {"-3d"}},
        {at("multi.gpkg"), {"-a", "ELEV"}},
        {at("volcano.gpkg"), {"-a", "ELEV", "-where", "ELEV >= 120"}},
        {at("volcano.gpkg"),
         {"-a", "ELEV", "-sql", "SELECT * FROM contours WHERE ELEV < 150 ORDER BY fid DESC"}},
    };
    // The grid and the levels, as isoline_rasterize takes them for either source.
    const std::vector<std::vector<std::string>> grids{
        {"-tr", "2", "-interval", "5"},
        {"-tr", "3", "-interval", "10", "-off", "5"},
        {"-tr", "2", "-interval", "5", "-te", "2667600", "6478900", "2667800", "6479200"},
        {"-tr", "2", "-interval", "0.5", "-top"},
    };
    struct Drawing {
        const char* name;
        Settings settings;
    };
    // The three ways share the sources and the grids. The first is also the one in which the text
    // route is drawn, so it serves as the reference for the others.
    const std::vector<Drawing> drawings{
        {"one thread", {1, std::nullopt, std::nullopt, ""}},
        {"four threads", {4, std::nullopt, std::nullopt, ""}},
        {"in bands", {3, std::nullopt, 40, ""}},
    };
    // Runs the program with the settings of a way of drawing and returns the pixels. The output's
    // name is appended here, so callers pass command lines that end with the source.
    const auto pixels = [&](std::vector<std::string> arguments, const Settings& settings) {
        arguments.push_back(at("out.tif"));
        RasterizeOptions options = parsed(std::move(arguments));
        options.settings = settings;
        gis::Progress quiet(false);
        static_cast<void>(run_rasterize(options, quiet));
        return test::read_raster(at("out.tif")).bytes;
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.path + " " + source.choice.back());
        // The importer gets the same choice of field, filter or statement as the rasteriser will.
        // Its contour file then holds the lines that the rasteriser is expected to draw.
        // -overwrite is needed from the second source on.
        std::vector<std::string> import_arguments = source.choice;
        import_arguments.insert(import_arguments.end(),
                                {"-overwrite", "-q", source.path, at("imported.cvl")});
        gis::Progress quiet(false);
        static_cast<void>(
            run_import(parse_import_arguments(gis::Arguments(import_arguments)), quiet));
        // The text route: the contour file isoline_import wrote, drawn as isoline_gridmaker
        // draws it.
        const std::string contours = file_bytes(at("imported.cvl"));
        const std::string gridmaker = converted(contours, {"v", 2.0, 5, {}}).raster;
        MemorySource header_bytes(contours);
        // Only the header is read. Its bounds are the envelope of the chosen lines, which for the
        // filtered sources is not necessarily that of the whole layer.
        const Header header = read_contour_header(header_bytes, "v");
        for (const std::vector<std::string>& grid : grids) {
            SCOPED_TRACE(grid[3] + " " + grid.back());
            std::vector<std::string> text_arguments = grid;
            text_arguments.push_back(at("imported.cvl"));
            // Compares addresses to recognise the first grid, the one whose pixel of 2 and
            // interval of 5 are those of the direct conversion above. This ties the text route of
            // the program to the conversion, before the text route is used as the reference.
            if (&grid == &grids.front()) {
                EXPECT_EQ(pixels(text_arguments, drawings.front().settings), gridmaker);
            }
            // Without -te a layer's lines are on gdal_rasterize's grid over their envelope (the
            // contour file's header) widened by half a pixel; the text route takes it from -te.
            if (std::find(grid.begin(), grid.end(), "-te") == grid.end()) {
                // The pixel size is the second word of each grid, which begins with "-tr" and one
                // number. A new row of the table has to keep this form, and the trace above reads
                // its fourth word as well.
                const double half = std::stod(grid[1]) / 2.0;
                const std::vector<std::string> te =
                    te_of({header.min_x - half, header.min_y - half, header.max_x + half,
                           header.max_y + half});
                text_arguments.insert(text_arguments.begin(), te.begin(), te.end());
            }
            const std::string text = pixels(text_arguments, drawings.front().settings);
            // Three comparisons with an empty raster would say nothing, so each combination of
            // source and grid must draw something.
            ASSERT_NE(text.find_first_not_of('\xff'), std::string::npos);
            for (const Drawing& drawing : drawings) {
                SCOPED_TRACE(drawing.name);
                std::vector<std::string> arguments = grid;
                arguments.insert(arguments.end(), source.choice.begin(), source.choice.end());
                arguments.push_back(source.path);
                // The layer is given the grid's own options and not the -te computed for the text.
                // That the pixels agree also shows that the program widens the envelope in the way
                // done here.
                EXPECT_EQ(pixels(arguments, drawing.settings), text);
            }
        }
    }
}

// Reprojected lines (-t_srs), which no contour file names: their records draw what their text
// draws, in every way of drawing.
TEST_F(RasterizeRun, ReprojectedLinesDrawAsTheirTextDoes)
{
    // The program's parts are used directly here, since with -t_srs it writes no contour text that
    // could serve as the other side of the comparison.
    const gis::LineSource source = gis::open_line_source(at("volcano.gpkg"), {});
    gis::LayerLines lines(source.layers, "ELEV", "v");
    // Copied because the fixture's member is const and the axis order has to be set. EPSG:2193
    // defines northing before easting, so without the traditional order in both systems the
    // transformation would take and give x and y exchanged.
    OGRSpatialReference from = nzmg_;
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference to = gis::srs_from_epsg(2193, "test");
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(&from, &to));
    ASSERT_TRUE(transform);
    // The lines are handed a plain pointer and read through it in each conversion below, so the
    // transformation has to live until the last of them is done.
    lines.reproject(transform.get());
    gis::Progress quiet(false);
    // Measured after the transformation is set, so that the envelope and the altitudes describe
    // the reprojected lines. The text and the records are both built on this one summary.
    const LinesSummary summary = gis::measure_lines(lines, quiet);
    for (const Settings& settings :
         {Settings{1, std::nullopt, std::nullopt, ""}, Settings{4, std::nullopt, std::nullopt, ""},
          Settings{3, std::nullopt, 30, ""}}) {
        SCOPED_TRACE(settings.threads);
        ConvertRequest request{"v", 2.5, 5, {}, settings};
        // The text route: the lines are written out as contour records and parsed again by the
        // conversion. The route below hands the records over without the text. A coordinate that
        // lost digits in the text could end in another cell.
        ContourText text(lines, summary, {});
        CollectRaster from_text;
        const ConvertResult r = convert(text, request, from_text);
        LineRecords records(lines, summary, "v", {});
        CollectRaster from_records;
        const ConvertResult q = convert(records, request, from_records);
        EXPECT_EQ(from_records.raster, from_text.raster);
        EXPECT_NE(from_text.raster.find_first_not_of('\xff'), std::string::npos);
        // Besides the pixels, the levels and the extent must agree, so neither route may derive
        // its header in a way of its own.
        EXPECT_EQ(q.levels, r.levels);
        EXPECT_EQ(q.extent, r.extent);
    }
}

// A GeoTIFF is compressed on the run's threads unless -co names how many; other formats keep
// their options.
TEST(ThreadsForCompression, AGeoTiffGetsTheRunsThreadsUnlessTheOptionsSayOtherwise)
{
    struct Case {
        const char* driver;
        std::vector<std::string> given;
        std::vector<std::string> expected;
    };
    // The second row spells the option in small letters, and it must still count as given: the
    // names of creation options do not depend on case. The PNG row shows that the option is not
    // added for another driver.
    const std::vector<Case> cases{
        {"GTiff", {"TILED=YES"}, {"TILED=YES", "NUM_THREADS=6"}},
        {"GTiff", {"num_threads=ALL_CPUS"}, {"num_threads=ALL_CPUS"}},
        {"PNG", {"ZLEVEL=9"}, {"ZLEVEL=9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(c.driver);
        ASSERT_NE(driver, nullptr);
        std::vector<std::string> options = c.given;
        // Changes the list in place. What the user gave keeps its position, and the number of
        // threads is added at the end.
        gis::threads_for_compression(*driver, 6, options);
        EXPECT_EQ(options, c.expected);
    }
}

// Rows written straight into a GeoTIFF's strips give the file, byte for byte, that GDAL writes
// from its block cache; a band that is not of such strips takes them through RasterIO.
TEST(WriteRows, StraightIntoStripsTheFileIsTheOneTheBlockCacheWrites)
{
    struct Case {
        std::vector<std::string> options;
        int rows;
        int columns;
        int rows_a_write; // a whole number of strips
        bool strips;
    };
    // A write takes whole strips: 20 rows in strips of 7 are written as 14 and 6, and 40 rows in
    // writes of 12 end with one of 4. The compressed file and the tiled one must be recognised as
    // unfit for the direct way, and they go through RasterIO in both runs.
    const std::vector<Case> cases{
        {{"TILED=NO", "COMPRESS=NONE"}, 40, 9000, 12, true}, // strips of one row
        {{"TILED=NO", "BLOCKYSIZE=7"}, 20, 13, 14, true},    // the last strip of 6 rows
        {{"TILED=NO", "BLOCKYSIZE=7"}, 3, 13, 7, true},      // one strip, shorter than its height
        {{"TILED=NO", "COMPRESS=DEFLATE"}, 20, 13, 20, false},
        {{"compress=none", "COMPRESS=LZW"}, 20, 13, 20, true}, // GDAL takes the first
        {{"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, 20, 16, 16, false}, // a tile a row
    };
    GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(tiff, nullptr);
    const scratch::ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back() + " " + std::to_string(c.rows));
        const auto width = static_cast<std::size_t>(c.columns);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(c.rows) * width);
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            // The values repeat after 35 cells, which divides none of the widths used.
            // Neighbouring rows therefore differ, and a row written in another's place would be
            // noticed. Every seventh cell is background.
            pixels[k] = k % 7 == 0 ? 255 : static_cast<unsigned char>(1 + k % 5);
        }
        const auto write = [&](const std::string& name, bool straight) {
            const std::string path = (folder.path() / name).string();
            // The list holds pointers to the option strings, which stay alive in the table for the
            // length of the call. GDAL's interface takes a char** that is not const, hence the
            // cast.
            const std::vector<const char*> list = gis::option_list(c.options);
            gis::DatasetPtr dataset(tiff->Create(path.c_str(), c.columns, c.rows, 1, GDT_Byte,
                                                 const_cast<char**>(list.data())));
            // The lambda returns a string, so an ASSERT is not possible. The failure is recorded,
            // and an empty result is given back before the null pointer would be used.
            EXPECT_TRUE(dataset);
            if (!dataset) {
                return std::string();
            }
            EXPECT_EQ(gis::takes_strips(*dataset, c.options), c.strips);
            std::array<double, 6> gt = gis::level_geotransform(1000.0, 2000.0, c.rows, 2.0);
            dataset->SetGeoTransform(gt.data());
            // The description and the metadata are set before the first pixel, in the same order
            // in both runs. The position of the tags in the file depends on when they are written,
            // and the files are compared byte for byte.
            gis::describe_levels(*dataset->GetRasterBand(1), {100, 150, 200, 250, 300}, true);
            dataset->SetMetadataItem("ISOLINE_LEVELS", "100 150 200 250 300");
            // Each write from a buffer of room for whole strips, the room past the rows not
            // the pixels'.
            const auto chunk = static_cast<std::size_t>(c.rows_a_write) * width;
            // The filler 77 is a value that the pixels do not take. If a write used the buffer's
            // whole length and not the count of rows, it would turn up in the file, as in the case
            // of 3 rows in a buffer for 7.
            std::vector<unsigned char> held(chunk, 77);
            for (int first = 0; first < c.rows; first += c.rows_a_write) {
                const int count = std::min(c.rows_a_write, c.rows - first);
                const auto at =
                    static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * width);
                std::copy_n(pixels.begin() + at, static_cast<std::size_t>(count) * width,
                            held.begin());
                // The direct way is asked for only where the layout allows it, so for the other
                // layouts both files are made through the block cache.
                EXPECT_EQ(gis::write_rows(*dataset, first, count, held, straight && c.strips),
                          CE_None);
            }
            // The file is closed before its bytes are read, because GDAL may write its directory
            // and the cached blocks as late as that.
            gis::close_written(dataset, path);
            return file_bytes(path);
        };
        const std::string through_cache = write("cache.tif", false);
        const std::string straight = write("strips.tif", true);
        EXPECT_EQ(straight, through_cache);
        // Equal files could share the same mistake, so the pixels are also read back through GDAL
        // and compared with the source buffer.
        const test::RasterView view = test::read_raster((folder.path() / "strips.tif").string());
        EXPECT_EQ(view.bytes, std::string(pixels.begin(), pixels.end()));
    }
}

// A GeoPackage read side by side, a range of FIDs a handle, gives the header and the raster of
// the reading in turn, with a filter too, in every way of drawing: one of short lines, and one
// of long lines of very different sizes, whose ranges are cut by the sizes of their geometries.
TEST_F(RasterizeRun, AGeoPackageReadSideBySideIsReadAsInTurn)
{
    std::vector<test::TestFeature> long_lines;
    // Each fourth line has 24000 vertices and the others have 300, so ranges with an equal number
    // of features would be very unequal work. The vertices go back and forth between 0 and 999 in
    // x and alternate by 1 in y. The factor 37 has no divisor in common with 80, so the 40
    // altitudes are all different and not in rising order.
    for (int i = 0; i < 40; ++i) {
        std::string wkt = "LINESTRING (";
        for (int k = 0, n = i % 4 == 3 ? 24000 : 300; k < n; ++k) {
            wkt += (k == 0 ? "" : ", ") + std::to_string(k % 1000) + " " +
                   std::to_string(i * 5 + k / 1000 + k % 2);
        }
        long_lines.push_back({wkt + ")", 100.0 + (i * 37) % 80});
    }
    test::write_gpkg(at("long.gpkg"), long_lines);
    // The filter that ends in a comment is there because the ranges add a condition of their own
    // to the user's. Whatever is put behind "--" on the same line would be lost to SQLite, and the
    // ranges would then overlap.
    for (const auto& [file, where] :
         {std::pair<std::string, std::optional<std::string>>{at("volcano.gpkg"), {}},
          {at("volcano.gpkg"), "ELEV <> 150"},
          {at("volcano.gpkg"), "ELEV <> 150 -- a filter that ends in a comment"},
          {at("long.gpkg"), {}},
          {at("long.gpkg"), "ELEV <> 150"}}) {
        SCOPED_TRACE(file + ", " + where.value_or("all"));
        gis::LayerChoice choice;
        choice.where = where;
        const gis::LineSource source = gis::open_line_source(file, choice);
        gis::LayerLines lines(source.layers, "ELEV", "v");
        gis::Progress quiet(false);
        // The reading in turn with one handle gives the reference summary. The counts, the bounds
        // and the skips of the ranged reading are compared with it field by field.
        const LinesSummary summary = gis::measure_lines(lines, quiet);
        // Opens the same file and choice again with three handles. The result is a pointer that
        // may be null, which the end of this test and the next one use to see where reading in
        // ranges is declined.
        const std::unique_ptr<gis::RangedLines> ranged =
            gis::RangedLines::open(file, choice, source, "ELEV", 3, 1);
        ASSERT_TRUE(ranged);
        // More ranges than handles, so the work is shared out in pieces and a handle that is done
        // early can take another. The order of the features then has to be restored from the
        // ranges.
        EXPECT_GT(ranged->ranges(), 3U);
        WorkerPool pool(3);
        const std::optional<LinesSummary> measured = ranged->measure(pool, quiet);
        ASSERT_TRUE(measured);
        EXPECT_EQ(measured->envelope, summary.envelope);
        EXPECT_EQ(measured->min_alt, summary.min_alt);
        EXPECT_EQ(measured->max_alt, summary.max_alt);
        EXPECT_EQ(measured->lines, summary.lines);
        EXPECT_EQ(measured->vertices, summary.vertices);
        EXPECT_EQ(measured->features, summary.features);
        EXPECT_EQ(measured->skipped, summary.skipped);
        // The contour file isoline_import writes, byte for byte, from the records too.
        const auto all_of = [](ByteSource& text) {
            std::string bytes;
            char buffer[1000];
            for (std::size_t n = 0; (n = text.read(buffer, sizeof buffer)) != 0;) {
                bytes.append(buffer, n);
            }
            return bytes;
        };
        ContourText contour_text(lines, summary, {});
        const std::string written = all_of(contour_text);
        // The ranged records are turned into text on the pool's threads and must give the bytes
        // that one reader writes. The plain records are put through the same text writer after
        // them, so a difference can be assigned to the ranges or to the writer.
        gis::RangedRecords ranged_records(*ranged, summary, "v", {});
        RecordText ranged_text(ranged_records, pool);
        EXPECT_EQ(all_of(ranged_text), written);
        LineRecords line_records(lines, summary, "v", {});
        RecordText line_text(line_records, pool);
        EXPECT_EQ(all_of(line_text), written);
        // Two ways of drawing: three threads at once, and two threads in bands of 30 rows. In
        // bands the records may be needed more than once.
        for (const Settings& settings :
             {Settings{3, std::nullopt, std::nullopt, ""}, Settings{2, std::nullopt, 30, ""}}) {
            ConvertRequest request{"v", 2.0, 5, {}, settings};
            // Sources are made anew for each conversion, since a conversion reads them to their
            // end.
            LineRecords in_turn(lines, summary, "v", {});
            CollectRaster expected;
            const ConvertResult r = convert(in_turn, request, expected);
            gis::RangedRecords side_by_side(*ranged, summary, "v", {});
            CollectRaster got;
            const ConvertResult q = convert(side_by_side, request, got);
            EXPECT_EQ(got.raster, expected.raster);
            EXPECT_NE(got.raster.find_first_not_of('\xff'), std::string::npos);
            EXPECT_EQ(q.levels, r.levels);
            // Read once, measured as drawn over the envelope given: the same, with the header's
            // altitudes measured; refused when the envelope is not the lines' to the bit.
            gis::RangedRecords once(*ranged, summary.envelope, "v", {});
            CollectRaster drawn;
            const ConvertResult m = convert(once, request, drawn);
            EXPECT_EQ(drawn.raster, expected.raster);
            EXPECT_EQ(m.levels, r.levels);
            EXPECT_EQ(m.max_alt, r.max_alt);
            // The source measures while it delivers the records, so its counts are known after the
            // conversion and not before. They are compared with those of the separate measuring
            // pass.
            EXPECT_EQ(once.measured().features, summary.features);
            EXPECT_EQ(once.measured().skipped, summary.skipped);
            // Having been read once with its envelope given, this source cannot be started again,
            // and it says so by returning false. A caller that needs a second reading has to use
            // another source.
            EXPECT_FALSE(once.restart());
            Extent off = summary.envelope;
            // The next double above the bound is the smallest possible error in an envelope. It is
            // enough for a refusal, because the grid is laid over these numbers and could come out
            // different.
            off.max_x = std::nextafter(off.max_x, 1e300);
            gis::RangedRecords wrong(*ranged, off, "v", {});
            CollectRaster none;
            EXPECT_THROW(static_cast<void>(convert(wrong, request, none)), gis::EnvelopeMismatch);
            // The mismatch must surface before a row reaches the sink, so that a caller can repeat
            // the work with the right envelope and write to the same output.
            EXPECT_TRUE(none.raster.empty());
        }
    }
    // A statement's layer is read in turn.
    gis::LayerChoice sql;
    // A statement can give features in whatever order and with whatever identifiers it likes, so
    // there are no ranges of FIDs to split it by. open answers with a null pointer and not with an
    // exception.
    sql.sql = "SELECT * FROM contours";
    const gis::LineSource result = gis::open_line_source(at("volcano.gpkg"), sql);
    EXPECT_FALSE(gis::RangedLines::open(at("volcano.gpkg"), sql, result, "ELEV", 3, 1));
}

// Whatever the layer, its FIDs and the filter, a GeoPackage gives the bytes of one reader at any
// thread count: the ranges of FIDs are read side by side only where they are provably the
// features in turn (a table, a view of it in its order), and every FID counts, from -2^62 to
// 2^62. Elsewhere (a view that orders, a FID that may be NULL or come twice, a filter through
// an index) the layer is read with one handle.
TEST_F(RasterizeRun, AGeoPackageGivesTheBytesOfOneReaderAtAnyThreadCount)
{
    constexpr std::uint64_t features = crossing_features;
    // Written once and copied for each case, since the statements of a case change the file.
    // Crossing lines are used because their raster depends on the order of the features: a wrong
    // order would change the cells where they meet.
    test::write_gpkg(at("base.gpkg"), crossing_lines());
    // The three statements that make a view into a layer: the view itself, its entry among the
    // GeoPackage's contents and its entry among the geometry columns. Both entries are copied from
    // those of the table, with the name replaced.
    const auto view = [](const std::string& name, const std::string& select) {
        return std::vector<std::string>{
            "CREATE VIEW " + name + " AS " + select,
            "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) SELECT '" +
                name + "', 'features', '" + name +
                "', srs_id FROM gpkg_contents WHERE table_name = 'contours'",
            "INSERT INTO gpkg_geometry_columns SELECT '" + name +
                "', column_name, geometry_type_name, srs_id, z, m FROM gpkg_geometry_columns "
                "WHERE table_name = 'contours'"};
    };
    const std::string all = "SELECT fid, geom, ELEV FROM contours";
    struct Case {
        const char* name;
        std::vector<std::string> statements; // run on a copy of the base
        std::vector<std::string> choice;     // -l, -where
        bool side_by_side;
        std::uint64_t features; // 0: not counted here
    };
    // The FID update moves the first 3000 features down by 2^62 and the rest up by 2^62, which
    // keeps their order and leaves a gap far wider than a range. The view that holds each FID
    // twice gives 12000 features. The filter "fid > 2000 OR fid = 1" gives 4000 + 1 = 4001. Where
    // the number is 0 the count is merely compared between the thread counts.
    const std::vector<Case> cases{
        {"a table", {}, {}, true, features},
        // An open option GDAL warns of: once, not once a handle.
        {"a table, an open option unknown", {}, {"-oo", "NO_SUCH_OPTION=1"}, true, features},
        {"FIDs from -2^62 to 2^62",
         {"UPDATE contours SET fid = CASE WHEN fid <= 3000 THEN fid - 4611686018427387904 "
          "ELSE fid + 4611686018427387904 END"},
         {},
         true,
         features},
        {"a view of the table in its order",
         view("v", all + " WHERE ELEV > 0"),
         {"-l", "v"},
         true,
         features},
        {"a view ordered otherwise",
         view("v", all + " ORDER BY ELEV DESC"),
         {"-l", "v"},
         false,
         features},
        {"a view whose FID may be NULL",
         view("v", all + " WHERE ELEV < 150 UNION ALL SELECT NULL, geom, ELEV FROM contours "
                         "WHERE ELEV >= 150"),
         {"-l", "v"},
         false,
         features},
        {"a view holding each FID twice",
         view("v", all + " UNION ALL " + all),
         {"-l", "v"},
         false,
         2 * features},
        // The layers are read once, the grid laid over the extent they record, only where that
        // is their lines' envelope: read again when it is wider, or narrower.
        {"a recorded extent wider than the lines",
         {"UPDATE gpkg_contents SET min_x = min_x - 10"},
         {},
         true,
         features},
        {"a recorded extent narrower than the lines",
         {"UPDATE gpkg_contents SET max_y = max_y - 1e-9"},
         {},
         true,
         features},
        {"-where on a field without an index", {}, {"-where", "ELEV > 120"}, true, 0},
        // SQLite answers it by two searches, the second's features after the first's.
        {"-where of two searches by FID", {}, {"-where", "fid > 2000 OR fid = 1"}, false, 4001},
        {"-where on an indexed field",
         {"CREATE INDEX contours_elev ON contours (ELEV)"},
         {"-where", "ELEV > 120"},
         false,
         0},
    };
    gis::Progress quiet(false);
    // A case a call, which its first failure ends.
    const auto check = [&](const Case& c) {
        const std::string source = at("source.gpkg");
        // Overwrites the copy of the case before, so that a view, an index or a changed extent
        // does not carry over.
        fs::copy_file(at("base.gpkg"), source, fs::copy_options::overwrite_existing);
        {
            // The statements run through a handle of their own, which the scope closes, so that
            // the changes are in the file before it is opened for reading.
            gis::DatasetPtr dataset(
                GDALDataset::Open(source.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
            ASSERT_TRUE(dataset);
            for (const std::string& statement : c.statements) {
                // GDAL keeps the last error until it is cleared, and a statement of this kind
                // returns no result that would tell success from failure. The error is therefore
                // cleared before each one and looked at after it.
                gis::clear_gdal_error();
                dataset->ExecuteSQL(statement.c_str(), nullptr, nullptr);
                ASSERT_EQ(gis::gdal_failure(), "") << statement;
            }
        }
        // The options of the case are command-line words, which the runs below take as they are.
        // For the direct call they are translated here into the fields of a choice: a layer, an
        // open option or, in the remaining case, a filter.
        gis::LayerChoice choice;
        if (c.choice.size() == 2 && c.choice[0] == "-l") {
            choice.layers = {c.choice[1]};
        } else if (c.choice.size() == 2 && c.choice[0] == "-oo") {
            choice.open_options = {c.choice[1]};
        } else if (c.choice.size() == 2) {
            choice.where = c.choice[1];
        }
        const gis::LineSource opened = gis::open_line_source(source, choice);
        // Asks for seven handles and checks whether ranges are granted at all. Without this, a
        // table that was silently read with one handle would pass the comparisons below.
        EXPECT_EQ(gis::RangedLines::open(source, choice, opened, "ELEV", 7) != nullptr,
                  c.side_by_side);
        std::vector<std::string> written;
        std::vector<std::uint64_t> counted;
        std::vector<std::string> rasters;
        std::vector<std::array<double, 6>> places;
        // The first pass uses one thread and gives the reference at index 0, the second uses
        // seven. The comparisons after the loop rely on this order.
        for (const int threads : {1, 7}) {
            SCOPED_TRACE(threads);
            std::vector<std::string> arguments = c.choice;
            arguments.insert(arguments.end(),
                             {"-a", "ELEV", "-overwrite", "-q", source, at("imported.cvl")});
            ImportOptions import = parse_import_arguments(gis::Arguments(arguments));
            import.settings.threads = threads;
            ImportReport report;
            ::testing::internal::CaptureStderr();
            const std::string error = error_of([&] { report = run_import(import, quiet); });
            // The captured output is fetched before the ASSERT that follows, so that the capture
            // has ended even when the check leaves the function early.
            const std::string shown = ::testing::internal::GetCapturedStderr();
            ASSERT_EQ(error, "no error");
            // GDAL's warnings once, whatever the handles.
            const std::size_t first = shown.find("NO_SUCH_OPTION");
            // Looks for a second mention of the option behind the first. When there is no mention
            // at all, the expression is npos as well, so the cases without an open option pass
            // here too.
            EXPECT_EQ(first == std::string::npos ? first : shown.find("NO_SUCH_OPTION", first + 1),
                      std::string::npos)
                << shown;
            counted.push_back(report.features);
            written.push_back(file_bytes(at("imported.cvl")));
            arguments = c.choice;
            arguments.insert(arguments.end(), {"-a", "ELEV", "-tr", "1", "-interval", "5", "-q",
                                               source, at("levels.tif")});
            RasterizeOptions rasterize = parsed(arguments);
            rasterize.settings.threads = threads;
            // The same source is now drawn directly. The program lays the grid over the recorded
            // extent where that is right, and the cases with a wrong one must end on the grid of
            // the lines themselves.
            ASSERT_EQ(error_of([&] { static_cast<void>(run_rasterize(rasterize, quiet)); }),
                      "no error");
            const test::RasterView raster = test::read_raster(at("levels.tif"));
            rasters.push_back(raster.bytes);
            places.push_back(raster.geotransform);
            // Removed so that the run with seven threads has to create its raster and a file from
            // the first pass cannot be taken for its result.
            fs::remove(at("levels.tif"));
        }
        EXPECT_EQ(counted[1], counted[0]);
        if (c.features != 0) {
            EXPECT_EQ(counted[0], c.features);
        }
        EXPECT_TRUE(written[1] == written[0]);
        EXPECT_TRUE(rasters[1] == rasters[0]);
        // The geotransforms are compared apart from the pixels, since a grid shifted as a whole
        // could hold the same bytes.
        EXPECT_EQ(places[1], places[0]);
        EXPECT_NE(rasters[0].find_first_not_of('\xff'), std::string::npos);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

} // namespace
} // namespace isoline
