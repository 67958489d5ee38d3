// Staged outputs: temporary names beside the final ones, side files carried along, all put in
// place together, and a failed run that leaves every earlier file as it was.
#include "staging.h"

#include "common/errors.h"
#include "gdal_support.h"
#include "scratch_folder.h"
#include "signal_storm.h"

#include <cpl_error.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace isoline::gis {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::write_bytes;

// Drives a Staging against real files and compares the folder before and after. A test writes the
// earlier files, reserves outputs, writes to the temporary paths that reserve returns, then
// commits or lets the object go. In the tests that check the whole folder, the Staging lives in an
// inner block, so its destructor has run before contents() looks. GoogleTest builds a new fixture
// for each test, so no state passes between them.
class StagingTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string at(const std::string& name) const
    {
        return (folder_.path() / name).string();
    }
    // Every file of the folder and its bytes.
    [[nodiscard]] std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> files;
        // The iterator's order is unspecified; the map sorts by name, so whole folders compare
        // exactly and a leftover temporary file fails the test too.
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            // A folder is not entered: it stands as a fixed mark, and files inside it need a check
            // of their own.
            files[entry.path().filename().string()] =
                entry.is_directory() ? "<folder>" : file_bytes(entry.path());
        }
        return files;
    }

    scratch::ScratchFolder folder_;
};

TEST_F(StagingTest, OutputsAndTheirSideFilesAppearTogetherUnderTheirFinalNames)
{
    write_bytes(at("run.tif"), "earlier tif");
    write_bytes(at("run.tif.aux.xml"), "earlier side file, stale now");
    write_bytes(at("run.prj"), "earlier system, stale now");
    write_bytes(at("keep.txt"), "not an output");
    {
        Staging staging;
        // No new .aux.xml is written below, yet the earlier one must go: declaring the suffix ties
        // run.tif.aux.xml to this output, and it would describe the old image.
        const std::string tif = staging.reserve(at("run.tif"), {".aux.xml"});
        const std::string png = staging.reserve(at("run.png"));
        // Registered before the .wld file exists; the suffix is only applied at the commit, which
        // places it as run.pgw.
        staging.rename_suffix(at("run.png"), ".wld", ".pgw");
        staging.retire(at("run.prj"));
        // Same folder, same extension, a stem of their own, created empty.
        EXPECT_EQ(fs::path(tif).parent_path(), folder_.path());
        EXPECT_EQ(fs::path(tif).extension(), ".tif");
        EXPECT_TRUE(fs::path(tif).filename().string().starts_with("run~"));
        EXPECT_EQ(fs::file_size(tif), 0U);
        write_bytes(tif, "new tif");
        write_bytes(png, "new png");
        // Drops the four characters of ".png", so the world file shares the temporary stem of its
        // image.
        const std::string stem = png.substr(0, png.size() - 4);
        write_bytes(stem + ".wld", "world");
        EXPECT_EQ(staging.explain("cannot write " + tif + " now"),
                  "cannot write " + at("run.tif") + " now");
        // Nothing is in place before the commit.
        EXPECT_EQ(file_bytes(at("run.tif")), "earlier tif");
        EXPECT_FALSE(fs::exists(at("run.png")));
        staging.commit();
    }
    // run.prj was retired without a successor, so it is missing here, as are the temporary names.
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"run.tif", "new tif"},
                                                              {"run.png", "new png"},
                                                              {"run.pgw", "world"},
                                                              {"keep.txt", "not an output"}}));
}

TEST_F(StagingTest, WithoutACommitNothingIsLeftAndNothingEarlierChanges)
{
    write_bytes(at("run.tif"), "earlier tif");
    {
        Staging staging;
        const std::string tif = staging.reserve(at("run.tif"), {".aux.xml"});
        write_bytes(tif, "half a tif");
        write_bytes(tif + ".aux.xml", "a side file");
        // Retiring the very file that is reserved must also wait for the commit, so the earlier
        // tif survives.
        staging.retire(at("run.tif"));
    }
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"run.tif", "earlier tif"}}));
}

