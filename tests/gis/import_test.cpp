// isoline_import: its command line, round trips of the shipped samples through a GeoPackage,
// contours traced on a DEM, and the bad inputs, which leave nothing behind.
#include "import.h"

#include "common/errors.h"
#include "convert.h"
#include "gdal_raster.h"
#include "scratch_folder.h"
#include "test_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace isoline {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::write_bytes;
using test::error_of;
using test::TestFeature;

// Runs during static initialisation, before main calls RUN_ALL_TESTS, so GoogleTest sets the
// environment up ahead of the first test and tears it down after the last. GoogleTest owns the
// object and deletes it. The pointer is kept because a namespace-scope call needs a variable to
// initialise, and nothing reads it afterwards.
[[maybe_unused]] auto* const gdal_environment =
    ::testing::AddGlobalTestEnvironment(new test::GdalEnvironment);

// Sends the strings through the same two steps as the fixture's import(): the Arguments wrapper,
// then the parser. Parsing opens no file, which is why the cases below can name sources that do
// not exist. A mistake in the command line leaves as an exception, so callers that expect one wrap
// this in error_of.
ImportOptions parsed(std::vector<std::string> arguments)
{
    return parse_import_arguments(gis::Arguments(std::move(arguments)));
}

TEST(ImportArguments, TheTwoFormsAndTheirMistakes)
{
    // The where clause is one argument with blanks inside, as a shell passes a quoted string, and
    // must come back unchanged. The two names without a dash are taken by position: the source
    // first, then the destination.
    const ImportOptions lines =
        parsed({"-l", "contours", "-a", "ELEV", "-where", "ELEV > 0", "-q", "in.gpkg", "o.cvl"});
    EXPECT_EQ(lines.choice.layers, (std::vector<std::string>{"contours"}));
    EXPECT_EQ(lines.field, "ELEV");
    EXPECT_EQ(lines.choice.where, "ELEV > 0");
    EXPECT_TRUE(lines.quiet);
    EXPECT_EQ(lines.source, "in.gpkg");
    EXPECT_EQ(lines.destination, "o.cvl");
    EXPECT_TRUE(parsed({"-3d", "in.shp", "o.cvl"}).z);
    // The "-1" after -off begins with a dash and still has to be read as the option's value, so
    // that offset is -1.0 and the argument is not reported as an unknown option.
    const ImportOptions dem =
        parsed({"-contour", "2.5", "-off", "-1", "-b", "2", "d.tif", "o.cvl"});
    EXPECT_EQ(dem.contour_interval, 2.5);
    EXPECT_EQ(dem.offset, -1.0);
    EXPECT_EQ(dem.band, 2);
    // Neither call gives a source, a destination or an altitude, which the cases below show to be
    // errors elsewhere. The parser must return with the flag set before it makes those checks.
    EXPECT_TRUE(parsed({"--help"}).help);
    EXPECT_TRUE(parsed({"--version"}).version);

    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Several entries hold more than one mistake or a near miss, and so pin which check speaks
    // first. "-s_srs" comes without an altitude, yet the unknown option is reported. "0" is a
    // number and fails on its range, while "1e999" overflows a double and is reported as no number
    // at all. A lone "-a" complains of its value before the missing names are noticed.
    const std::vector<Case> cases{
        {{"in.gpkg", "o.cvl"}, "give the altitude: -a FIELD or -3d (or -contour for a DEM)"},
        {{"-a", "E", "-3d", "in.gpkg", "o.cvl"},
         "-a and -3d exclude each other: the altitude is a field or the Z"},
        {{"-a"}, "-a needs a value"},
        {{"-a", "E", "in.gpkg"}, "expected a source and DST.cvl"},
        {{"-a", "E", "a", "b.cvl", "c"}, "more than a source and DST.cvl: \"c\""},
        {{"-a", "E", "in.gpkg", "out.txt"}, "out.txt: the contour file's name must end in .cvl"},
        {{"-contour", "0", "d.tif", "o.cvl"}, "-contour expects an interval above 0, found 0"},
        {{"-contour", "1e999", "d.tif", "o.cvl"}, "-contour expects a number, found \"1e999\""},
        {{"-contour", "ten", "d.tif", "o.cvl"}, "-contour expects a number, found \"ten\""},
        {{"-contour", "10", "-a", "E", "d.tif", "o.cvl"},
         "-contour traces a DEM; -a, -3d, -l, -where and -sql are for line layers"},
        {{"-b", "2", "-a", "E", "in.gpkg", "o.cvl"}, "-b is for a DEM traced with -contour"},
        {{"-contour", "10", "-b", "0", "d.tif", "o.cvl"},
         "-b expects a band number from 1, found 0"},
        {{"-contour", "10", "-b", "x", "d.tif", "o.cvl"}, "-b expects an integer, found \"x\""},
        {{"-s_srs", "EPSG:4326", "in.gpkg", "o.cvl"}, "unknown option \"-s_srs\""},
    };
    // error_of turns the exception into its text and gives "no error" when nothing was thrown, so
    // a mistake that the parser lets through fails the comparison too. The whole message is
    // compared, not its beginning, which makes the wording and the quoting part of what is tested.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of([&] { static_cast<void>(parsed(c.arguments)); }), c.message);
    }
}

