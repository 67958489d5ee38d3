// Tests of isoline_export: reading the three files of a run, their cross-checks, the VRT, the
// palette PNG, the world file and the copies as GDAL reads them, and whole exports in a scratch
// folder, good and bad.
#include "common/errors.h"
#include "export.h"
#include "gdal_raster.h"
#include "level_raster.h"
#include "output.h"
#include "png_decode.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace isoline {
namespace {

namespace fs = std::filesystem;
using gis::make_palette;
using gis::Palette;
using gis::Rgba;

// Registered while the program's static objects are built, so it is in place before any test runs.
// GoogleTest owns the object and deletes it; the pointer kept here only gives the registration a
// variable to initialise.
[[maybe_unused]] auto* const gdal_environment =
    ::testing::AddGlobalTestEnvironment(new test::GdalEnvironment);

// Every `from` in text replaced by `to`.
std::string all_replaced(std::string_view text, std::string_view from, std::string_view to)
{
    // Works on a copy, one match at a time from left to right. `from` must not be empty: an empty
    // text is found at every position, so the loop would not end.
    std::string out(text);
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at)) {
        out.replace(at, from.size(), to);
        // Steps over the text just put in. When "\n" becomes "\r\n", searching again from the same
        // place would find the new "\n" and go on inserting for ever.
        at += to.size();
    }
    return out;
}

// The first `from` in text replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out(text);
    const std::size_t at = out.find(from);
    // An edit that no longer matches the text is reported here as a failure of its own. Without it
    // a bad-input case would quietly run on the unchanged, good text.
    EXPECT_NE(at, std::string::npos) << from;
    // The guard is needed because replace() throws std::out_of_range when it is given npos, and
    // the check above records a failure without stopping.
    return at == std::string::npos ? out : out.replace(at, from.size(), to);
}

// A descriptor as the conversion writes it (its text, each line feed written as CR LF): 14
// lines, no final line end.
const std::string example_descriptor =
    all_replaced(descriptor_text({10, 10, 100, 850, 25.0, "C:\\images\\alps\\peak.cvl", 100.0,
                                  200.0, 350.0, 450.0}),
                 "\n", "\r\n");

// Turns the outcome of a call into a text that one EXPECT_EQ can compare. The prefix "run error: "
// keeps the two error types apart, so a test also pins which of them was thrown. An exception of
// another type passes through, and GoogleTest reports it as a failure.
template <typename F> std::string error_of(F&& call)
{
    try {
        call();
    } catch (const InputError& e) {
        return e.what();
    } catch (const RunError& e) {
        return std::string("run error: ") + e.what();
    }
    return "no error";
}

