// Raster and descriptor output, and the output files they go through: the descriptor's lines
// byte for byte, the raster's byte order, CR LF in text mode only, and failed writes.
#include "output.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text_file.h"
#include "grid/grids.h"
#include "grid_picture.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace isoline {
namespace {

using scratch::file_bytes;
using scratch::ScratchFolder;

// The example of a run: folder alps, contour file peak, a 23-character path.
DescriptorValues example()
{
    // The numbers agree with each other: 10 columns of 25.0 span the 250 between min_x and max_x,
    // and the rows do the same for y. The tests start from these values and alter single fields.
    DescriptorValues v;
    v.nb_lig = 10;
    v.nb_col = 10;
    v.val_minimo = 100;
    v.val_maximo = 850;
    v.size_pix = 25.0;
    v.nomim1 = "C:\\images\\alps\\peak.cvl";
    v.min_x = 100.0;
    v.min_y = 200.0;
    v.max_x = 350.0;
    v.max_y = 450.0;
    return v;
}

// The descriptor file's bytes, written through a text output file.
std::string descriptor_file(const DescriptorValues& values)
{
    const ScratchFolder folder;
    const auto path = folder.path() / "run1_trdxf.txt";
    OutputFile f2d(path.string(), OutputFile::Mode::text);
    f2d.write(descriptor_text(values));
    // The file is closed before it is read back, so that text still held in a buffer is on disk by
    // then.
    f2d.close();
    return file_bytes(path);
}

// Splits at CR LF; the piece after the last CR LF is the last line.
std::vector<std::string> crlf_lines(const std::string& bytes)
{
    // A text with n line ends gives n + 1 pieces, and empty lines are kept as empty strings. A
    // bare line feed does not split, so it stays inside a piece and shows up as a wrong line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
         at = bytes.find("\r\n", start)) {
        lines.push_back(bytes.substr(start, at - start));
        start = at + 2;
    }
    lines.push_back(bytes.substr(start));
    return lines;
}

TEST(Descriptor, ExampleByteForByte)
{
    // The byte total checked further down counts on this length. The doubled backslashes in the
    // source are single characters in the string.
    ASSERT_EQ(example().nomim1.size(), 23U);
    const std::string bytes = descriptor_file(example());
    const std::vector<std::string> lines = crlf_lines(bytes);
    // The indexed reads of the lines below rely on this count, so a wrong one ends the test and
    // prints what was found.
    ASSERT_EQ(lines.size(), 14U) << ::testing::PrintToString(lines);
    // Thirteen lines are fixed text. The fourteenth depends on the credit text and is checked on
    // its own below.
    const std::vector<std::string> expected = {
        "10",
        "10",
        "1",
        "100",
        "850",
        "25.000000",
        "",
        " input data : C:\\images\\alps\\peak.cvl ",
        "",
        " Coordinates UTM :",
        "\tX min : 100.000000 Y min : 200.000000 ",
        "\tX max : 350.000000 Y max : 450.000000 ",
        "",
    };
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("line " + std::to_string(k + 1));
        EXPECT_EQ(lines[k], expected[k]);
    }

    // Line 14: four tabs, then the credit line's text, with no line end after it.
    const std::string credit(credit_text);
    // An empty credit would make the back() call below undefined. A line feed inside it would be
    // written as CR LF and add a fifteenth line.
    ASSERT_FALSE(credit.empty());
    EXPECT_EQ(credit.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(lines[13], "\t\t\t\t" + credit);
    // The thirteen lines take 180 bytes with their CR LF, and the four tabs make 184. The input
    // line alone is 14 + 23 + 1 + 2 = 40 bytes, so a path of another length moves this total.
    EXPECT_EQ(bytes.size(), 184U + credit.size()); // 184 bytes before the credit's text
    EXPECT_EQ(bytes.substr(180, 4), "\t\t\t\t");
    EXPECT_EQ(bytes.back(), credit.back());

    // No line feed without its carriage return, and no other CR.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\n') {
            EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r') << "bare LF at " << at;
        }
        if (bytes[at] == '\r') {
            EXPECT_TRUE(at + 1 < bytes.size() && bytes[at + 1] == '\n') << "bare CR at " << at;
        }
    }
}