// A row sink that joins the rows end to end in the order in which the conversion hands them over.
// The cell at row i and column j is then byte i * columns + j, and two rasters of one grid can be
// compared as two strings. The row number is not looked at.
class CollectRaster final : public RowSink {
public:
    // The grid's description is dropped here, since raster_of gives its callers nothing but
    // pixels.
    void start(const ConvertResult&) override {}
    void row(std::int32_t, std::span<const unsigned char> bytes) override
    {
        // The bytes are appended to a string that keeps values up to 0xff as they are. The
        // background is the byte 255, which the tests search for as '\xff'.
        raster.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string raster;
};

// The raster of a contour file's bytes at a pixel size and interval.
std::string raster_of(const std::string& contours, double pixel, std::int64_t interval)
{
    // The conversion reads from memory, so the same call serves a sample's bytes and the bytes of
    // a freshly imported file. The "c.cvl" below is a name for the request and no such file is
    // opened. The empty last field leaves the extent out, and the grid then comes from the contour
    // file's own header.
    MemorySource source(contours);
    CollectRaster sink;
    static_cast<void>(convert(source, {"c.cvl", pixel, interval, {}}, sink));
    return sink.raster;
}

// GoogleTest builds a new fixture for each TEST_F, so a test starts with an empty folder of its
// own and the exact listings expected below are not disturbed by another test's files.
class ImportRun : public ::testing::Test {
protected:
    [[nodiscard]] std::string at(const std::string& name) const
    {
        return (folder_.path() / name).string();
    }
    // Names the direct entries of the folder without going into subfolders. A set makes the
    // comparison independent of the order in which the file system lists them, and comparing the
    // whole set also catches a temporary or a side file that a run should not have left.
    [[nodiscard]] std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // One run of the importer from its command line, in this process and without progress output.
    // Exceptions of the parser and of the run both pass through, so error_of sees either in the
    // same way.
    ImportReport import(std::vector<std::string> arguments)
    {
        gis::Progress quiet(false);
        return run_import(parsed(std::move(arguments)), quiet);
    }
    // A DEM of 60 x 50 cells of 10 m from x 500000, y 4100000 (UTM 33N): a hill, a hollow and a
    // tilt, with a block of no-data cells in rows 10 to 19, columns 40 to 49.
    void write_dem(const std::string& path) const
    {
        // The cells are built in a dataset in memory and copied to a GeoTIFF at the end, so the
        // georeference, the no-data value and the pixels are complete before the file is made.
        const gis::DatasetPtr memory(GetGDALDriverManager()->GetDriverByName("MEM")->Create(
            "", 60, 50, 1, GDT_Float32, nullptr));
        // The origin is the north-west corner and the row step is negative: the top is y 4100500,
        // and 50 rows of 10 m lead down to 4100000. Columns run from x 500000 to 500600.
        std::array<double, 6> gt{500000, 10, 0, 4100500, 0, -10};
        memory->SetGeoTransform(gt.data());
        const auto utm = gis::srs_from_epsg(32633, "test");
        memory->SetSpatialRef(&utm);
        std::vector<float> cells;
        for (int r = 0; r < 50; ++r) {
            for (int c = 0; c < 60; ++c) {
                const double x = c / 60.0;
                const double y = r / 50.0;
                // The hill's top is at x 0.3 and y 0.5, which is column 18 and row 25, and rises
                // to about 200 + 150 + 12 = 362. The hollow's centre is at column 45 and row 15,
                // in the middle of the no-data block, so only its outer slope is left to trace.
                // The last term tilts the ground by 40 over the width.
                double z =
                    200 + 150 * std::exp(-((x - 0.3) * (x - 0.3) + (y - 0.5) * (y - 0.5)) / 0.02) -
                    60 * std::exp(-((x - 0.75) * (x - 0.75) + (y - 0.3) * (y - 0.3)) / 0.01) +
                    40 * x;
                // Rows 10 to 19 are y 4100400 down to 4100300 and columns 40 to 49 are x 500400 to
                // 500500. The traced test relies on these bounds when it looks for vertices inside
                // the block, so the two must change together.
                if (r >= 10 && r < 20 && c >= 40 && c < 50) {
                    z = -9999;
                }
                cells.push_back(static_cast<float>(z));
            }
        }
        GDALRasterBand& band = *memory->GetRasterBand(1);
        band.SetNoDataValue(-9999);
        // The buffer is read row by row, which is why the loops above run over rows outside and
        // columns inside. An ASSERT returns from this function alone, not from the test that
        // called it, and it is allowed here because the function returns void.
        ASSERT_EQ(
            band.RasterIO(GF_Write, 0, 0, 60, 50, cells.data(), 60, 50, GDT_Float32, 0, 0, nullptr),
            CE_None);
        // The copy takes the geotransform, the coordinate system and the no-data value over from
        // the dataset in memory. The file is finished when the handle goes at the end of the
        // function, before a caller opens the path.
        const gis::DatasetPtr tiff(GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
            path.c_str(), memory.get(), FALSE, nullptr, nullptr, nullptr));
        ASSERT_TRUE(tiff);
    }