TEST_F(StagingTest, AnOutputThatCannotBePlacedTakesTheOthersBackAndRestoresTheEarlierFiles)
{
    // A name too long for the system: the first output is in place when the second fails.
    const std::string long_suffix = "." + std::string(300, 'x');
    write_bytes(at("a.txt"), "earlier a");
    write_bytes(at("b.dat"), "earlier b");
    {
        Staging staging;
        write_bytes(staging.reserve(at("a.txt")), "new a");
        write_bytes(staging.reserve(at("b.dat")), "new b");
        // The final name becomes "b" plus 301 characters, 302 in all, beyond the usual limit of
        // 255. The temporary name stays short, so reserving and writing succeed and only the
        // commit fails.
        staging.rename_suffix(at("b.dat"), ".dat", long_suffix);
        try {
            staging.commit();
            ADD_FAILURE() << "no error";
        } catch (const RunError& e) {
            // Only the start is compared, leaving the system's own reason open.
            EXPECT_TRUE(
                std::string(e.what()).starts_with(at("b") + long_suffix + ": cannot write: "))
                << e.what();
        }
    }
    EXPECT_EQ(contents(),
              (std::map<std::string, std::string>{{"a.txt", "earlier a"}, {"b.dat", "earlier b"}}));
}

TEST_F(StagingTest, AFolderInTheWayStopsTheCommitBeforeAnythingMoves)
{
    write_bytes(at("a.txt"), "earlier a");
    fs::create_directory(at("b.dat"));
    write_bytes(at("b.dat/inside"), "kept");
    {
        Staging staging;
        write_bytes(staging.reserve(at("a.txt")), "new a");
        write_bytes(staging.reserve(at("b.dat")), "new b");
        try {
            staging.commit();
            ADD_FAILURE() << "no error";
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()), at("b.dat") + ": cannot write: Is a directory");
        }
    }
    EXPECT_EQ(contents(),
              (std::map<std::string, std::string>{{"a.txt", "earlier a"}, {"b.dat", "<folder>"}}));
    // The map shows b.dat only as a folder, so its file is checked here.
    EXPECT_EQ(file_bytes(at("b.dat/inside")), "kept");
}

TEST_F(StagingTest, AFolderThatTakesNoFileIsReportedWithTheFinalName)
{
    Staging staging;
    try {
        static_cast<void>(staging.reserve(at("no/such/folder/run.tif")));
        ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()),
                  at("no/such/folder/run.tif") + ": cannot write: No such file or directory");
    }
}

#ifndef _WIN32
// A SIGTERM at a random moment while outputs are reserved and dropped again: the temporary file
// never outlives it, though it is made before its name reaches the handler.
TEST_F(StagingTest, NoTemporaryFileOutlivesASignal)
{
    const std::string output = at("o.tif");
    const auto work = [&output] {
        for (;;) {
            Staging staging;
            static_cast<void>(staging.reserve(output, {".aux.xml"}));
        }
    };
    const scratch::StormOutcome outcome = scratch::signal_storm(
        folder_.path(), work, 400, std::chrono::seconds(4), std::chrono::microseconds(3000));
    EXPECT_EQ(outcome.failure, "") << "after " << outcome.rounds << " rounds";
}
#endif

// What stands at an output's path: a file or nothing is replaced, a link is followed to the
// file it names, and anything else is refused before a file is made.
TEST_F(StagingTest, OnlyAFileOrNothingStandsAtADestinationAndLinksAreFollowed)
{
    fs::create_directory(at("folder.tif"));
    fs::create_directory(at("store.zarr"));
    write_bytes(at("store.zarr/.zgroup"), "{}");
    write_bytes(at("real.tif"), "earlier");
    fs::create_symlink("real.tif", at("link.tif"));
    fs::create_symlink("link.tif", at("chain.tif"));
    fs::create_symlink("missing.tif", at("dangling.tif"));
    fs::create_symlink(at("folder.tif"), at("to_folder.tif"));
#ifndef _WIN32
    const bool root = scratch::make_fifo_and_device(at("fifo.tif"), at("null.tif"));
#endif
    struct Case {
        std::string output;
        bool folder_output;
        std::string placed; // "" when refused
        std::string refusal;
    };
    std::vector<Case> cases{
        {"new.tif", false, "new.tif", ""},          {"real.tif", false, "real.tif", ""},
        {"link.tif", false, "real.tif", ""},        {"chain.tif", false, "real.tif", ""},
        {"dangling.tif", false, "missing.tif", ""}, {"folder.tif", false, "", "is a folder"},
        {"folder.tif", true, "", "is a folder"},    {"to_folder.tif", false, "", "is a folder"},
        {"store.zarr", true, "store.zarr", ""},     {"store.zarr", false, "", "is a folder"},
#ifndef _WIN32
        {"fifo.tif", false, "", "is a FIFO"},
#endif
    };
#ifndef _WIN32
    if (root) {
        cases.push_back({"null.tif", false, "", "is a device"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        try {
            const std::string placed = destination_path(at(c.output), c.folder_output);
            EXPECT_EQ(fs::path(placed).lexically_normal(), fs::path(at(c.placed)));
            EXPECT_EQ(c.refusal, "");
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()),
                      at(c.output) + ": " + c.refusal + ", which an output does not replace");
        } catch (const RunError& e) {
            EXPECT_EQ(c.refusal, "is a folder");
            EXPECT_EQ(std::string(e.what()), at(c.output) + ": cannot write: Is a directory");
        }
    }
    // The staging writes through the link and leaves it as it is; a FIFO is refused before a
    // file is made.
    {
        Staging staging;
        write_bytes(staging.reserve(at("link.tif")), "new");
        staging.commit();
    }
    EXPECT_TRUE(fs::is_symlink(at("link.tif")));
    EXPECT_EQ(file_bytes(at("real.tif")), "new");
#ifndef _WIN32
    {
        Staging staging;
        EXPECT_THROW(static_cast<void>(staging.reserve(at("fifo.tif"))), InputError);
    }
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("fifo~")) << entry.path();
    }