// Line ends are translated in one place only. If the text already held CR LF, text mode would
// write CR CR LF, since it expands each line feed and leaves a carriage return as it is.
TEST(Descriptor, TextUsesLineFeedsThatTheFileWritesAsCrLf)
{
    const std::string text = descriptor_text(example());
    // A reverse search limited to position 0 can only match at the start, so this checks the
    // prefix.
    EXPECT_EQ(text.rfind("10\n10\n1\n100\n850\n25.000000\n\n input data : ", 0), 0U);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Descriptor, NumberForms)
{
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*change)(DescriptorValues&);
        std::size_t line; // 1-based
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"negative lowest level", [](DescriptorValues& v) { v.val_minimo = -12; }, 4, "-12"},
        {"lowest level 0", [](DescriptorValues& v) { v.val_minimo = 0; }, 4, "0"},
        {"header maximum 850.9 truncated",
         [](DescriptorValues& v) { v.val_maximo = integer_part(850.9); }, 5, "850"},
        {"negative min_x", [](DescriptorValues& v) { v.min_x = -150.25; }, 11,
         "\tX min : -150.250000 Y min : 200.000000 "},
        {"pixel size 0.5", [](DescriptorValues& v) { v.size_pix = 0.5; }, 6, "0.500000"},
        {"pixel size rounded to six decimals", [](DescriptorValues& v) { v.size_pix = 12.3456789; },
         6, "12.345679"},
        {"extent kept as read, not recomputed from the raster",
         [](DescriptorValues& v) {
             // Recomputing from the raster would give 0 + 4 * 25.0 = 100, so the expected
             // 110.000000 can only come from max_x itself.
             v.min_x = 0.0;
             v.max_x = 110.0;
             v.nb_col = 4;
         },
         12, "\tX max : 110.000000 Y max : 450.000000 "},
        {"large values are not grouped", [](DescriptorValues& v) { v.max_y = 5123456.5; }, 12,
         "\tX max : 350.000000 Y max : 5123456.500000 "},
        {"rows first, then columns",
         [](DescriptorValues& v) {
             // The example has 10 rows and 10 columns, which would hide a swap of the two; 3 and 4
             // make the order visible.
             v.nb_lig = 3;
             v.nb_col = 4;
         },
         1, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy, so no change carries over to the next one.
        DescriptorValues values = example();
        c.change(values);
        const std::vector<std::string> lines = crlf_lines(descriptor_file(values));
        ASSERT_EQ(lines.size(), 14U);
        EXPECT_EQ(lines[c.line - 1], c.expected);
    }
}

// The rows of `tab` through the raster file's sink, as a conversion hands them out.
void write_rows(OutputFile& f2, const ClassRaster& tab)
{
    // The sink is driven in the order start, then the rows with rising index, then done. Each row
    // is passed as a view of nb_col bytes, without a copy made here.
    RasterFileSink sink(f2);
    sink.start({});
    for (int i = 0; i < tab.nb_lig(); ++i) {
        sink.row(i, std::span<const unsigned char>(tab[i], static_cast<std::size_t>(tab.nb_col())));
    }
    sink.done();
}

// The classes include 10 and 13, the codes of LF and CR, in both orders. Any line end translation
// would lengthen the file beyond its 3 * 4 = 12 bytes.
TEST(Raster, RowsInOrderOneBytePerPixelNoTranslation)
{
    const ScratchFolder folder;
    const auto path = folder.path() / "run1_trdxf.raw";
    ClassRaster tab(3, 4);
    const std::vector<std::vector<unsigned char>> classes = {
        {1, 2, 3, 4}, {10, 13, 255, 5}, {13, 10, 10, 253}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            tab[i][j] = classes[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        }
    }
    OutputFile f2(path.string(), OutputFile::Mode::binary);
    write_rows(f2, tab);
    EXPECT_FALSE(f2.is_open()); // closed by the sink's done()

    const std::string bytes = file_bytes(path);
    // The classes above 127 are written as character escapes because the integers 255 and 253
    // would be a narrowing error in this list where char is signed.
    const std::string expected = {1, 2, 3, 4, 10, 13, '\xff', 5, 13, 10, 10, '\xfd'};
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(bytes.size(), 12U);
    // The pixel in row i and column j is byte i * 4 + j: 1 * 4 + 0 = 4 here, and 2 * 4 + 3 = 11
    // for the last one.
    EXPECT_EQ(bytes[4], '\x0a');  // row 1, column 0
    EXPECT_EQ(bytes[11], '\xfd'); // row 2, column 3
}