    scratch::ScratchFolder folder_;
};

TEST_F(ImportRun, TheSamplesLinesFromAGeoPackageConvertAsTheSampleDoes)
{
    struct Case {
        const char* name;
        int epsg;
        double pixel;
    };
    // The two samples differ in coordinate system and in scale, and the pixel of each is chosen to
    // go with it: 2 for the first, 20 for the second. Both go through the same round trip from
    // contour file to GeoPackage and back.
    for (const Case& c : {Case{"volcano_5m", 27200, 2.0}, Case{"olinda_5m", 31985, 20.0}}) {
        SCOPED_TRACE(c.name);
        const std::string sample =
            file_bytes(fs::path(ISOLINE_EXAMPLES) / (std::string(c.name) + ".cvl"));
        // The sample is parsed into a header and records by the test's own reader. Its features go
        // into the GeoPackage, and its header is what the import must arrive at again.
        const test::ReadBack original = test::read_back(sample);
        const auto srs = gis::srs_from_epsg(c.epsg, "test");
        const std::string gpkg = at(std::string(c.name) + ".gpkg");
        test::write_gpkg(gpkg, test::features_of(original), wkbLineString, &srs);

        // The second sample writes to the same imported.cvl and imported.prj as the first, and
        // these are still there, hence -overwrite. The GeoPackage is removed at the end of each
        // pass.
        const ImportReport report = import({"-overwrite", "-a", "ELEV", gpkg, at("imported.cvl")});
        EXPECT_EQ(report.skipped, "");
        const std::string imported = file_bytes(at("imported.cvl"));
        const test::ReadBack back = test::read_back(imported);
        // The bounds are compared as exact doubles, without a tolerance: the coordinates have
        // passed through a binary geometry and back into text, and no digit may be lost on the
        // way.
        EXPECT_EQ(back.header.min_x, original.header.min_x);
        EXPECT_EQ(back.header.min_y, original.header.min_y);
        EXPECT_EQ(back.header.max_x, original.header.max_x);
        EXPECT_EQ(back.header.max_y, original.header.max_y);
        EXPECT_EQ(back.header.min_alt, original.header.min_alt);
        EXPECT_EQ(back.header.max_alt, original.header.max_alt);
        const std::string raster = raster_of(sample, c.pixel, 5);
        // Two rasters of background would be equal as well, so this makes sure that something was
        // drawn before the comparison below is allowed to count.
        EXPECT_NE(raster.find_first_not_of('\xff'), std::string::npos);
        EXPECT_EQ(raster_of(imported, c.pixel, 5), raster);

        // The coordinate system goes beside the contour file.
        const auto written = gis::srs_from_wkt(file_bytes(at("imported.prj")), "prj");
        EXPECT_TRUE(written.IsSame(&srs));
        // The complete listing shows that nothing but the contour file and its .prj was added. It
        // holds for the second sample because the first one's GeoPackage has been removed by then.
        EXPECT_EQ(listing(), (std::set<std::string>{std::string(c.name) + ".gpkg", "imported.cvl",
                                                    "imported.prj"}));
        fs::remove(gpkg);
    }
}