#endif
}

// A format's folder (a Zarr store) is replaced by the new one, whole.
TEST_F(StagingTest, AFolderStoreIsReplacedByTheNewOne)
{
    fs::create_directories(at("out.zarr/band"));
    write_bytes(at("out.zarr/.zgroup"), "earlier");
    write_bytes(at("out.zarr/band/0.0"), "earlier cells");
    {
        Staging staging;
        const std::string temp = staging.reserve_for_driver(at("out.zarr"));
        fs::create_directory(temp);
        write_bytes(temp + "/.zgroup", "new");
        staging.commit();
    }
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"out.zarr", "<folder>"}}));
    EXPECT_EQ(file_bytes(at("out.zarr/.zgroup")), "new");
    EXPECT_FALSE(fs::exists(at("out.zarr/band")));
}

#ifndef _WIN32
// While another run puts its files in place in the folder, the commit waits for it.
TEST_F(StagingTest, TwoCommitsInOneFolderNeverInterleave)
{
    write_bytes(at("run.tif"), "earlier");
    const int other = open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    Staging staging;
    write_bytes(staging.reserve(at("run.tif"), {".aux.xml"}), "new");
    std::thread committing([&staging] { staging.commit(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(file_bytes(at("run.tif")), "earlier");
    close(other);
    committing.join();
    EXPECT_EQ(file_bytes(at("run.tif")), "new");
}

// A signal at any moment of the commits of a raster and its side file, run after run: the
// folder holds the files of one run, whole, and no temporary or earlier file beside them.
TEST_F(StagingTest, ASignalNeverLeavesAHalfCommit)
{
    const std::string tif = at("o.tif");
    const auto work = [&tif] {
        for (int run = 0;; ++run) {
            Staging staging;
            const std::string temp = staging.reserve(tif, {".aux.xml"});
            write_bytes(temp, std::to_string(run));
            write_bytes(temp + ".aux.xml", std::to_string(run));
            staging.commit();
        }
    };
    const auto check = [this]() -> std::string {
        const auto files = contents();
        if (files.empty()) {
            return "";
        }
        if (files.size() != 2 || files.count("o.tif") == 0 || files.count("o.tif.aux.xml") == 0 ||
            files.at("o.tif") != files.at("o.tif.aux.xml")) {
            std::string names;
            for (const auto& [name, bytes] : files) {
                names += " " + name + " (" + bytes + ")";
            }
            return "left" + names;
        }
        return "";
    };
    const scratch::StormOutcome outcome = scratch::signal_storm(
        folder_.path(), work, 400, std::chrono::seconds(4), std::chrono::microseconds(3000), check);
    EXPECT_EQ(outcome.failure, "") << "after " << outcome.rounds << " rounds";
}
#endif

// GDAL's warnings about a file under its temporary name name the final file.
TEST_F(StagingTest, WarningsNameTheFinalFiles)
{
    const GdalSession gdal("isoline_rasterize");
    std::string temp;
    std::string shown;
    {
        Staging staging;
        temp = staging.reserve(at("run.tif"), {".aux.xml"});
        ::testing::internal::CaptureStderr();
        CPLError(CE_Warning, CPLE_AppDefined, "cannot write %s.aux.xml", temp.c_str());
        shown = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(shown, "isoline_rasterize: warning: cannot write " + at("run.tif") + ".aux.xml\n");
    // Once the staging is gone, the name is shown as it is.
    ::testing::internal::CaptureStderr();
    CPLError(CE_Warning, CPLE_AppDefined, "%s", temp.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "isoline_rasterize: warning: " + temp + "\n");
}

} // namespace
} // namespace isoline::gis