TEST(Raster, UnclassifiedRasterIsAllBackground)
{
    const ScratchFolder folder;
    const auto path = folder.path() / "run1_trdxf.raw";
    const ClassRaster tab(5, 7);
    OutputFile f2(path.string(), OutputFile::Mode::binary);
    write_rows(f2, tab);
    // A new raster holds 255 in every cell before anything is classified, so 5 * 7 cells give 35
    // such bytes.
    EXPECT_EQ(file_bytes(path), std::string(35, '\xff'));
}

TEST(OutputFiles, TextModeWritesCrLfAndBinaryModeWritesTheBytes)
{
    struct Case {
        OutputFile::Mode mode;
        std::string written;
        std::string expected;
    };
    // The last case gives its length because a string built from the literal alone would end at
    // the leading zero byte and test nothing.
    const std::vector<Case> cases = {
        {OutputFile::Mode::text, "a\nb", "a\r\nb"},
        {OutputFile::Mode::text, "\n\n", "\r\n\r\n"},
        {OutputFile::Mode::text, "line\r x", "line\r x"}, // a lone CR stays one byte
        {OutputFile::Mode::text, " 1 100 \n 2 150 \n", " 1 100 \r\n 2 150 \r\n"},
        {OutputFile::Mode::binary, "a\nb\r\n", "a\nb\r\n"},
        {OutputFile::Mode::binary, std::string("\0\x1a\n", 3), std::string("\0\x1a\n", 3)},
    };
    const ScratchFolder folder;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.written));
        // The counter gives each case its own file.
        const auto path = folder.path() / ("out" + std::to_string(n++));
        OutputFile file(path.string(), c.mode);
        file.write(c.written);
        file.close();
        EXPECT_EQ(file_bytes(path), c.expected);
    }
}

TEST(OutputFiles, WritesGatheredInChunksGiveTheSameBytes)
{
    // Pieces shorter than a chunk, ending on one, and longer than several; the last chunk is
    // left part-full until close.
    const std::vector<std::string> pieces = {"ab", "cdefg", "\n", std::string(23, 'x'), "", "\nz"};
    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
    }
    // The expected text form is expanded here one character at a time, apart from OutputFile, so
    // the two can disagree.
    std::string with_crlf;
    for (const char c : all) {
        with_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const ScratchFolder folder;
    // After the first piece, binary mode writes 5 + 1 + 23 + 0 + 2 = 31 bytes. A chunk of 7 fills
    // four times and leaves 3 bytes for close, a chunk of 1 leaves none, and 4096 is not filled at
    // all.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        for (const auto mode : {OutputFile::Mode::binary, OutputFile::Mode::text}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            // All rounds share one file, so each depends on creation emptying it: the 35 bytes of
            // a text round would otherwise leave a tail behind the 33 of the next binary one.
            const auto path = folder.path() / "chunked";
            // The first piece goes through the stream's buffer, before the gathering.
            OutputFile file(path.string(), mode);
            file.write(pieces.front());
            // Switching after a write checks the order too: the bytes written earlier must come
            // before the gathered ones.
            file.gather_writes(chunk);
            for (std::size_t k = 1; k < pieces.size(); ++k) {
                file.write(pieces[k]);
            }
            file.close();
            EXPECT_EQ(file_bytes(path), mode == OutputFile::Mode::text ? with_crlf : all);
        }
    }
}

TEST(OutputFiles, CreatingEmptiesAnExistingFile)
{
    const ScratchFolder folder;
    const auto path = folder.path() / "old_trdxf.txt";
    scratch::write_bytes(path, "earlier contents");
    OutputFile file(path.string(), OutputFile::Mode::text);
    EXPECT_TRUE(std::filesystem::exists(path));
    // The size is read while the file is still open and nothing has been written, so it is
    // creation that empties it, not the first write or the close.
    EXPECT_EQ(std::filesystem::file_size(path), 0U);
    file.close();
}