TEST_F(ImportRun, ContoursTracedOnADemRespectItsNoData)
{
    write_dem(at("dem.tif"));
    // With an interval of 10 and an offset of 5 the contours lie at 5, 15, 25 and so on. On this
    // ground that means altitudes such as 205 and 215, which the fmod test below checks.
    const ImportReport report =
        import({"-contour", "10", "-off", "5", at("dem.tif"), at("dem.cvl")});
    EXPECT_GT(report.lines, 10U);
    const test::ReadBack back = test::read_back(file_bytes(at("dem.cvl")));
    std::set<double> altitudes;
    // In a record of code 7 the second value is the altitude of the line that follows. In the
    // other records the two values are the x and y of a vertex, which is why they go to the branch
    // that looks at the no-data block.
    for (const Record& r : back.records) {
        if (r.val == 7) {
            altitudes.insert(r.dval2);
            EXPECT_EQ(std::fmod(r.dval2 - 5.0, 10.0), 0.0) << r.dval2;
        } else {
            // Nothing is traced inside the no-data block (x 500400 to 500500, y 4100300 to
            // 4100400; its border cells' centres are 5 m in).
            const bool inside =
                r.dval1 > 500405 && r.dval1 < 500495 && r.dval2 > 4100305 && r.dval2 < 4100395;
            EXPECT_FALSE(inside) << r.dval1 << " " << r.dval2;
        }
    }
    EXPECT_GT(altitudes.size(), 10U);
    // The set is sorted, so its first and last elements are the lowest and highest altitudes met
    // in the records. The header must state exactly these, not the lowest and highest cells of the
    // DEM.
    EXPECT_EQ(back.header.min_alt, *altitudes.begin());
    EXPECT_EQ(back.header.max_alt, *altitudes.rbegin());
    const auto utm = gis::srs_from_epsg(32633, "test");
    EXPECT_TRUE(gis::srs_from_wkt(file_bytes(at("dem.prj")), "prj").IsSame(&utm));
    const std::string raster = raster_of(file_bytes(at("dem.cvl")), 5.0, 10);
    EXPECT_NE(raster.find_first_not_of('\xff'), std::string::npos);
}

TEST_F(ImportRun, PolygonRingsAreClosedLinesAndSkipsAreSummed)
{
    // The first feature is usable, the second has a ring but no altitude, and the third has an
    // altitude but no geometry. The layer is given no coordinate system.
    test::write_gpkg(at("rings.gpkg"),
                     {{"POLYGON ((0 0,10 0,10 10,0 0))", 100},
                      {"POLYGON ((2 2,4 2,4 4,2 2))", std::nullopt},
                      {"", 5}},
                     wkbPolygon);
    const ImportReport report = import({"-a", "ELEV", at("rings.gpkg"), at("rings.cvl")});
    // The first three records are the header: the lower corner, the upper corner and the altitude
    // range. They cover the one feature written, so the skipped ring at 2 to 4 leaves no trace.
    // Then come the altitude record, the line start (code 1) and the vertices (code 0), the last
    // of which is the first one again and closes the ring.
    EXPECT_EQ(file_bytes(at("rings.cvl")),
              "0 0 0\n0 10 10\n0 100 100\n7 0 100\n1 0 0\n0 10 0\n0 10 10\n0 0 0\n");
    // The skips are grouped by their reason and not listed in the layer's order: the feature
    // without geometry is named first although it was added last. The count in brackets includes
    // the features that were written.
    EXPECT_EQ(report.skipped, at("rings.gpkg") + ": skipped 1 feature without geometry, 1 feature "
                                                 "with a null altitude (3 features read)");
    EXPECT_EQ(listing(), (std::set<std::string>{"rings.gpkg", "rings.cvl"}));
}

