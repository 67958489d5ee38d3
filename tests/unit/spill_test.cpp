// The spill files: a private folder that goes with its owner, the segments of each band in file
// order (read again when asked), a raster of codes read back at any row, and the errors that name
// the folder.
#include "common/errors.h"
#include "scratch_folder.h"
#include "store/spill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace isoline {
namespace {

namespace fs = std::filesystem;

std::vector<Segment> read_band(BandSpill& spill, int band, bool again)
{
    std::vector<Segment> got;
    spill.read(
        band, [&got](std::span<const Segment> s) { got.insert(got.end(), s.begin(), s.end()); },
        again);
    return got;
}

bool same(const std::vector<Segment>& a, const std::vector<Segment>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (a[n].ideb != b[n].ideb || a[n].jdeb != b[n].jdeb || a[n].ifin != b[n].ifin ||
            a[n].jfin != b[n].jfin || a[n].code != b[n].code) {
            return false;
        }
    }
    return true;
}

TEST(Spill, BandsKeepTheirSegmentsInFileOrderAndTheFolderGoesWithItsOwner)
{
    const scratch::ScratchFolder parent;
    fs::path made;
    {
        const SpillFolder folder(parent.path().string());
        made = folder.path();
        EXPECT_EQ(fs::path(made).parent_path(), parent.path());
        BandSpill spill(folder, 3);
        std::vector<Segment> band0;
        std::vector<Segment> band2;
        // Many appends, larger than one read's share, so that reading goes in several steps.
        for (std::uint32_t n = 0; n < 70000; ++n) {
            const Segment s{static_cast<std::int32_t>(n), 1, 2, 3, n};
            const std::vector<Segment> one{s};
            spill.append(n % 2 == 0 ? 0 : 2, one);
            (n % 2 == 0 ? band0 : band2).push_back(s);
        }
        spill.append(1, {}); // nothing: band 1 stays without a file
        spill.finish();
        EXPECT_TRUE(same(read_band(spill, 0, true), band0));
        EXPECT_TRUE(same(read_band(spill, 0, false), band0)); // kept for a second reading
        EXPECT_TRUE(read_band(spill, 1, false).empty());
        EXPECT_TRUE(same(read_band(spill, 2, false), band2));
        EXPECT_FALSE(fs::exists(folder.file("band0.seg"))); // gone once read for the last time
        EXPECT_FALSE(fs::exists(folder.file("band2.seg")));

        CodeSpill codes(folder, raster_spill_names[0], 4, 2);
        for (unsigned char row = 0; row < 5; ++row) {
            const std::vector<unsigned char> low{row, 1, 2, 3};
            const std::vector<unsigned char> high{9, 9, row, 9};
            const unsigned char* planes[] = {low.data(), high.data()};
            codes.append(planes);
        }
        codes.finish();
        std::vector<unsigned char> low(4);
        std::vector<unsigned char> high(4);
        unsigned char* planes[] = {low.data(), high.data()};
        for (const std::int32_t i : {3, 0, 4}) {
            codes.read(i, planes);
            EXPECT_EQ(low, (std::vector<unsigned char>{static_cast<unsigned char>(i), 1, 2, 3}));
            EXPECT_EQ(high, (std::vector<unsigned char>{9, 9, static_cast<unsigned char>(i), 9}));
        }
        EXPECT_THROW(codes.read(5, planes), RunError); // past the last row
        codes.remove();
        EXPECT_FALSE(fs::exists(folder.file(raster_spill_names[0])));
        EXPECT_TRUE(fs::exists(made));
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(Spill, AFolderThatCannotBeMadeIsNamed)
{
    const scratch::ScratchFolder parent;
    const std::string missing = (parent.path() / "no" / "such").string();
    try {
        const SpillFolder folder(missing);
        ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot create a folder for the spill files in " +
                                                 missing + ": No such file or directory");
    }
}

} // namespace
} // namespace isoline
