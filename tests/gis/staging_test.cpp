// Staged outputs: temporary names beside the final ones, side files carried along, all put in
// place together, and a failed run that leaves every earlier file as it was.
#include "staging.h"

#include "common/errors.h"
#include "scratch_folder.h"
#include "signal_storm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace isoline::gis {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::write_bytes;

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
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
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
        const std::string tif = staging.reserve(at("run.tif"), {".aux.xml"});
        const std::string png = staging.reserve(at("run.png"));
        staging.rename_suffix(at("run.png"), ".wld", ".pgw");
        staging.retire(at("run.prj"));
        // Same folder, same extension, a stem of their own, created empty.
        EXPECT_EQ(fs::path(tif).parent_path(), folder_.path());
        EXPECT_EQ(fs::path(tif).extension(), ".tif");
        EXPECT_TRUE(fs::path(tif).filename().string().starts_with("run~"));
        EXPECT_EQ(fs::file_size(tif), 0U);
        write_bytes(tif, "new tif");
        write_bytes(png, "new png");
        const std::string stem = png.substr(0, png.size() - 4);
        write_bytes(stem + ".wld", "world");
        EXPECT_EQ(staging.explain("cannot write " + tif + " now"),
                  "cannot write " + at("run.tif") + " now");
        // Nothing is in place before the commit.
        EXPECT_EQ(file_bytes(at("run.tif")), "earlier tif");
        EXPECT_FALSE(fs::exists(at("run.png")));
        staging.commit();
    }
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
        staging.rename_suffix(at("b.dat"), ".dat", long_suffix);
        try {
            staging.commit();
            ADD_FAILURE() << "no error";
        } catch (const RunError& e) {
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

} // namespace
} // namespace isoline::gis