TEST_F(ImportRun, OnlyTheContourFileAndItsOwnSideFileAreWritten)
{
    // A Shapefile with its own roads.prj, a DEM beside another raster's dem.prj, and a source
    // without a coordinate system beside a .prj of the contour file's name.
    const auto utm = gis::srs_from_epsg(32633, "test");
    // The Shapefile goes into a folder of its own, where listing() does not look. For these cases
    // the loop below depends on testing the contour file's path and on reading the .prj again.
    fs::create_directories(at("shp"));
    {
        // The inner scope closes the dataset, so that roads.prj is on the disk before its bytes
        // are read as the value to compare with.
        const gis::DatasetPtr shp = test::new_dataset("ESRI Shapefile", at("shp/roads.shp"));
        test::add_layer(*shp, "roads", wkbLineString, {{"LINESTRING (0 0,1 1)", 100}}, &utm);
    }
    const std::string shapefile_prj = file_bytes(at("shp/roads.prj"));
    write_dem(at("dem.tif"));
    write_bytes(at("dem.prj"), "the system of dem.asc");
    test::write_gpkg(at("flat.gpkg"), {{"LINESTRING (0 0,1 1)", 100}});
    write_bytes(at("flat.prj"), "a system written by hand");
    const std::string dem_prj = "the system of dem.asc";

    // A row gives the run and the state expected after it. An empty message means success, and an
    // expected .prj is compared by its bytes unless the row says "WKT", in which case it is parsed
    // and compared as a coordinate system.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message; // "" for a run that succeeds
        std::string warning;
        std::string prj; // the .prj's bytes after the run; "WKT" for the source's system
    };
    // The order counts for the DEM. Its run without -overwrite comes first and must leave dem.prj
    // alone, and the next run replaces that file and creates dem.cvl. The Shapefile is refused
    // with and without -overwrite, since the option lets a run replace an earlier output but not a
    // part of its own source.
    const std::vector<Case> cases{
        {"a file of the source",
         {"-a", "ELEV", at("shp/roads.shp"), at("shp/roads.cvl")},
         at("shp/roads.prj") + ": a file of the source " + at("shp/roads.shp") +
             "; give the contour file another name",
         "",
         shapefile_prj},
        {"a file of the source, with -overwrite",
         {"-overwrite", "-a", "ELEV", at("shp/roads.shp"), at("shp/roads.cvl")},
         at("shp/roads.prj") + ": a file of the source " + at("shp/roads.shp") +
             "; give the contour file another name",
         "",
         shapefile_prj},
        {"another file's side file",
         {"-contour", "10", at("dem.tif"), at("dem.cvl")},
         at("dem.prj") + ": exists; -overwrite replaces it",
         "",
         dem_prj},
        {"another file's side file, with -overwrite",
         {"-overwrite", "-contour", "10", at("dem.tif"), at("dem.cvl")},
         "",
         "",
         "WKT"},
        {"a source without a system",
         {"-a", "ELEV", at("flat.gpkg"), at("flat.cvl")},
         "",
         at("flat.prj") + " is left as it was, though " + at("flat.gpkg") +
             " has no coordinate system: it may not be this contour file's",
         "a system written by hand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cvl = c.arguments.back();
        // Dropping the last four characters takes ".cvl" away, as the destinations in the table
        // all end in it. The side file's name is formed here apart from the importer, so the test
        // also pins where the importer puts it.
        const std::string prj = cvl.substr(0, cvl.size() - 4) + ".prj";
        const std::set<std::string> before = listing();
        // When the run throws, the assignment does not happen and the report keeps its default.
        // The refused rows therefore expect an empty warning.
        ImportReport report;
        const std::string message = error_of([&] { report = import(c.arguments); });
        EXPECT_EQ(message, c.message.empty() ? "no error" : c.message);
        EXPECT_EQ(report.warning, c.warning);
        // The contour file must exist exactly when the run succeeded. A run that wrote it first
        // and then found the side file in its way would be caught here, also in the subfolder that
        // listing() does not enter.
        EXPECT_EQ(fs::exists(cvl), c.message.empty());
        if (c.prj == "WKT") {
            EXPECT_TRUE(gis::srs_from_wkt(file_bytes(prj), prj).IsSame(&utm));
        } else {
            EXPECT_EQ(file_bytes(prj), c.prj);
        }
        if (!c.message.empty()) {
            EXPECT_EQ(listing(), before);
        }
    }
}