TEST(OutputFiles, AFailedWriteThrowsARunErrorNamingTheFile)
{
    // /dev/full is a Linux device that can be opened but answers writes with "no space left".
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no device that refuses writes";
    }
    struct Case {
        OutputFile::Mode mode;
        std::size_t chunk; // 0: the stream's buffer; 1 << 20: refused only when closed
    };
    for (const Case c :
         {Case{OutputFile::Mode::text, 0}, Case{OutputFile::Mode::binary, 0},
          Case{OutputFile::Mode::binary, 16}, Case{OutputFile::Mode::binary, 1 << 20}}) {
        SCOPED_TRACE(c.mode == OutputFile::Mode::text ? "text" : "binary");
        SCOPED_TRACE("chunk " + std::to_string(c.chunk));
        try {
            OutputFile file("/dev/full", c.mode);
            if (c.chunk != 0) {
                file.gather_writes(c.chunk);
            }
            // These 101 bytes overfill a chunk of 16 but not one of 1 << 20, where the refusal
            // comes only with close. Both calls are inside the try because the error may come from
            // either.
            file.write(std::string(100, 'x') + "\n");
            file.close();
            ADD_FAILURE() << "no error";
        } catch (const RunError& e) {
            EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
        }
    }
}

TEST(OutputFiles, ACreateThatFailsThrowsARunErrorNamingTheFile)
{
    const ScratchFolder folder;
    const auto path = folder.path() / "no_such_folder" / "run1_trdxf.raw";
    try {
        // The parent folder was not created, so opening fails and the constructor itself throws.
        const OutputFile file(path.string(), OutputFile::Mode::binary);
        ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

// The room of a run in bands, per disk: the raster (a byte a cell) on the output's, the spill
// (segments beside the codes, or two rasters) on TMPDIR's, and the largest of those on one.
TEST(OutputFiles, ARunInBandsChecksTheRoomOfTheRasterAndTheSpillPerDisk)
{
    GridGeometry geometry;
    geometry.nb_lig = 1024;
    geometry.nb_col = 1024; // a MiB a raster
    constexpr std::uint64_t mib = 1 << 20;
    struct Case {
        const char* name;
        // Equal device numbers stand for one disk, which the raster and the spill then share.
        std::uint64_t out_device, out_free, spill_device, spill_free, segments;
        const char* error; // nullptr: no error
    };
    // The spill needs the larger of the segments plus one raster of codes, and two rasters: 2 + 1
    // = 3 MiB with 2 MiB of segments, 2 MiB with none. Room that equals the need is enough, as the
    // first case shows. On a shared disk 3 MiB suffice; adding the raster to the spill would ask
    // for 4.
    const std::vector<Case> cases{
        {"two disks with room", 1, 1 * mib, 2, 3 * mib, 2 * mib, nullptr},
        {"the output's disk too small", 1, mib / 2, 2, 9 * mib, 0,
         "out/r.raw: the raster of 1024 lines and 1024 columns needs 1 MiB, more than the 512 KiB "
         "free on its disk"},
        {"the spill's disk too small for the segments and the codes", 1, 9 * mib, 2, 2 * mib,
         2 * mib,
         "tmp: the spill files of the raster of 1024 lines and 1024 columns need about 3 MiB, more "
         "than the 2 MiB free on its disk"},
        {"the spill's disk too small for two rasters", 1, 9 * mib, 2, mib, 0,
         "tmp: the spill files of the raster of 1024 lines and 1024 columns need about 2 MiB, more "
         "than the 1 MiB free on its disk"},
        // The raster and the spill are not added up: the largest phase counts.
        {"one disk with room for the largest phase", 1, 3 * mib, 1, 3 * mib, 2 * mib, nullptr},
        {"one disk too small for the largest phase", 1, 2 * mib, 1, 2 * mib, 2 * mib,
         "out/r.raw: the raster of 1024 lines and 1024 columns and its spill files in tmp need "
         "about 3 MiB, more than the 2 MiB free on their disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This stands in for the system's answer about disks. It also checks the question: the
        // raster's path must be asked about by its folder "out", and the only other folder asked
        // about is "tmp".
        const DiskOf disks = [&c](const std::string& folder) -> std::optional<DiskRoom> {
            if (folder == "out") {
                return DiskRoom{c.out_device, c.out_free};
            }
            EXPECT_EQ(folder, "tmp");
            return DiskRoom{c.spill_device, c.spill_free};
        };
        try {
            check_room_in_strips("out/r.raw", geometry, "tmp", c.segments, disks);
            // This is reached only when nothing was thrown, so a case that expects an error fails
            // here.
            EXPECT_EQ(c.error, nullptr);
        } catch (const RunError& error) {
            // A case without an expected error stops here and prints the message, before the null
            // text could be compared.
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // A disk the system cannot tell about is not checked.
    check_room_in_strips("out/r.raw", geometry, "tmp", UINT64_MAX / 2,
                         [](const std::string&) { return std::nullopt; });
}

} // namespace
} // namespace isoline