// Each variant must parse to the same values, so one list of expectations serves the whole table.
// A second text then covers a negative altitude, a negative coordinate and a pixel size below 1.
TEST(ExportDescriptor, ReadsTheConversionsLayoutAndItsVariants)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The fixed text has no final line end, so the third case adds one: the empty piece after it
    // must not count as a fifteenth line. In the fourth case the credit line stays, but empty.
    const std::vector<Case> cases{
        {"as written", example_descriptor},
        {"LF line ends", all_replaced(example_descriptor, "\r\n", "\n")},
        {"a final line end", example_descriptor + "\r\n"},
        {"an empty credit line", replaced(example_descriptor, std::string(credit_text), "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Descriptor d = parse_descriptor(c.bytes, "d_trdxf.txt");
        EXPECT_EQ(d.nb_lig, 10);
        EXPECT_EQ(d.nb_col, 10);
        EXPECT_EQ(d.val_minimo, 100);
        EXPECT_EQ(d.val_maximo, 850);
        EXPECT_EQ(d.size_pix, 25.0);
        EXPECT_EQ(d.source_path, "C:\\images\\alps\\peak.cvl");
        EXPECT_EQ(d.min_x, 100.0);
        EXPECT_EQ(d.min_y, 200.0);
        EXPECT_EQ(d.max_x, 350.0);
        EXPECT_EQ(d.max_y, 450.0);
    }
    // The altitude is matched together with its line ends: plain "100" would also be found in
    // "100.000000". The three edits turn the lowest altitude into -12, X min into -150.25 and the
    // pixel size into 0.5.
    const std::string negative =
        replaced(replaced(replaced(example_descriptor, "\r\n100\r\n", "\r\n-12\r\n"),
                          "X min : 100.000000", "X min : -150.250000"),
                 "25.000000", "0.500000");
    const Descriptor d = parse_descriptor(negative, "d_trdxf.txt");
    // The two fractions have exact binary forms, so these values can be compared for equality
    // without a tolerance.
    EXPECT_EQ(d.val_minimo, -12);
    EXPECT_EQ(d.min_x, -150.25);
    EXPECT_EQ(d.size_pix, 0.5);
}

// Pins the whole message for each fault, with its line number counted from 1. Changing the
// wording, the quoting or the order of the checks in the parser shows up here.
TEST(ExportDescriptor, RejectsAnotherFormatWithTheLineAtFault)
{
    const std::string_view d = example_descriptor;
    struct Case {
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases{
        {" 1 100 \r\n 2 150 \r\n", "d_trdxf.txt:1: expected the number of rows, found \"1 100\""},
        {replaced(d, "10\r\n10\r\n", "0\r\n10\r\n"),
         "d_trdxf.txt:1: the number of rows must be at least 1, found 0"},
        {replaced(d, "10\r\n10\r\n", "10\r\n-3\r\n"),
         "d_trdxf.txt:2: the number of columns must be at least 1, found -3"},
        {replaced(d, "\r\n1\r\n", "\r\n2\r\n"), "d_trdxf.txt:3: expected 1, found \"2\""},
        {replaced(d, "850", "8.5e2"), "d_trdxf.txt:5: expected the highest altitude, found "
                                      "\"8.5e2\""},
        {replaced(d, "25.000000", "25,0"), "d_trdxf.txt:6: expected the pixel size, found "
                                           "\"25,0\""},
        {replaced(d, "25.000000", "-25.000000"),
         "d_trdxf.txt:6: the pixel size must be above 0, found \"-25.000000\""},
        {replaced(d, "\r\n\r\n input", "\r\nx\r\n input"),
         "d_trdxf.txt:7: expected an empty line, found \"x\""},
        {replaced(d, " input data : ", " source : "),
         "d_trdxf.txt:8: expected \" input data : <path> \", found \" source : "
         "C:\\images\\alps\\peak.cvl \""},
        {replaced(d, "UTM", "LL"), "d_trdxf.txt:10: expected \" Coordinates UTM :\", found \" "
                                   "Coordinates LL :\""},
        {replaced(d, "X min", "X max"),
         "d_trdxf.txt:11: expected \"X min : <x> Y min : <y>\", found \"\\x09X max : 100.000000 "
         "Y min : 200.000000 \""},
        {replaced(d, "Y max : 450.000000", "Y max : 4 50"),
         "d_trdxf.txt:12: expected \"X max : <x> Y max : <y>\", found \"\\x09X max : 350.000000 "
         "Y max : 4 50 \""},
        {replaced(d, "Y max : 450.000000", "Y max : 450x"),
         "d_trdxf.txt:12: expected a coordinate, found \"450x\""},
        {std::string(d.substr(0, d.find("\r\n\tX max"))),
         "d_trdxf.txt: ends after line 11, a descriptor has 14 lines"},
        {std::string(d) + "\r\nmore", "d_trdxf.txt:15: a descriptor ends after line 14, found "
                                      "\"more\""},
        {"", "d_trdxf.txt: ends after line 0, a descriptor has 14 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The result is cast to void because only the exception matters here; a parse that
        // succeeds gives "no error" and fails the comparison.
        EXPECT_EQ(error_of([&] { static_cast<void>(parse_descriptor(c.bytes, "d_trdxf.txt")); }),
                  c.message);
    }
}

// The level numbers must count up from 1 without a gap, while altitudes may be negative. The upper
// limit is tested from both sides, with 254 levels and with 255.
TEST(ExportSliceTable, ReadsLevelsAndRejectsOtherText)
{
    const auto levels = parse_slice_table(" 1 -10 \r\n 2 40 \r\n 3 90 \r\n", "t_tab.txt");
    ASSERT_EQ(levels.size(), 3U);
    EXPECT_EQ(levels[0].altitude, -10);
    EXPECT_EQ(levels[2].number, 3);
    EXPECT_EQ(levels[2].altitude, 90);
    EXPECT_TRUE(parse_slice_table("", "t_tab.txt").empty()); // a run with no level at all

    // A table one level too long: levels 1 to 255 at altitudes 5 to 1275. Class bytes end at 255,
    // which stands for no data in the raster, so 254 is the highest level that can have a byte of
    // its own.
    std::string too_many;
    for (int k = 1; k <= 255; ++k) {
        too_many += " " + std::to_string(k) + " " + std::to_string(k * 5) + " \r\n";
    }
    // Cuts off the last line to leave the longest table allowed. The search must start at the end:
    // level 51 lies at 51 * 5 = 255, so a search from the front would stop at that altitude.
    EXPECT_EQ(parse_slice_table(too_many.substr(0, too_many.rfind(" 255 ")), "t").size(), 254U);
    struct Case {
        std::string bytes;
        const char* message;
    };
    // A skipped number, a start at 0, an empty line in the middle, a third number, a decimal
    // altitude and one level too many. The empty line is an error in its own right and is not
    // skipped.
    const std::vector<Case> cases{
        {" 1 100 \r\n 3 150 \r\n", "t_tab.txt:2: expected level 2, found 3"},
        {" 0 100 \r\n", "t_tab.txt:1: expected level 1, found 0"},
        {" 1 100 \r\n\r\n 2 150 \r\n", "t_tab.txt:2: expected \" <level> <altitude> \", found "
                                       "\"\""},
        {" 1 100 7 \r\n", "t_tab.txt:1: expected \" <level> <altitude> \", found \" 1 100 7 \""},
        {" 1 100.5 \r\n", "t_tab.txt:1: expected \" <level> <altitude> \", found \" 1 100.5 \""},
        {too_many, "t_tab.txt:255: more than 254 levels"},
    };
    for (const Case& c : cases) {
        // Only the start of the text goes into the trace, as the last case is 255 lines long.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        EXPECT_EQ(error_of([&] { static_cast<void>(parse_slice_table(c.bytes, "t_tab.txt")); }),
                  c.message);
    }
}

// check_raster returns the number of cells that carry a class, and its errors give row and column
// counted from 0. It is tested first on strings, then on a source that counts what is taken from
// it.
TEST(ExportChecks, RasterMustHoldRowsTimesColumnsOfListedClasses)
{
    Descriptor d;
    d.nb_lig = 3;
    d.nb_col = 4;
    d.val_minimo = 100;
    // Bytes 10 and 13 are classes like any other: no line-end translation may touch them.
    const std::string good("\xff\x01\xff\x0a"
                           "\x0d\x0d\xff\xff"
                           "\xff\xff\xff\x0e",
                           12);
    // The bytes other than 0xff are 1, 10, 13, 13 and 14, which makes 5 classified cells. The
    // highest of them is 14, so 14 levels are just enough.
    EXPECT_EQ(check_raster(good, d, 14, "r.raw"), 5U);
    // A raster of background alone fits a table without levels, so an empty result is no error.
    EXPECT_EQ(check_raster(std::string(12, '\xff'), d, 0, "r.raw"), 0U);

    struct Case {
        std::string raster;
        std::size_t levels;
        const char* message;
    };
    // The position follows from the byte's index: class 14 is byte 11, and 11 = 2 * 4 + 3 gives
    // row 2, column 3. A raster too long gets the same message for one extra byte as for a
    // million, because its true length is not counted. The text with class 0 is built with an
    // explicit length, since a plain literal would end at its zero byte.
    const std::vector<Case> cases{
        {good.substr(1), 14, "r.raw: 11 bytes, expected 3 rows x 4 columns = 12"},
        {good + "\xff", 14, "r.raw: more than 12 bytes, expected 3 rows x 4 columns = 12"},
        {good + std::string(1 << 20, '\xff'), 14,
         "r.raw: more than 12 bytes, expected 3 rows x 4 columns = 12"},
        {good, 13, "r.raw: row 2, column 3: class 14 is not in the slice table (13 levels)"},
        {replaced(good, "\x0d\x0d", std::string("\x0d\x00", 2)), 14,
         "r.raw: row 1, column 1: class 0 is not in the slice table (14 levels)"},
        {std::string(11, '\xff') + "\xfe", 14,
         "r.raw: row 2, column 3: class 254 is not in the slice table (14 levels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of([&] { check_raster(c.raster, d, c.levels, "r.raw"); }), c.message);
    }
    // A source without end, like a device, is read no further than one byte past the raster.
    class Endless final : public ByteSource {
    public:
        // Fills the whole buffer on each call and never reports an end, so a check that read until
        // the end would not return. The bytes are 0xff, background, so no class can be at fault
        // before the length is.
        std::size_t read(char* buffer, std::size_t size) override
        {
            std::memset(buffer, 0xff, size);
            taken += size;
            return size;
        }
        std::size_t taken = 0;
    };
    Endless endless;
    EXPECT_EQ(error_of([&] { check_raster(endless, d, 14, "r.raw"); }),
              "r.raw: more than 12 bytes, expected 3 rows x 4 columns = 12");
    // 3 rows of 4 columns are 12 bytes, and the thirteenth proves that the source is too long. A
    // larger count would mean that more was asked for than that proof needs.
    EXPECT_EQ(endless.taken, 13U);
    // The lowest altitude of the descriptor, set to 100 above, must be that of level 1. This
    // catches a table and a descriptor that come from different runs.
    EXPECT_EQ(error_of([&] {
                  check_levels(d, {{1, 95}, {2, 100}}, "t_tab.txt", "d.txt");
              }),
              "t_tab.txt:1: level 1 is at 95, but d.txt gives the lowest level 100");
    EXPECT_EQ(error_of([&] { check_levels(d, {{1, 100}}, "t_tab.txt", "d.txt"); }), "no error");
}

TEST(ExportPlacement, GeotransformFollowsTheRasterAsDrawn)
{
    // 0..110 at 25 map units rounds to 4 rows and 4 columns: the raster covers 0..100, so its
    // north edge is 100, not the header's 110.
    Descriptor d;
    d.nb_lig = 4;
    d.nb_col = 4;
    d.size_pix = 25.0;
    d.min_x = -150.25;
    d.min_y = 0.0;
    d.max_x = -40.25;
    d.max_y = 110.0;
    // In GDAL's order: west edge, pixel width, rotation, north edge, rotation, pixel height. The
    // north edge is min_y plus the rows drawn, 0 + 4 * 25 = 100, and the height is negative
    // because rows run southwards. The values are exact in binary, so equality holds.
    const std::array<double, 6> expected{-150.25, 25.0, 0.0, 100.0, 0.0, -25.0};
    EXPECT_EQ(geotransform(d), expected);
}

TEST(ExportPalette, LevelsRunFromDarkToLightAndTheRestIsTransparentWhite)
{
    // The usual weights for red, green and blue, which add up to 1, so the result lies between 0
    // and 255 like the channels themselves.
    const auto lightness = [](const Rgba& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
    // The smallest table, the smallest with two ends to compare, the 14 levels of the fixture run,
    // and the most a slice table may hold.
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{2}, std::size_t{14}, std::size_t{254}}) {
        SCOPED_TRACE(count);
        const Palette palette = make_palette(count);
        for (std::size_t k = 0; k < palette.size(); ++k) {
            // Entries 1 to count are levels. Entry 0, the entries above count and the background
            // 255 must all be the same transparent white; at 254 levels only 0 and 255 remain.
            const bool level = k >= 1 && k <= count;
            EXPECT_EQ(palette[k].a, level ? 255 : 0) << k;
            if (!level) {
                EXPECT_EQ(palette[k], (Rgba{255, 255, 255, 0})) << k;
            } else if (k > 1) {
                // Never darker than the level below, but for the rounding of the channels.
                EXPECT_GE(lightness(palette[k]) + 0.5, lightness(palette[k - 1])) << k;
            }
        }
        // A single level would be compared with itself, so the span is asked of two levels or
        // more. 150 is well over half of the whole range.
        if (count > 1) {
            EXPECT_LT(lightness(palette[1]) + 150.0, lightness(palette[count]));
        }
        // Distinct colours are asked for small tables only. The set drops duplicates, so its size
        // equals count just when no two levels share a colour.
        if (count <= 14) {
            const std::set<std::tuple<int, int, int>> colours = [&] {
                std::set<std::tuple<int, int, int>> s;
                for (std::size_t k = 1; k <= count; ++k) {
                    s.emplace(palette[k].r, palette[k].g, palette[k].b);
                }
                return s;
            }();
            EXPECT_EQ(colours.size(), count);
        }
    }
}

// Covers both families of option names, options before and after the descriptor, and the refusals
// with their messages.
TEST(ExportArguments, AcceptsTheDocumentedFormsOnly)
{
    const auto good = parse_arguments({"--crs", "epsg:27200", "--no-png", "a/r_trdxf.txt"});
    EXPECT_EQ(good.descriptor, "a/r_trdxf.txt");
    // The code was given as "epsg:27200": the prefix is accepted in lower case and stored in
    // capitals.
    EXPECT_EQ(good.epsg, "EPSG:27200");
    EXPECT_FALSE(good.png);
    EXPECT_TRUE(good.vrt);
    const auto wkt = parse_arguments({"r_trdxf.txt", "--crs-wkt", "crs.wkt", "--no-vrt"});
    EXPECT_EQ(wkt.wkt_file, "crs.wkt");
    EXPECT_FALSE(wkt.vrt);
    EXPECT_TRUE(parse_arguments({"--help"}).help);
    EXPECT_TRUE(parse_arguments({"--version"}).version);
    const auto copy = parse_arguments(
        {"--format", "GTiff", "--co", "COMPRESS=LZW", "r_trdxf.txt", "--co", "TILED=NO"});
    EXPECT_EQ(copy.format, "GTiff");
    // Creation options add up over repeated uses and keep their order, unlike the format, which
    // may be given once.
    EXPECT_EQ(copy.creation, (std::vector<std::string>{"COMPRESS=LZW", "TILED=NO"}));

    // GDAL's spellings, as the other companions take them, and the older ones beside them.
    const auto gdal = parse_arguments({"-a_srs", "+proj=utm +zone=33", "-of", "GPKG", "-co",
                                       "TILE_FORMAT=PNG", "-q", "r_trdxf.txt"});
    EXPECT_EQ(gdal.srs, "+proj=utm +zone=33");
    EXPECT_EQ(gdal.format, "GPKG");
    EXPECT_EQ(gdal.creation, (std::vector<std::string>{"TILE_FORMAT=PNG"}));
    EXPECT_TRUE(gdal.quiet);
    EXPECT_TRUE(parse_arguments({"-h"}).help);

    struct Case {
        std::vector<std::string_view> arguments;
        std::string message;
    };
    // Spellings of one option count together: -a_srs with --crs, or -of with --format, is refused
    // like the same name twice. A missing value is reported under the name the user typed, while
    // the other messages keep one fixed spelling, so --co without a format is answered with "-co
    // is for the copy that -of asks for".
    const std::vector<Case> cases{
        {{}, "no descriptor given"},
        {{"r_trdxf.txt", "--crs"}, "--crs needs a value"},
        {{"--crs", "27200", "r_trdxf.txt"}, "--crs expects EPSG:<code>, found \"27200\""},
        {{"--crs", "EPSG:", "r_trdxf.txt"}, "--crs expects EPSG:<code>, found \"EPSG:\""},
        {{"--crs", "EPSG:1", "--crs-wkt", "f", "r_trdxf.txt"}, "give one coordinate system only"},
        {{"-a_srs", "EPSG:1", "--crs", "EPSG:2", "r_trdxf.txt"}, "give one coordinate system only"},
        {{"--png", "r_trdxf.txt"}, "unknown option \"--png\""},
        {{"a_trdxf.txt", "b_trdxf.txt"}, "one descriptor only"},
        {{"r_trdxf.txt", "--format"}, "--format needs a value"},
        {{"r_trdxf.txt", "-a_srs"}, "-a_srs needs a value"},
        {{"--format", "GTiff", "--format", "PNG", "r_trdxf.txt"}, "give one --format only"},
        {{"-of", "GTiff", "--format", "PNG", "r_trdxf.txt"}, "give one --format only"},
        {{"--co", "TILED=NO", "r_trdxf.txt"}, "-co is for the copy that -of asks for"},
        {{"-co", "TILED=NO", "r_trdxf.txt"}, "-co is for the copy that -of asks for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of([&] { static_cast<void>(parse_arguments(c.arguments)); }), c.message);
    }
}

// A scratch folder holding a copy of the hand-made run in fixtures/ (5 rows x 7 columns of
// 2.5 map units, 14 levels from 90, classes 10 and 13 among its bytes).
class ExportRun : public ::testing::Test {
protected:
    // Gives each test its own copies of the three inputs, so a test may damage, replace or remove
    // them without touching the fixtures or another test.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name makes a folder easy to recognise, and the random number keeps apart test
        // programs that run at the same time.
        dir_ = fs::temp_directory_path() / ("isoline_export_" + std::string(info->name()) + "_" +
                                            std::to_string(std::random_device{}()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"tiny_trdxf.txt", "tiny_trdxf_tab.txt", "tiny_trdxf.raw"}) {
            fs::copy_file(fs::path(EXPORT_FIXTURES) / name, dir_ / name);
        }
    }
    void TearDown() override
    {
        // Must come before the removal: one test takes away the right to write into the folder,
        // and without that right its files cannot be deleted. TearDown also runs after a failed or
        // skipped test.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // Binary mode and a buffer of the file's exact size bring back bytes 10 and 13 unchanged. A
    // missing file makes file_size throw, so the test fails instead of comparing with an empty
    // text.
    std::string read(const char* name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::string bytes(static_cast<std::size_t>(fs::file_size(dir_ / name)), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    void write(const char* name, std::string_view bytes) const
    {
        // The stream is a temporary: it replaces the file's old content and is closed at the end
        // of this statement, so the next line can already read the file.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    // The names directly in the folder, subfolders included but not entered. A set, because the
    // order of a directory iteration is not specified. Comparing the whole set also reveals
    // temporary files that were left behind.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // Only the descriptor is set, so the defaults apply: a VRT and a picture, with no coordinate
    // system named.
    ExportOptions options() const
    {
        ExportOptions o;
        o.descriptor = path("tiny_trdxf.txt");
        return o;
    }

    fs::path dir_;
    const std::set<std::string> inputs_{"tiny_trdxf.txt", "tiny_trdxf_tab.txt", "tiny_trdxf.raw"};
};

// What GDAL must read from every described output of the tiny run: its size, placement,
// no-data, colours, level names, coordinate system and the raw file's bytes. A colour table
// without alpha (GeoTIFF's) is opaque, but for the no-data entry, which GDAL shows transparent.
void expect_described(const test::RasterView& view, const std::string& raster,
                      const std::optional<OGRSpatialReference>& srs, bool alpha = true)
{
    EXPECT_EQ(view.columns, 7);
    EXPECT_EQ(view.rows, 5);
    EXPECT_EQ(view.bands, 1);
    EXPECT_TRUE(view.has_geotransform);
    // The north edge is 1000 + 5 rows * 2.5 = 1012.5.
    EXPECT_EQ(view.geotransform, (std::array<double, 6>{-150.25, 2.5, 0.0, 1012.5, 0.0, -2.5}));
    EXPECT_EQ(view.no_data, 255.0);
    std::vector<Rgba> colours = test::palette_entries(make_palette(14));
    // The loop runs only for a format without alpha: the expected entries, the unused ones
    // included, become opaque, and entry 255 alone stays transparent.
    for (std::size_t k = 0; k < colours.size() && !alpha; ++k) {
        colours[k].a = k == 255 ? 0 : 255;
    }
    EXPECT_EQ(view.colours, colours);
    EXPECT_EQ(view.categories, test::level_names({90, 95, 100, 105, 110, 115, 120, 125, 130, 135,
                                                  140, 145, 150, 155}));
    EXPECT_EQ(view.description, "altitude level");
    EXPECT_EQ(view.srs.has_value(), srs.has_value());
    // The line above reports a mismatch but does not stop, so both must be checked before they are
    // dereferenced. IsSame compares the systems themselves, since their WKT texts may differ after
    // a trip through a file.
    if (view.srs && srs) {
        EXPECT_TRUE(view.srs->IsSame(&*srs));
    }
    EXPECT_EQ(view.bytes, raster);
}

// Follows one folder through a series of exports. The order matters: each step relies on the files
// left by the one before, and `expected` is kept in step with them.
TEST_F(ExportRun, WritesTheVrtPngAndWorldFileAndSummarises)
{
    ExportOptions o = options();
    o.epsg = "EPSG:27200";
    // The summary's extent is worked out from the raster: -150.25 + 7 * 2.5 = -132.75 and 1000 + 5
    // * 2.5 = 1012.5. The files are listed in a fixed order.
    EXPECT_EQ(
        export_run(o),
        path("tiny_trdxf.txt") +
            ": 5 rows x 7 columns, pixel size 2.5, extent x -150.25 to -132.75, y 1000 to 1012.5, "
            "14 levels 90 to 155, 15 classified pixels, wrote tiny_trdxf.vrt "
            "tiny_trdxf.png tiny_trdxf.pgw tiny_trdxf.png.aux.xml");
    std::set<std::string> expected = inputs_;
    expected.insert(
        {"tiny_trdxf.vrt", "tiny_trdxf.png", "tiny_trdxf.pgw", "tiny_trdxf.png.aux.xml"});
    EXPECT_EQ(listing(), expected);

    // The VRT reads the raw file beside it, by a name relative to itself.
    const std::string raster = read("tiny_trdxf.raw");
    const auto nzmg = gis::srs_from_epsg(27200, "test");
    const test::RasterView vrt = test::read_raster(path("tiny_trdxf.vrt"));
    EXPECT_EQ(vrt.driver, "VRT");
    expect_described(vrt, raster, nzmg);
    const std::string xml = read("tiny_trdxf.vrt");
    EXPECT_NE(xml.find("<SourceFilename relativeToVRT=\"1\">tiny_trdxf.raw</SourceFilename>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find('~'), std::string::npos) << "a temporary name in\n" << xml;

    // The PNG: the raster's bytes as palette indices, levels in their colours, the rest white.
    const test::DecodedPng png = test::decode_png(read("tiny_trdxf.png"));
    EXPECT_EQ(png.width, 7U);
    EXPECT_EQ(png.height, 5U);
    EXPECT_FALSE(png.has_transparency);
    EXPECT_EQ(png.indices, raster);
    ASSERT_EQ(png.palette.size(), 256U);
    // The picture's own palette, whose entries are opaque; make_palette, used for the VRT, makes
    // the entries that are no level transparent.
    const Palette picture = gis::opaque_palette(14);
    for (std::size_t k = 0; k < 256; ++k) {
        EXPECT_EQ(png.palette[k],
                  (std::array<unsigned char, 3>{picture[k].r, picture[k].g, picture[k].b}))
            << k;
    }
    // The world file: pixel sizes, rotations and the centre of the upper-left pixel.
    std::istringstream world(read("tiny_trdxf.pgw"));
    std::vector<double> numbers;
    for (double x = 0; world >> x;) {
        numbers.push_back(x);
    }
    // The centre lies half a pixel inside the corner: -150.25 + 1.25 = -149 and 1012.5 - 1.25 =
    // 1011.25.
    EXPECT_EQ(numbers, (std::vector<double>{2.5, 0, 0, -2.5, -149, 1011.25}));
    // GDAL's side file gives the picture its coordinate system, and nothing of the levels.
    const test::RasterView picture_view = test::read_raster(path("tiny_trdxf.png"));
    // Must stop the test when there is no system, because the next line dereferences it.
    ASSERT_TRUE(picture_view.srs);
    EXPECT_TRUE(picture_view.srs->IsSame(&nzmg));
    EXPECT_TRUE(picture_view.categories.empty());

    // A second run replaces the outputs; the options choose which are written.
    fs::remove(dir_ / "tiny_trdxf.vrt");
    o.png = false;
    EXPECT_TRUE(export_run(o).ends_with("wrote tiny_trdxf.vrt"));
    // The VRT was removed and is back, while the picture and its side files, not asked for this
    // time, are still there: an export does not delete outputs that were switched off.
    EXPECT_EQ(listing(), expected);
    o.png = true;
    o.vrt = false;
    fs::remove(dir_ / "tiny_trdxf.vrt");
    EXPECT_TRUE(
        export_run(o).ends_with("wrote tiny_trdxf.png tiny_trdxf.pgw tiny_trdxf.png.aux.xml"));
    expected.erase("tiny_trdxf.vrt");
    EXPECT_EQ(listing(), expected);
    // A picture without a system has no side file: that of an earlier run goes.
    o.epsg.reset();
    EXPECT_TRUE(export_run(o).ends_with("wrote tiny_trdxf.png tiny_trdxf.pgw"));
    expected.erase("tiny_trdxf.png.aux.xml");
    EXPECT_EQ(listing(), expected);

    // A WKT file is read with its surrounding blank lines; no system is none at all.
    write("crs.wkt", "\n  " + gis::srs_wkt(nzmg) + "\n\n");
    // Fresh options, so that neither the EPSG code nor the switches of the steps above reach this
    // export.
    o = options();
    o.wkt_file = path("crs.wkt");
    o.png = false;
    static_cast<void>(export_run(o));
    expect_described(test::read_raster(path("tiny_trdxf.vrt")), raster, nzmg);
    // Written over the VRT that had a system: the new one must have none, so nothing is carried
    // over from the file it replaces.
    static_cast<void>(export_run(options()));
    expect_described(test::read_raster(path("tiny_trdxf.vrt")), raster, std::nullopt);
}

// Checks a GeoTIFF against the same expectations as the VRT, then the creation options, a PNG
// copy, and formats that must be refused before the folder changes.
TEST_F(ExportRun, ACopyInAGdalFormatIsDescribedAsTheVrtIs)
{
    ExportOptions o = options();
    o.epsg = "EPSG:2193";
    o.format = "GTiff";
    EXPECT_TRUE(export_run(o).ends_with(
        "wrote tiny_trdxf.vrt tiny_trdxf.png tiny_trdxf.pgw tiny_trdxf.png.aux.xml "
        "tiny_trdxf.tif"));
    std::set<std::string> expected = inputs_;
    // The category names are in GDAL's side file; the rest is in the GeoTIFF itself.
    expected.insert({"tiny_trdxf.vrt", "tiny_trdxf.png", "tiny_trdxf.pgw", "tiny_trdxf.png.aux.xml",
                     "tiny_trdxf.tif", "tiny_trdxf.tif.aux.xml"});
    EXPECT_EQ(listing(), expected);
    const test::RasterView tif = test::read_raster(path("tiny_trdxf.tif"));
    EXPECT_EQ(tif.driver, "GTiff");
    expect_described(tif, read("tiny_trdxf.raw"), gis::srs_from_epsg(2193, "test"), false);
    {
        // The block closes the dataset before the next export replaces this file, so no open
        // handle still refers to the old one.
        const gis::DatasetPtr dataset(
            GDALDataset::FromHandle(GDALOpen(path("tiny_trdxf.tif").c_str(), GA_ReadOnly)));
        ASSERT_TRUE(dataset);
        EXPECT_STREQ(dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    }

    // Creation options replace the defaults; a PNG copy instead of the picture keeps its
    // transparency and names.
    o.creation = {"COMPRESS=NONE"};
    static_cast<void>(export_run(o));
    {
        const gis::DatasetPtr dataset(
            GDALDataset::FromHandle(GDALOpen(path("tiny_trdxf.tif").c_str(), GA_ReadOnly)));
        ASSERT_TRUE(dataset);
        // GDAL gives no COMPRESSION item for an uncompressed file, so a null pointer proves that
        // the default DEFLATE was dropped.
        EXPECT_EQ(dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), nullptr);
    }
    o = options();
    o.png = false;
    o.vrt = false;
    o.format = "PNG";
    // The picture of the first export has the same name as the copy. It is removed so that the
    // file read next can only be the copy.
    fs::remove(dir_ / "tiny_trdxf.png");
    EXPECT_TRUE(export_run(o).ends_with("wrote tiny_trdxf.png"));
    EXPECT_TRUE(test::decode_png(read("tiny_trdxf.png")).has_transparency);
    // 14 levels and one entry for class 0: GDAL looks names up by pixel value, so the list has to
    // start at 0.
    EXPECT_EQ(test::read_raster(path("tiny_trdxf.png")).categories.size(), 15U);

    struct Case {
        const char* format;
        bool png;
        std::string message;
    };
    // The PNG copy clashes only because the picture is switched on as well, as both would be
    // tiny_trdxf.png; with the picture off the same format worked above.
    const std::vector<Case> cases{
        {"PNG", true,
         "-of PNG: its file " + path("tiny_trdxf.png") + " is another file of the run"},
        {"VRT", true, "format VRT writes no raster file of its own"},
        {"MEM", true, "format MEM writes no raster file of its own"},
        {"NoSuchFormat", true, "unknown format \"NoSuchFormat\" (gdalinfo --formats lists GDAL's)"},
    };
    const std::set<std::string> before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        o = options();
        o.format = c.format;
        o.png = c.png;
        EXPECT_EQ(error_of([&] { static_cast<void>(export_run(o)); }), c.message);
        EXPECT_EQ(listing(), before);
    }
}

// Runs the same export with and without a .prj file and with -a_srs. The option wins over the side
// file, and without either the outputs have no system, which is not an error.
TEST_F(ExportRun, TheCoordinateSystemFromAnOptionOrTheContourFilesSideFile)
{
    // The descriptor names images/tiny/tiny.cvl: its .prj is looked for where that path leads
    // and beside the descriptor, as isoline_import leaves it beside the contour file.
    const auto nzmg = gis::srs_from_epsg(27200, "test");
    const auto nztm = gis::srs_from_epsg(2193, "test");
    const auto utm = gis::srs_from_epsg(32633, "test");
    const std::string raster = read("tiny_trdxf.raw");
    struct Case {
        const char* name;
        std::optional<std::string> srs; // -a_srs
        std::optional<std::string> prj; // tiny.prj beside the descriptor
        std::optional<OGRSpatialReference> expected;
    };
    const std::vector<Case> cases{
        {"none at all", std::nullopt, std::nullopt, std::nullopt},
        {"the side file", std::nullopt, gis::srs_wkt(nzmg), nzmg},
        {"-a_srs over the side file", "EPSG:2193", gis::srs_wkt(nzmg), nztm},
        {"-a_srs as a PROJ string", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs",
         std::nullopt, utm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the side file of the case before, which would otherwise give its system to a
        // case that expects none.
        fs::remove(dir_ / "tiny.prj");
        if (c.prj) {
            write("tiny.prj", *c.prj + "\n");
        }
        ExportOptions o = options();
        o.srs = c.srs;
        static_cast<void>(export_run(o));
        expect_described(test::read_raster(path("tiny_trdxf.vrt")), raster, c.expected);
        const test::RasterView picture = test::read_raster(path("tiny_trdxf.png"));
        EXPECT_EQ(picture.srs.has_value(), c.expected.has_value());
        // The picture's side file must be there exactly when a system is expected.
        EXPECT_EQ(fs::exists(dir_ / "tiny_trdxf.png.aux.xml"), c.expected.has_value());
    }
    // A side file that is no coordinate system is an error, named.
    write("tiny.prj", "not a system");
    EXPECT_TRUE(error_of([&] {
                    static_cast<void>(export_run(options()));
                }).starts_with(path("tiny.prj") + ": not a WKT coordinate system GDAL knows"));
}

TEST_F(ExportRun, FormatsThatGdalCreatesOnlyAreStagedAndPutInPlace)
{
    // GeoPackage refuses a file that exists and Zarr makes a folder: both are made under a
    // free temporary name, their raster named after the final one, then put in place.
    struct Case {
        const char* format;
        const char* file;
        // For GeoPackage, BAND_COUNT=1 has GDAL give the tiles as one band, which can be compared
        // with the raw file's bytes.
        std::vector<std::string> open_options;
        const char* inner; // the raster's name inside the file
    };
    const std::vector<Case> cases{
        {"GPKG", "tiny_trdxf.gpkg", {"BAND_COUNT=1"}, "tiny_trdxf"},
        {"Zarr", "tiny_trdxf.zarr", {}, "tiny_trdxf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ExportOptions o = options();
        o.format = c.format;
        o.png = false;
        o.vrt = false;
        EXPECT_TRUE(export_run(o).ends_with(std::string("wrote ") + c.file));
        const test::RasterView view = test::read_raster(path(c.file), c.open_options);
        EXPECT_EQ(view.driver, c.format);
        EXPECT_EQ(view.bytes, read("tiny_trdxf.raw"));
        // No name with '~', the mark of a temporary one, may be left once the output is in place.
        for (const std::string& name : listing()) {
            EXPECT_EQ(name.find('~'), std::string::npos) << name;
        }
        // The inner name is checked in each format's own way: Zarr keeps the array as a folder
        // inside the output folder, GeoPackage stores the name as its IDENTIFIER. Either would
        // show a temporary name if the raster had been named after the staged file.
        if (std::string_view(c.format) == "Zarr") {
            EXPECT_TRUE(fs::is_directory(dir_ / c.file / c.inner));
        } else {
            const gis::DatasetPtr dataset(GDALDataset::FromHandle(
                GDALOpenEx(path(c.file).c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr)));
            ASSERT_TRUE(dataset);
            EXPECT_STREQ(dataset->GetMetadataItem("IDENTIFIER"), c.inner);
        }
    }
    // A second GeoPackage replaces the first.
    ExportOptions o = options();
    o.format = "GPKG";
    o.png = false;
    o.vrt = false;
    EXPECT_TRUE(export_run(o).ends_with("wrote tiny_trdxf.gpkg"));
}

// Each bad input must give its exact message and leave just the inputs in the folder, so the
// checks have to be over before an output is put in place.
TEST_F(ExportRun, BadInputsGiveOneLineAndLeaveNothingBehind)
{
    const std::string descriptor = read("tiny_trdxf.txt");
    const std::string table = read("tiny_trdxf_tab.txt");
    const std::string raster = read("tiny_trdxf.raw");
    struct Case {
        const char* name;
        const char* file; // the input to replace, or nullptr
        std::string bytes;
        std::string message; // after the scratch folder's path and a slash
    };
    // The raster is 5 * 7 = 35 bytes, so 34 are too few. Cutting the table before " 13 " leaves 12
    // levels, and class 13 is then first met in row 0, column 5. The descriptor padded with a
    // megabyte of spaces goes over the limit of 1048576 bytes and is refused for its size.
    const std::vector<Case> cases{
        {"another format", "tiny_trdxf.txt", table,
         "tiny_trdxf.txt:1: expected the number of rows, found \"1 90\""},
        {"raster too short", "tiny_trdxf.raw", raster.substr(0, 34),
         "tiny_trdxf.raw: 34 bytes, expected 5 rows x 7 columns = 35"},
        {"class missing from the table", "tiny_trdxf_tab.txt", table.substr(0, table.find(" 13 ")),
         "tiny_trdxf.raw: row 0, column 5: class 13 is not in the slice table (12 levels)"},
        {"table from another run", "tiny_trdxf_tab.txt", replaced(table, " 1 90 ", " 1 91 "),
         "tiny_trdxf_tab.txt:1: level 1 is at 91, but " + path("tiny_trdxf.txt") +
             " gives the lowest level 90"},
        {"raster too long", "tiny_trdxf.raw", raster + std::string(5000, '\xff'),
         "tiny_trdxf.raw: more than 35 bytes, expected 5 rows x 7 columns = 35"},
        {"a descriptor far too large", "tiny_trdxf.txt", descriptor + std::string(1 << 20, ' '),
         "tiny_trdxf.txt: more than 1048576 bytes, too large for a file of this kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file, c.bytes);
        // Appending an empty name gives the folder's path with a slash at its end, so the messages
        // in the table can start with the file's name.
        EXPECT_EQ(error_of([&] { static_cast<void>(export_run(options())); }),
                  (dir_ / "").string() + c.message);
        EXPECT_EQ(listing(), inputs_);
        // All three inputs are put back, whichever was damaged, so the next case has one fault
        // only.
        write("tiny_trdxf.txt", descriptor);
        write("tiny_trdxf_tab.txt", table);
        write("tiny_trdxf.raw", raster);
    }

    fs::remove(dir_ / "tiny_trdxf.raw");
    EXPECT_EQ(error_of([&] { static_cast<void>(export_run(options())); }),
              path("tiny_trdxf.raw") + ": cannot open: No such file or directory");
    write("tiny_trdxf.raw", raster);

    ExportOptions o = options();
    o.descriptor = path("tiny_trdxf_tab.txt");
    EXPECT_EQ(error_of([&] { static_cast<void>(export_run(o)); }),
              path("tiny_trdxf_tab.txt") + ": not a descriptor: the name must end in _trdxf.txt");
    // Holds blanks only. Once these are trimmed nothing is left, which gets a message of its own
    // instead of one from GDAL.
    write("empty.wkt", " \n");
    o = options();
    o.wkt_file = path("empty.wkt");
    EXPECT_EQ(error_of([&] { static_cast<void>(export_run(o)); }),
              path("empty.wkt") + ": empty, expected a WKT coordinate system");
    fs::remove(dir_ / "empty.wkt");
    EXPECT_EQ(listing(), inputs_);

    // A raster that is a device is read no further than one byte past what the descriptor says.
    fs::remove(dir_ / "tiny_trdxf.raw");
    fs::create_symlink("/dev/zero", dir_ / "tiny_trdxf.raw");
    // The device gives zero bytes without end. The first of them is class 0, which no table lists,
    // so the class is reported and not the length.
    EXPECT_EQ(error_of([&] { static_cast<void>(export_run(options())); }),
              path("tiny_trdxf.raw") +
                  ": row 0, column 0: class 0 is not in the slice table (14 levels)");
    // The link itself is removed before the raster is written back; writing to the name while it
    // was a link would send the bytes to the device.
    fs::remove(dir_ / "tiny_trdxf.raw");
    write("tiny_trdxf.raw", raster);
}

TEST_F(ExportRun, CoordinateSystemsAreCheckedBeforeAnythingIsWritten)
{
    const std::string wkt = gis::srs_wkt(gis::srs_from_epsg(27200, "test"));
    struct Case {
        const char* name;
        std::optional<std::string> epsg;
        std::string wkt_bytes; // written to crs.wkt when there is no code
        std::string message_start;
    };
    // The WKT cases start from a good text and spoil it in one way each. The zero byte is appended
    // as a string with a length, and its reported position, counted from 0, is the length of the
    // good text. In the last case the added line ends are blank, but the size limit applies to the
    // file as it is, not to its trimmed text.
    const std::vector<Case> cases{
        {"a code PROJ does not know", "EPSG:99999", "",
         "--crs EPSG:99999: no coordinate system EPSG:99999 in PROJ's database"},
        {"not WKT", std::nullopt, "EPSG:27200", path("crs.wkt") + ": not a WKT coordinate system"},
        {"WKT cut short", std::nullopt, wkt.substr(0, wkt.size() / 2),
         path("crs.wkt") + ": not a WKT coordinate system"},
        {"text after the WKT", std::nullopt, wkt + " and more",
         path("crs.wkt") + ": text after the coordinate system: \"and more\""},
        {"a NUL byte", std::nullopt, wkt + std::string(1, '\0'),
         path("crs.wkt") + ": byte " + std::to_string(wkt.size()) + " is \"\\x00\", not text"},
        {"far too large", std::nullopt, wkt + std::string(1 << 20, '\n'),
         path("crs.wkt") + ": more than 1048576 bytes, too large for a file of this kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportOptions o = options();
        o.epsg = c.epsg;
        if (!c.epsg) {
            write("crs.wkt", c.wkt_bytes);
            o.wkt_file = path("crs.wkt");
        }
        // Only the start of the message is compared, since words from GDAL or PROJ may follow it.
        // The next check but one makes sure that these do not break it into several lines.
        const std::string message = error_of([&] { static_cast<void>(export_run(o)); });
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // For the case with a code there is no such file; remove() then just returns false.
        fs::remove(dir_ / "crs.wkt");
        EXPECT_EQ(listing(), inputs_);
    }
}

// Three ways for an export not to be finished, each tried over the outputs of a good one. The
// names and the bytes of the earlier files are compared once at the end, so damage by any of the
// three is caught.
TEST_F(ExportRun, AFailedExportLeavesTheOutputsOfAnEarlierOne)
{
    ExportOptions o = options();
    o.epsg = "EPSG:27200";
    static_cast<void>(export_run(o));
    const std::set<std::string> first = listing();
    const std::string vrt = read("tiny_trdxf.vrt");
    const std::string png = read("tiny_trdxf.png");
    const std::string world = read("tiny_trdxf.pgw");

    // Made whole, then refused: the copy cannot be written, so none of the new outputs goes.
    o.format = "GTiff";
    o.creation = {"BLOCKXSIZE=7"};
    const std::string message = error_of([&] { static_cast<void>(export_run(o)); });
    EXPECT_TRUE(message.starts_with("run error: " + path("tiny_trdxf.tif") + ": cannot write: "))
        << message;
    // A broken input: nothing is made.
    const std::string raster = read("tiny_trdxf.raw");
    write("tiny_trdxf.raw", raster.substr(1));
    // The raster is one byte short here, so this export stops at the input checks, before the
    // stage the GeoTIFF reached.
    EXPECT_NE(error_of([&] { static_cast<void>(export_run(options())); }), "no error");
    write("tiny_trdxf.raw", raster);
    // Prepared, but its summary could not be shown: never put in place.
    o = options();
    o.png = false;
    // A system other than the first export's, so that the VRT's bytes would differ if this export
    // were put in place after all.
    o.epsg = "EPSG:2193";
    {
        // Destroyed at the end of the block without having been put in place. Its files under
        // temporary names must go with it, or the listing below would show them.
        const PreparedExport prepared = prepare_export(o);
    }

    EXPECT_EQ(listing(), first);
    EXPECT_EQ(read("tiny_trdxf.vrt"), vrt);
    EXPECT_EQ(read("tiny_trdxf.png"), png);
    EXPECT_EQ(read("tiny_trdxf.pgw"), world);
}

TEST_F(ExportRun, AnOutputThatCannotBePlacedLeavesNoneOfThem)
{
    // A folder in the PNG's place: the VRT is complete before the PNG fails, and goes again.
    fs::create_directory(dir_ / "tiny_trdxf.png");
    const std::string message = error_of([&] { static_cast<void>(export_run(options())); });
    EXPECT_TRUE(message.starts_with("run error: " + path("tiny_trdxf.png") + ": cannot write: "))
        << message;
    // The folder in the way is the only addition: it was there before the export, so it must be
    // neither removed nor replaced, and nothing may be left inside it.
    std::set<std::string> expected = inputs_;
    expected.insert("tiny_trdxf.png");
    EXPECT_EQ(listing(), expected);
    EXPECT_TRUE(fs::is_empty(dir_ / "tiny_trdxf.png"));
}

TEST_F(ExportRun, AWriteThatFailsMidwayLeavesNothingBehind)
{
    // Files may grow to 100 bytes only: the VRT's write fails as on a full disk, for root too.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the program when a file grows past the limit. Ignored, it lets
    // the write fail with an error that the export can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays as it was, so the old value can be set
    // again without special rights.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = error_of([&] { static_cast<void>(export_run(options())); });
    // Limit and signal handler are put back before the first check, because the limit holds for
    // the whole process, including files that GoogleTest itself may write.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(message.starts_with("run error: " + path("tiny_trdxf.vrt") + ": cannot write: "))
        << message;
    EXPECT_EQ(listing(), inputs_);
}

TEST_F(ExportRun, AnUnwritableFolderIsReportedAndLeftAsItWas)
{
    // Without the right to write, the inputs can still be found and read, but no new name can be
    // made in the folder. TearDown gives the right back.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    // Tries the folder instead of asking for the user's id, as rights can come from elsewhere than
    // being root. The probe is removed again if it could be made.
    if (std::ofstream(dir_ / "probe").is_open()) {
        fs::remove(dir_ / "probe");
        GTEST_SKIP() << "this user may write into a read-only folder (see the immutable one)";
    }
    EXPECT_EQ(error_of([&] { static_cast<void>(export_run(options())); }),
              "run error: " + path("tiny_trdxf.vrt") + ": cannot write: Permission denied");
    EXPECT_EQ(listing(), inputs_);
}

#if defined(__linux__)
// The same for a user whom no permission stops: a folder marked immutable, where the file
// system allows the mark (it takes the right to change it, which such a user has).
TEST_F(ExportRun, AnImmutableFolderIsReportedAndLeftAsItWas)
{
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // Reads the present flags first: they are needed to set the mark without losing the others and
    // to put the folder back afterwards. The descriptor is closed by hand before each skip, since
    // GTEST_SKIP returns from the test.
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system keeps no flags";
    }
    const int marked = flags | FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &marked) != 0) {
        ::close(fd);
        GTEST_SKIP() << "this user may not mark a folder immutable";
    }
    const std::string message = error_of([&] { static_cast<void>(export_run(options())); });
    // The mark is taken off before the first check. While it is set nothing in the folder can be
    // deleted, so TearDown would fail and leave the folder behind.
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    // An immutable folder gives "Operation not permitted", where missing permission bits give
    // "Permission denied"; the system's own reason must reach the user in both cases.
    EXPECT_EQ(message,
              "run error: " + path("tiny_trdxf.vrt") + ": cannot write: Operation not permitted");
    EXPECT_EQ(listing(), inputs_);
}
#endif

} // namespace
} // namespace isoline