TEST_F(ImportRun, BadInputsAreOneLineAndLeaveTheFolderAsItWas)
{
    const auto utm = gis::srs_from_epsg(32633, "test");
    test::write_gpkg(at("lines.gpkg"), {{"LINESTRING (0 0,1 1)", 100}}, wkbLineString, &utm);
    test::write_gpkg(at("points.gpkg"), {{"POINT (0 0)", 100}}, wkbPoint);
    write_dem(at("dem.tif"));
    write_bytes(at("broken.tif"), "II*\0 not a TIFF after all");
    // An earlier import stays as it was.
    write_bytes(at("out.cvl"), "earlier contours");
    write_bytes(at("out.prj"), "earlier system");
    // What a contour file never replaces.
    std::filesystem::create_directory(at("folder.cvl"));
#ifndef _WIN32
    // The FIFO is made before the listing is taken, so it belongs to the state that must be found
    // again after each run. It has no reader, and opening it for writing would block the test, so
    // the refusal has to come before such an open.
    ASSERT_EQ(mkfifo(at("fifo.cvl").c_str(), 0600), 0);
#endif
    const std::set<std::string> before = listing();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message_start;
    };
    // The expected text is a beginning, because some messages continue with GDAL's own words.
    // Where the DEM can be read, -overwrite is given so that the existing out.prj is not what
    // stops the run. These rows then show that a run allowed to replace the outputs still keeps
    // them when it fails. The ground lies between 140 and 390, so an interval of 10000 has no
    // contour there.
    const std::vector<Case> cases{
        {"a missing source",
         {"-a", "ELEV", at("none.gpkg"), at("out.cvl")},
         at("none.gpkg") + ": cannot open as a vector source: "},
        {"a missing layer",
         {"-l", "roads", "-a", "ELEV", at("lines.gpkg"), at("out.cvl")},
         at("lines.gpkg") + ": no layer \"roads\" (layers: contours)"},
        {"a missing field",
         {"-a", "ALT", at("lines.gpkg"), at("out.cvl")},
         at("lines.gpkg") + ": layer \"contours\" has no field \"ALT\" (fields: ELEV, NAME)"},
        {"a layer of points",
         {"-a", "ELEV", at("points.gpkg"), at("out.cvl")},
         at("points.gpkg") + ": no line to write: skipped 1 feature without a line or a polygon "
                             "(1 feature read)"},
        {"a DEM that cannot be read",
         {"-contour", "10", at("broken.tif"), at("out.cvl")},
         at("broken.tif") + ": cannot open as a raster: "},
        {"a band the DEM lacks",
         {"-overwrite", "-contour", "10", "-b", "2", at("dem.tif"), at("out.cvl")},
         "-b 2: " + at("dem.tif") + " has 1 band"},
        {"an interval that traces nothing",
         {"-overwrite", "-contour", "10000", at("dem.tif"), at("out.cvl")},
         at("dem.tif") + ": no line to write: the layer \"contour\" holds no feature"},
        {"the source as the output",
         {"-a", "ELEV", at("out.cvl"), at("out.cvl")},
         at("out.cvl") + ": is the source itself"},
        {"an output folder that does not exist",
         {"-a", "ELEV", at("lines.gpkg"), at("no/where.cvl")},
         at("no/where.cvl") + ": cannot write: No such file or directory"},
        {"a folder at the output's name",
         {"-a", "ELEV", at("lines.gpkg"), at("folder.cvl")},
         at("folder.cvl") + ": cannot write: Is a directory"},
#ifndef _WIN32
        {"a FIFO at the output's name",
         {"-a", "ELEV", at("lines.gpkg"), at("fifo.cvl")},
         at("fifo.cvl") + ": is a FIFO, which an output does not replace"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder serves the whole table, so a file left or changed by one row would also show
        // in the rows after it. The two earlier outputs are read again each time, because a
        // listing shows names and not contents.
        const std::string message = error_of([&] { static_cast<void>(import(c.arguments)); });
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(file_bytes(at("out.cvl")), "earlier contours");
        EXPECT_EQ(file_bytes(at("out.prj")), "earlier system");
    }
}

} // namespace
} // namespace isoline
