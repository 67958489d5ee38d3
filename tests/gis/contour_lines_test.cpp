// Contour lines from OGR features: which parts become polylines, what is left out and counted,
// the header of what is written, numbers that read back exactly, the streamed text, and the
// layer and field errors.
#include "contour_lines.h"

#include "common/errors.h"
#include "gdal_raster.h"
#include "scratch_folder.h"
#include "test_layers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace isoline::gis {
namespace {

using test::TestFeature;

// The initialiser runs before main, so GDAL's environment is registered before the first test
// starts. GoogleTest takes ownership of the object and deletes it. The pointer exists only to give
// the call a place at namespace scope.
[[maybe_unused]] auto* const gdal_environment =
    ::testing::AddGlobalTestEnvironment(new test::GdalEnvironment);

// The records of every feature, as the contour file holds them after its header.
std::string body_of(LayerLines& lines)
{
    // Rewinding first makes the result independent of what was read from the reader before, so a
    // test can call this repeatedly on one reader. Features are appended one at a time, which is
    // why two features at the same altitude each get their own altitude record in the text.
    std::string text;
    std::vector<ContourLine> feature;
    lines.restart();
    while (lines.next_feature(feature)) {
        append_lines(feature, text);
    }
    return text;
}

// The same through the records the conversion takes (append_line_records), written as text.
std::string records_of(LayerLines& lines)
{
    std::string text;
    std::vector<ContourLine> feature;
    std::vector<Record> records;
    // Declared outside the loop with the record list, so both carry on from one feature to the
    // next instead of starting afresh.
    long line = 1;
    lines.restart();
    while (lines.next_feature(feature)) {
        append_line_records(feature, records, line);
    }
    for (const Record& r : records) {
        text += std::to_string(r.val) + " " + shortest(r.dval1) + " " + shortest(r.dval2) + "\n";
    }
    return text;
}

// A choice of features, the options not given left empty.
LayerChoice choice_of(std::vector<std::string> layers, std::optional<std::string> where = {},
                      std::optional<std::string> sql = {}, std::optional<std::string> dialect = {},
                      std::vector<std::string> open_options = {})
{
    // Building the choice in a function lets the case tables below state it inline, and the
    // by-value parameters are moved in because they are not used again.
    LayerChoice choice;
    choice.layers = std::move(layers);
    choice.where = std::move(where);
    choice.sql = std::move(sql);
    choice.dialect = std::move(dialect);
    choice.open_options = std::move(open_options);
    return choice;
}

// In the expected text, "7 0 a" sets the altitude a, "1 x y" starts a polyline and "0 x y"
// continues it. A new altitude record inside a feature appears only where the altitude changes:
// parts at Z 5, 10 and 10 give "7 0 5", one line, "7 0 10" and then two lines.
TEST(LayerLines, EveryLineAndRingIsAPolylineAndTheRestIsCounted)
{
    struct Case {
        const char* name;
        std::vector<TestFeature> features;
        bool z; // the altitude is the Z, not the field ELEV
        std::string body;
        Skipped skipped;
    };
    // Takes a pointer to a member of Skipped and sets that one counter. Since whole Skipped values
    // are compared later, a case also fails when a feature is counted under a second reason as
    // well.
    const auto with = [](auto member, std::uint64_t count) {
        Skipped s;
        s.*member = count;
        return s;
    };
    // Most cases that leave something out pair it with a good line, so they show that reading goes
    // on after the skip. The altitude -2147483648.5 is accepted although it lies below the
    // smallest 32-bit integer: its whole part, -2147483648, still fits. 3e9 does not fit and is
    // counted. Several Z cases give ELEV a different value from the Z, so that a reader taking the
    // field by mistake would produce the wrong altitude record.
    const std::vector<Case> cases{
        {"a line",
         {{"LINESTRING (0 0,10 0,10 5)", 100}},
         false,
         "7 0 100\n1 0 0\n0 10 0\n0 10 5\n",
         {}},
        {"two lines at one altitude: a record each",
         {{"LINESTRING (0 0,1 1)", 5}, {"LINESTRING (2 2,3 3)", 5}},
         false,
         "7 0 5\n1 0 0\n0 1 1\n7 0 5\n1 2 2\n0 3 3\n",
         {}},
        {"a multi-line: one altitude record, a line per part",
         {{"MULTILINESTRING ((0 0,1 1),(2 2,3 3,4 2))", 50.5}},
         false,
         "7 0 50.5\n1 0 0\n0 1 1\n1 2 2\n0 3 3\n0 4 2\n",
         {}},
        {"a polygon: every ring a closed line",
         {{"POLYGON ((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))", -20}},
         false,
         "7 0 -20\n1 0 0\n0 4 0\n0 4 4\n0 0 0\n1 1 1\n0 2 1\n0 2 2\n0 1 1\n",
         {}},
        {"a multi-polygon",
         {{"MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))", 7}},
         false,
         "7 0 7\n1 0 0\n0 1 0\n0 1 1\n0 0 0\n1 5 5\n0 6 5\n0 6 6\n0 5 5\n",
         {}},
        {"a collection: its lines, not its points",
         {{"GEOMETRYCOLLECTION (POINT (9 9),LINESTRING (1 1,2 2))", 3}},
         false,
         "7 0 3\n1 1 1\n0 2 2\n",
         {}},
        {"numbers in their shortest exact form",
         {{"LINESTRING (0.1 0.2,1e-300 -0,123456789.123 -5e-324,2667845.5 6479570)", -0.5}},
         false,
         "7 0 -0.5\n1 0.1 0.2\n0 1e-300 -0\n0 123456789.123 -5e-324\n0 2667845.5 6479570\n",
         {}},
        {"a point",
         {{"POINT (1 1)", 10}, {"LINESTRING (0 0,1 0)", 10}},
         false,
         "7 0 10\n1 0 0\n0 1 0\n",
         with(&Skipped::not_a_line, 1)},
        {"no geometry",
         {{"", 10}, {"LINESTRING (0 0,1 0)", 10}},
         false,
         "7 0 10\n1 0 0\n0 1 0\n",
         with(&Skipped::no_geometry, 1)},
        {"a null altitude",
         {{"LINESTRING (5 5,6 6)", std::nullopt}, {"LINESTRING (0 0,1 0)", 10}},
         false,
         "7 0 10\n1 0 0\n0 1 0\n",
         with(&Skipped::no_altitude, 1)},
        {"an altitude beyond 32 bits",
         {{"LINESTRING (5 5,6 6)", 3e9}, {"LINESTRING (0 0,1 0)", -2147483648.5}},
         false,
         "7 0 -2147483648.5\n1 0 0\n0 1 0\n",
         with(&Skipped::bad_altitude, 1)},
        {"a part of one vertex",
         {{"MULTILINESTRING ((0 0),(1 1,2 2))", 4}},
         false,
         "7 0 4\n1 1 1\n0 2 2\n",
         with(&Skipped::short_part, 1)},
        {"an empty line",
         {{"LINESTRING EMPTY", 4}, {"LINESTRING (0 0,1 0)", 4}},
         false,
         "7 0 4\n1 0 0\n0 1 0\n",
         with(&Skipped::short_part, 1)},
        {"Z along the line",
         {{"LINESTRING Z (0 0 100,1 1 100)", 5}},
         true,
         "7 0 100\n1 0 0\n0 1 1\n",
         {}},
        {"parts at two Z: a record where the altitude changes",
         {{"MULTILINESTRING Z ((0 0 5,1 1 5),(2 2 10,3 3 10),(4 4 10,5 5 10))", std::nullopt}},
         true,
         "7 0 5\n1 0 0\n0 1 1\n7 0 10\n1 2 2\n0 3 3\n1 4 4\n0 5 5\n",
         {}},
        {"a Z that varies along a part",
         {{"MULTILINESTRING Z ((0 0 1,1 1 2),(2 2 3,3 3 3))", std::nullopt}},
         true,
         "7 0 3\n1 2 2\n0 3 3\n",
         with(&Skipped::varying_z, 1)},
        {"a line without Z",
         {{"LINESTRING (0 0,1 1)", 3}, {"LINESTRING Z (0 0 2,1 1 2)", 3}},
         true,
         "7 0 2\n1 0 0\n0 1 1\n",
         with(&Skipped::no_z, 1)},
        {"a Z beyond 32 bits",
         {{"LINESTRING Z (0 0 1e10,1 1 1e10)", 3}, {"LINESTRING Z (0 0 2,1 1 2)", 3}},
         true,
         "7 0 2\n1 0 0\n0 1 1\n",
         with(&Skipped::bad_z, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dataset for each case, declared before the reader so that it outlives it: the
        // reader works on a layer that this dataset owns.
        const DatasetPtr memory = test::new_dataset("Memory");
        OGRLayer& layer = test::add_layer(*memory, "lines", wkbUnknown, c.features);
        // An empty field name asks for the altitude from the Z of the vertices.
        LayerLines lines(layer, c.z ? "" : "ELEV", "src");
        // This has to come before the two checks below, because the counters are filled while
        // features are read.
        EXPECT_EQ(body_of(lines), c.body);
        EXPECT_EQ(lines.skipped(), c.skipped);
        // Skipped features count as read too: the point case gives 2 here although one line comes
        // out.
        EXPECT_EQ(lines.features_read(), c.features.size());
        // The records route: an altitude record wherever the altitude changes, in a feature too.
        EXPECT_EQ(records_of(lines), c.body);
        // A second reading gives the same again.
        EXPECT_EQ(body_of(lines), c.body);
        // By now the layer has been read three times. The counts must be those of a single
        // reading, so a rewind has to clear them; if they added up, a 1 would have become a 3.
        EXPECT_EQ(lines.skipped(), c.skipped);
    }
}

// Two features test the geometry handling: a half circle that has to be turned into straight
// steps, and a multi-line in which two of three parts hold a coordinate that is not finite.
TEST(LayerLines, ArcsAreFollowedByTheirSegmentsAndBadCoordinatesLeaveTheirPart)
{
    const DatasetPtr memory = test::new_dataset("Memory");
    OGRLayer& layer =
        test::add_layer(*memory, "lines", wkbUnknown, {{"CIRCULARSTRING (0 0,1 1,2 0)", 12}});
    // This feature is built through the OGR classes, so that NaN and infinity go into the geometry
    // as plain double values.
    OGRFeature feature(layer.GetLayerDefn());
    feature.SetField("ELEV", 13.0);
    OGRMultiLineString both;
    OGRLineString bad;
    bad.addPoint(0.0, 0.0);
    bad.addPoint(std::numeric_limits<double>::quiet_NaN(), 1.0);
    OGRLineString good;
    good.addPoint(3.0, 3.0);
    // The infinite y makes this part unusable as well, so of the three parts only the last one is
    // kept.
    good.addPoint(4.0, std::numeric_limits<double>::infinity());
    OGRLineString fine;
    fine.addPoint(5.0, 5.0);
    fine.addPoint(6.0, 6.0);
    // addGeometry stores a copy, as SetGeometry does below, so the objects on the stack keep their
    // own lifetime and are not freed twice.
    both.addGeometry(&bad);
    both.addGeometry(&good);
    both.addGeometry(&fine);
    feature.SetGeometry(&both);
    ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);

    LayerLines lines(layer, "ELEV", "src");
    std::vector<ContourLine> parts;
    ASSERT_TRUE(lines.next_feature(parts));
    ASSERT_EQ(parts.size(), 1U);
    // The source gives only three points for the arc, so more than eight vertices shows that it
    // was really followed and not joined up as two chords.
    EXPECT_GT(parts[0].vertices.size(), 8U); // the arc in short straight steps
    // The ends are compared exactly: the steps in between are computed, but the first and last
    // vertex must be the arc's own end points.
    EXPECT_EQ(parts[0].vertices.front().x, 0.0);
    EXPECT_EQ(parts[0].vertices.back().x, 2.0);
    for (const Vertex& v : parts[0].vertices) {
        // The circle through (0,0), (1,1) and (2,0) has its centre at (1,0) and radius 1, so the
        // distance of each vertex from (1,0) must be 1 within rounding.
        EXPECT_NEAR(std::hypot(v.x - 1.0, v.y), 1.0, 1e-9);
    }
    ASSERT_TRUE(lines.next_feature(parts));
    // The size is 1 again, not 2: next_feature replaces what the vector held from the feature
    // before.
    ASSERT_EQ(parts.size(), 1U);
    EXPECT_EQ(parts[0].vertices.front().x, 5.0);
    // One for the part with NaN and one for the part with infinity. The sound part of the same
    // feature is still delivered.
    EXPECT_EQ(lines.skipped().bad_vertex, 2U);
    EXPECT_FALSE(lines.next_feature(parts));
}

// The features left out have coordinates or altitudes far outside the others, so including any of
// them by mistake would show in the envelope or the altitude range.
TEST(LayerLines, TheHeaderIsTheEnvelopeAndAltitudeRangeOfWhatIsWritten)
{
    const DatasetPtr memory = test::new_dataset("Memory");
    OGRLayer& layer = test::add_layer(*memory, "lines", wkbUnknown,
                                      {{"LINESTRING (2 3,10 5)", 100},
                                       {"POINT (1000 1000)", 5000},                   // left out
                                       {"MULTILINESTRING ((-50 -50),(0 4,1 1))", 20}, // part out
                                       {"LINESTRING (-1e9 0,1 1)", 3e9},              // left out
                                       {"LINESTRING (4 0,5 6)", 60}});
    LayerLines lines(layer, "ELEV", "src");
    Progress quiet(false);
    const LinesSummary summary = measure_lines(lines, quiet);
    // Three lines remain: (2 3,10 5), (0 4,1 1) and (4 0,5 6). The smallest x is 0 from the second
    // and the smallest y is 0 from the third; the largest x is 10 from the first and the largest y
    // is 6 from the third. The single vertex at -50 -50 must not count, although its feature is
    // written in part.
    EXPECT_EQ(summary.envelope, (Extent{0, 0, 10, 6}));
    EXPECT_EQ(summary.min_alt, 20.0);
    EXPECT_EQ(summary.max_alt, 100.0);
    // Five features were read, but the line and vertex counts below cover only what is written:
    // three lines of two vertices each.
    EXPECT_EQ(summary.features, 5U);
    EXPECT_EQ(summary.lines, 3U);
    EXPECT_EQ(summary.vertices, 6U);
    std::string header;
    append_header(summary, header);
    // Three records with code 0: the lower corner, the upper corner, then the lowest and highest
    // altitude.
    EXPECT_EQ(header, "0 0 0\n0 10 6\n0 20 100\n");
    // Only reasons with a count above zero are named, each with its noun in the singular or
    // plural, followed by the number of features read.
    EXPECT_EQ(skipped_text(summary.skipped, summary.features),
              "skipped 1 feature without a line or a polygon, 1 feature with an altitude beyond "
              "32 bits or not finite, 1 line of fewer than two vertices (5 features read)");
}

// Measuring is where an empty result is noticed. The message differs between a layer whose
// features were all skipped, where the reasons are listed, and a layer that has no feature at all.
TEST(LayerLines, NothingToWriteIsAnError)
{
    struct Case {
        const char* name;
        std::vector<TestFeature> features;
        const char* message;
    };
    const std::vector<Case> cases{
        {"points only",
         {{"POINT (1 1)", 1}, {"MULTIPOINT ((1 1),(2 2))", 2}},
         "src: no line to write: skipped 2 features without a line or a polygon (2 features "
         "read)"},
        {"no feature", {}, "src: no line to write: the layer \"lines\" holds no feature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DatasetPtr memory = test::new_dataset("Memory");
        LayerLines lines(test::add_layer(*memory, "lines", wkbUnknown, c.features), "ELEV", "src");
        Progress quiet(false);
        try {
            static_cast<void>(measure_lines(lines, quiet));
            // Reached only if measure_lines returns normally; the failure is recorded and the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Random finite doubles of every magnitude, written and read back by the program's reader.
TEST(ContourText, EveryNumberReadsBackAsTheSameDouble)
{
    // The fixed seed makes the generator give the same sequence in every run, so a failure can be
    // repeated.
    std::mt19937_64 random(20260101);
    // Uses 64 random bits directly as a double, which spreads the values over all exponents and
    // includes very small and negative ones. Patterns that mean infinity or NaN are drawn again,
    // because a vertex with such a coordinate would make its part be left out and upset the record
    // count below.
    const auto any_double = [&] {
        for (;;) {
            const double x = std::bit_cast<double>(random());
            if (std::isfinite(x)) {
                return x;
            }
        }
    };
    const DatasetPtr memory = test::new_dataset("Memory");
    OGRLayer& layer = test::add_layer(*memory, "lines", wkbLineString, {});
    std::vector<std::vector<double>> originals;
    for (int f = 0; f < 200; ++f) {
        OGRFeature feature(layer.GetLayerDefn());
        // The range of 2.1e9 either way stays inside 32 bits, so no feature is skipped for its
        // altitude. Dividing by 1 up to 1e11, in turn, also gives small altitudes with many
        // decimals.
        const double altitude =
            std::uniform_real_distribution<double>(-2.1e9, 2.1e9)(random) / std::pow(10, f % 12);
        feature.SetField("ELEV", altitude);
        OGRLineString line;
        std::vector<double> numbers{altitude};
        for (int v = 0; v < 10; ++v) {
            const double x = any_double();
            // Vertices 0, 3, 6 and 9 get a y rounded to hundredths, as typical map data has. For a
            // very large x the product with 100 overflows to infinity, and the next line then puts
            // 0 in its place.
            const double y = v % 3 == 0 ? std::round(x * 100.0) / 100.0 : any_double();
            line.addPoint(x, std::isfinite(y) ? y : 0.0);
            // The numbers are taken back from the geometry, so the comparison is with what the
            // layer was given. Each list holds 21 values: the altitude, then x and y of the ten
            // vertices.
            numbers.push_back(line.getX(v));
            numbers.push_back(line.getY(v));
        }
        feature.SetGeometry(&line);
        ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);
        originals.push_back(numbers);
    }
    LayerLines lines(layer, "ELEV", "src");
    Progress quiet(false);
    const LinesSummary summary = measure_lines(lines, quiet);
    // The text needs the summary for its header, so the lines are measured first. That reads the
    // layer to its end, and the text then reads the features again from the start.
    ContourText text(lines, summary, quiet.updater());
    std::string bytes;
    std::array<char, 4096> buffer{};
    // A return of 0 marks the end of the text. Only the first n bytes of the buffer belong to this
    // read.
    for (std::size_t n = text.read(buffer.data(), buffer.size()); n != 0;
         n = text.read(buffer.data(), buffer.size())) {
        bytes.append(buffer.data(), n);
    }
    const test::ReadBack back = test::read_back(bytes);
    EXPECT_EQ(back.header.min_x, summary.envelope.min_x);
    EXPECT_EQ(back.header.max_y, summary.envelope.max_y);
    EXPECT_EQ(back.header.max_alt, summary.max_alt);
    // Eleven records per feature: one for the altitude and ten for the vertices. The indexing
    // below relies on this, so the test stops here if the number differs.
    ASSERT_EQ(back.records.size(), originals.size() * 11);
    for (std::size_t f = 0; f < originals.size(); ++f) {
        const Record* r = &back.records[f * 11];
        // The bits are compared, not the values, because == would treat 0 and -0 as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r[0].dval2),
                  std::bit_cast<std::uint64_t>(originals[f][0]));
        for (std::size_t v = 0; v < 10; ++v) {
            // The first vertex starts the line with 1 and the other nine continue it with 0.
            EXPECT_EQ(r[1 + v].val, v == 0 ? 1 : 0);
            // Index 0 is the altitude, so vertex v has its x at 1 + 2v and its y at 2 + 2v; for v
            // = 3 these are 7 and 8.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(r[1 + v].dval1),
                      std::bit_cast<std::uint64_t>(originals[f][1 + 2 * v]));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(r[1 + v].dval2),
                      std::bit_cast<std::uint64_t>(originals[f][2 + 2 * v]));
        }
    }
}

// One reader serves three texts in turn, so each new text must begin again at the first feature
// and write the header once.
TEST(ContourText, TheStreamIsTheHeaderAndEveryFeatureWhateverTheReadSize)
{
    const DatasetPtr memory = test::new_dataset("Memory");
    OGRLayer& layer = test::add_layer(
        *memory, "lines", wkbUnknown,
        {{"LINESTRING (0 0,10 0,10 5)", 100}, {"POINT (3 3)", 1}, {"LINESTRING (1 2,3 4)", 95.5}});
    LayerLines lines(layer, "ELEV", "src");
    Progress quiet(false);
    const LinesSummary summary = measure_lines(lines, quiet);
    // The point contributes nothing: its altitude of 1 does not lower the 95.5 in the header, and
    // no record is written for it.
    const std::string expected =
        "0 0 0\n0 10 5\n0 95.5 100\n7 0 100\n1 0 0\n0 10 0\n0 10 5\n7 0 95.5\n1 1 2\n0 3 4\n";
    // Steps of 1 and 3 bytes are shorter than any record here, so records are cut and must be
    // continued in the next read. The whole text is 73 bytes, so even a step of 64 needs more than
    // one read.
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        SCOPED_TRACE(step);
        ContourText text(lines, summary, quiet.updater());
        std::string bytes;
        std::vector<char> buffer(step);
        for (std::size_t n = text.read(buffer.data(), step); n != 0;
             n = text.read(buffer.data(), step)) {
            EXPECT_LE(n, step);
            bytes.append(buffer.data(), n);
        }
        EXPECT_EQ(bytes, expected);
        // Reading past the end stays harmless: it returns 0 again.
        EXPECT_EQ(text.read(buffer.data(), step), 0U);
    }
}

TEST(LineSource, LayersFieldsAndFiltersAreCheckedWithClearErrors)
{
    const scratch::ScratchFolder folder;
    const std::string two = (folder.path() / "two.gpkg").string();
    {
        // The inner block closes the dataset before the file is opened again by path below, so
        // that what was written is complete on disk.
        const DatasetPtr dataset = test::new_dataset("GPKG", two);
        test::add_layer(*dataset, "contours", wkbLineString,
                        {{"LINESTRING (0 0,1 1)", 100}, {"LINESTRING (0 1,1 2)", 150}});
        test::add_layer(*dataset, "spots", wkbPoint, {{"POINT (0 0)", 1}});
    }
    const std::string missing = (folder.path() / "missing.gpkg").string();
    const std::string text = (folder.path() / "notes.txt").string();
    scratch::write_bytes(text, "not a vector source\n");

    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> layer;
        std::optional<std::string> where;
        std::string field; // "" for Z
        std::string message_start;
    };
    // Where GDAL supplies the reason, the expected text ends at the colon, so the test does not
    // depend on GDAL's wording. The other messages tell the user what to choose from, with the
    // layers or fields that exist.
    const std::vector<Case> cases{
        {"a missing file", missing, std::nullopt, std::nullopt, "ELEV",
         missing + ": cannot open as a vector source: "},
        {"not a vector source", text, std::nullopt, std::nullopt, "ELEV",
         text + ": cannot open as a vector source: "},
        {"a choice of layers", two, std::nullopt, std::nullopt, "ELEV",
         two + ": holds 2 layers (contours, spots); name one or more with -l"},
        {"an unknown layer", two, "roads", std::nullopt, "ELEV",
         two + ": no layer \"roads\" (layers: contours, spots)"},
        {"an unknown field", two, "contours", std::nullopt, "ALT",
         two + ": layer \"contours\" has no field \"ALT\" (fields: ELEV, NAME)"},
        {"a field of text", two, "contours", std::nullopt, "NAME",
         two + ": layer \"contours\": field \"NAME\" holds String, not numbers"},
        {"Z asked of a flat layer", two, "contours", std::nullopt, "",
         two + ": layer \"contours\" has no Z (Line String); name the altitude field with -a"},
        {"a filter GDAL refuses", two, "contours", "ELEV >>> 3", "ELEV", "-where \"ELEV >>> 3\": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LayerChoice choice;
            if (c.layer) {
                choice.layers = {*c.layer};
            }
            choice.where = c.where;
            // The error may come from opening the source or from building the reader on its
            // layers, so both stand inside the try block.
            const LineSource source = open_line_source(c.path, choice);
            LayerLines lines(source.layers, c.field, c.path);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
            // GDAL's reason may be part of the message, yet the message must stay on a single
            // line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }

    // A filter selects features; a source of one layer needs no name.
    const LineSource filtered = open_line_source(two, choice_of({"contours"}, "ELEV > 120"));
    // ELEV > 120 leaves out the feature at 100 and keeps the one at 150.
    LayerLines lines(filtered.layers, "ELEV", two);
    EXPECT_EQ(body_of(lines), "7 0 150\n1 0 1\n0 1 2\n");
    const std::string one = (folder.path() / "one.gpkg").string();
    test::write_gpkg(one, {{"LINESTRING (0 0,1 1)", 100}});
    // The returned source is a temporary that lives until the end of the full expression, so its
    // layer can still be asked for its name here.
    EXPECT_STREQ(open_line_source(one, {}).layers.at(0)->GetName(), "contours");
}

// Each case opens the source with one kind of choice and compares the records it yields. The
// errors that come from the choice itself follow after the table.
TEST(LineSource, SeveralLayersAStatementAndOpenOptionsAsGdalsToolsTakeThem)
{
    const scratch::ScratchFolder folder;
    const std::string path = (folder.path() / "three.gpkg").string();
    const auto nzmg = srs_from_epsg(27200, "test");
    const auto nztm = srs_from_epsg(2193, "test");
    {
        const DatasetPtr dataset = test::new_dataset("GPKG", path);
        test::add_layer(*dataset, "low", wkbLineString, {{"LINESTRING (0 0,1 1)", 100}}, &nzmg);
        test::add_layer(*dataset, "high", wkbLineString,
                        {{"LINESTRING (2 2,3 3)", 200}, {"LINESTRING (4 4,5 5)", 300}}, &nzmg);
        test::add_layer(*dataset, "other", wkbLineString, {{"LINESTRING (0 0,1 1)", 1}}, &nztm);
        // ELEV the third field, where it is the first of the others.
        OGRSpatialReference srs = nzmg;
        // Made by hand because its fields differ from those of the other layers. A field position
        // carried over from another layer would read CODE and give 7, and taking the text field
        // would give 600; only a lookup by name in this layer gives 400.
        OGRLayer* shifted = dataset->CreateLayer("shifted", &srs, wkbLineString, nullptr);
        ASSERT_NE(shifted, nullptr);
        for (const auto& [name, type] :
             {std::pair{"CODE", OFTInteger}, std::pair{"LABEL", OFTString},
              std::pair{"ELEV", OFTReal}}) {
            OGRFieldDefn field(name, type);
            ASSERT_EQ(shifted->CreateField(&field), OGRERR_NONE);
        }
        OGRFeature feature(shifted->GetLayerDefn());
        feature.SetField("CODE", 7);
        feature.SetField("LABEL", "600");
        feature.SetField("ELEV", 400.0);
        OGRLineString line;
        line.addPoint(6.0, 6.0);
        line.addPoint(7.0, 7.0);
        feature.SetGeometry(&line);
        ASSERT_EQ(shifted->CreateFeature(&feature), OGRERR_NONE);
    }
    // The statement is split over two lines, so the case that reads it also covers a line break
    // inside the SQL.
    scratch::write_bytes((folder.path() / "query.sql").string(),
                         "SELECT * FROM high\nWHERE ELEV > 250\n");
    const std::string path_csv = (folder.path() / "lines.csv").string();
    // Without AUTODETECT_TYPE, GDAL reads every column of a CSV as text.
    scratch::write_bytes(path_csv, "WKT,ELEV\n\"LINESTRING (0 0,1 1)\",50\n");
    struct Case {
        const char* name;
        std::string source;
        LayerChoice choice;
        std::string body; // the records after the header
    };
    // The first case names "high" before "low", the reverse of their order in the file, to show
    // that the order of the choice decides. In the filter case the same condition is applied to
    // each layer: 100 and 200 pass, 300 does not.
    const std::vector<Case> cases{
        {"layers in the order given", path, choice_of({"high", "low"}),
         "7 0 200\n1 2 2\n0 3 3\n"
         "7 0 300\n1 4 4\n0 5 5\n"
         "7 0 100\n1 0 0\n0 1 1\n"},
        {"layers whose fields differ: each its own ELEV", path, choice_of({"low", "shifted"}),
         "7 0 100\n1 0 0\n0 1 1\n7 0 400\n1 6 6\n0 7 7\n"},
        {"a filter on each layer", path, choice_of({"low", "high"}, "ELEV < 250"),
         "7 0 100\n1 0 0\n0 1 1\n7 0 200\n1 2 2\n0 3 3\n"},
        {"a statement", path, choice_of({}, {}, "SELECT * FROM high WHERE ELEV > 250"),
         "7 0 300\n1 4 4\n0 5 5\n"},
        {"a statement from a file", path,
         choice_of({}, {}, "@" + (folder.path() / "query.sql").string()),
         "7 0 300\n1 4 4\n0 5 5\n"},
        {"a statement in a dialect", path, choice_of({}, {}, "SELECT * FROM low", "OGRSQL"),
         "7 0 100\n1 0 0\n0 1 1\n"},
        {"open options", path_csv, choice_of({}, {}, {}, {}, {"AUTODETECT_TYPE=YES"}),
         "7 0 50\n1 0 0\n0 1 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineSource source = open_line_source(c.source, c.choice);
        LayerLines lines(source.layers, "ELEV", c.source);
        EXPECT_EQ(body_of(lines), c.body);
        // The layers used from the GeoPackage in these cases all share one coordinate system,
        // which must also survive a filter or a statement. The CSV gives none, so it is left out
        // of this check.
        if (c.source == path) {
            EXPECT_TRUE(source_srs(source, c.source)->IsSame(&nzmg));
        }
    }
    // The same CSV without the open option: its ELEV column is then text, and the reader must
    // refuse it instead of converting the value.
    EXPECT_EQ(test::error_of([&] {
                  const LineSource source = open_line_source(path_csv, {});
                  LayerLines lines(source.layers, "ELEV", "src");
              }),
              "src: layer \"lines\": field \"ELEV\" holds String, not numbers");
    // The two layers were created with different coordinate systems, so no single one can be given
    // for the source.
    EXPECT_EQ(test::error_of([&] {
                  const LineSource source = open_line_source(path, choice_of({"low", "other"}));
                  static_cast<void>(source_srs(source, path));
              }),
              path + ": the layers \"low\" and \"other\" are not in the same coordinate system");
    // Only the start is compared, since the reason after the colon is GDAL's.
    EXPECT_TRUE(test::error_of([&] {
                    static_cast<void>(
                        open_line_source(path, choice_of({}, {}, "SELECT * FROM nowhere")));
                }).starts_with("-sql \"SELECT * FROM nowhere\": "));
}

TEST(LayerLines, TheAltitudeFieldMustHoldNumbers)
{
    struct Case {
        OGRFieldType type;
        bool accepted;
    };
    const std::vector<Case> cases{
        {OFTInteger, true},      {OFTInteger64, true}, {OFTReal, true},
        {OFTString, false},      {OFTDate, false},     {OFTDateTime, false},
        {OFTIntegerList, false}, {OFTRealList, false}, {OFTBinary, false},
    };
    for (const Case& c : cases) {
        const std::string type_name = OGRFieldDefn::GetFieldTypeName(c.type);
        SCOPED_TRACE(type_name);
        const DatasetPtr memory = test::new_dataset("Memory");
        OGRLayer* layer = memory->CreateLayer("lines", nullptr, wkbLineString, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn field("ALT", c.type);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        OGRFeature feature(layer->GetLayerDefn());
        // The cast picks the 64-bit overload of SetField. Fields of a refused type stay unset, as
        // the reader is turned down because of the type alone.
        if (c.type == OFTInteger64) {
            feature.SetField("ALT", static_cast<GIntBig>(1234));
        } else if (c.accepted) {
            feature.SetField("ALT", 1234);
        }
        OGRGeometry* geometry = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt("LINESTRING (0 0,1 1)", nullptr, &geometry),
                  OGRERR_NONE);
        // The feature takes ownership of the geometry that createFromWkt allocated, so it must not
        // be destroyed here.
        feature.SetGeometryDirectly(geometry);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        // For a refused type the constructor throws and the inner check is never reached. For an
        // accepted one the altitude must read as 1234 whichever number type held it, and error_of
        // returns "no error".
        const std::string message = test::error_of([&] {
            LayerLines lines(*layer, "ALT", "src");
            EXPECT_EQ(body_of(lines), "7 0 1234\n1 0 0\n0 1 1\n");
        });
        EXPECT_EQ(message, c.accepted ? "no error"
                                      : "src: layer \"lines\": field \"ALT\" holds " + type_name +
                                            ", not numbers");
    }
}

} // namespace
} // namespace isoline::gis
