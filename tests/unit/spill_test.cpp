// The spill files: a private folder that goes with its owner, the segments of each band in file
// order (read again when asked), a raster of codes read back at any row, and the errors that name
// the folder.
#include "common/errors.h"
#include "common/worker_pool.h"
#include "scratch_folder.h"
#include "signal_storm.h"
#include "store/spill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace isoline {
namespace {

namespace fs = std::filesystem;

std::vector<Segment> read_band(StripSpill& spill, int band, bool again)
{
    std::vector<Segment> got;
    spill.read(
        band,
        [&got](const SegmentChunk& chunk) {
            chunk.decode(0, chunk.size());
            got.insert(got.end(), chunk.segments().begin(), chunk.segments().end());
        },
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
        StripSpill spill(folder, 3);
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

        CodeSpill codes(folder, raster_spill_names[0], 5, 4, 2);
        for (unsigned char row = 0; row < 5; ++row) {
            const std::vector<unsigned char> low{row, 1, 2, 3};
            const std::vector<unsigned char> high{9, 9, row, 9};
            const unsigned char* planes[] = {low.data(), high.data()};
            codes.append(planes);
        }
        codes.finish();
        std::vector<unsigned char> low(4);
        std::vector<unsigned char> high(4);
        const auto into = [&](std::int32_t) { return RowPlanes{low.data(), high.data()}; };
        for (const std::int32_t i : {3, 0, 4}) {
            codes.read(i, i + 1, into);
            EXPECT_EQ(low, (std::vector<unsigned char>{static_cast<unsigned char>(i), 1, 2, 3}));
            EXPECT_EQ(high, (std::vector<unsigned char>{9, 9, static_cast<unsigned char>(i), 9}));
        }
        EXPECT_THROW(codes.read(4, 6, into), RunError); // past the last row
        codes.remove();
        EXPECT_FALSE(fs::exists(folder.file(raster_spill_names[0])));
        EXPECT_TRUE(fs::exists(made));
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

// A band's file keeps the segments that join end to start with one code as runs: read back in
// chunks of a few segments, every segment comes back in order, whatever the runs: single
// segments, a line whose code changes, a line longer than a chunk, a line that ends where the
// next begins in another append, a segment drawn twice.
TEST(Spill, SegmentsKeptAsRunsComeBackInOrderAcrossChunksAndAppends)
{
    // A line of `count` segments from (i, j), a step down and right each, with one code.
    const auto line = [](std::int32_t i, std::int32_t j, int count, std::uint32_t code) {
        std::vector<Segment> out;
        for (int k = 0; k < count; ++k) {
            out.push_back({i + k, j + k, i + k + 1, j + k + 1, code});
        }
        return out;
    };
    const auto joined = [](std::vector<std::vector<Segment>> parts) {
        std::vector<Segment> out;
        for (const auto& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<Segment>> appends;
    };
    const std::vector<Case> cases{
        {"single segments", {{{0, 0, 5, 5, 1}, {7, 7, 2, 2, 2}, {-1, -1, 3, 3, 3}}}},
        {"a line whose code changes", {joined({line(0, 0, 3, 4), line(3, 3, 4, 5)})}},
        {"a line longer than chunks", {line(10, -3, 23, UINT32_MAX)}},
        {"a line split between appends", {line(0, 0, 6, 1), line(6, 6, 6, 1)}},
        {"a segment twice, and back", {{{1, 1, 2, 2, 1}, {1, 1, 2, 2, 1}, {2, 2, 1, 1, 1}}}},
        {"many lines",
         {joined({line(0, 0, 4, 1), line(50, 50, 1, 1), line(51, 51, 9, 2), line(0, 0, 2, 2),
                  line(-5, 8, 7, 3)})}},
    };
    const scratch::ScratchFolder parent;
    const SpillFolder folder(parent.path().string());
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4}, std::size_t{7}}) {
        StripSpill spill(folder, static_cast<int>(cases.size()), chunk);
        for (std::size_t c = 0; c < cases.size(); ++c) {
            for (const auto& part : cases[c].appends) {
                spill.append(static_cast<int>(c), part);
            }
        }
        spill.finish();
        for (std::size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE(std::string(cases[c].what) + ", chunk " + std::to_string(chunk));
            const std::vector<Segment> expected = joined(cases[c].appends);
            EXPECT_EQ(spill.segments(static_cast<int>(c)), expected.size());
            std::size_t most = 0;
            std::vector<Segment> got;
            spill.read(static_cast<int>(c), [&](const SegmentChunk& read) {
                most = std::max(most, read.size());
                // Decoded in pieces of three, as threads decode it.
                for (std::size_t at = 0; at < read.size(); at += 3) {
                    read.decode(at, std::min(read.size(), at + 3));
                }
                got.insert(got.end(), read.segments().begin(), read.segments().end());
            });
            EXPECT_TRUE(same(got, expected));
            EXPECT_LE(most, chunk);
        }
    }
}

// A band's file that lost its end is named, not read past.
TEST(Spill, ABandFileThatEndsEarlyIsNamed)
{
    const scratch::ScratchFolder parent;
    const SpillFolder folder(parent.path().string());
    StripSpill spill(folder, 1, 4);
    const std::vector<Segment> some{{0, 0, 1, 1, 1}, {1, 1, 2, 2, 1}, {5, 5, 6, 6, 2}};
    spill.append(0, some);
    spill.finish();
    const std::string path = folder.file("band0.seg");
    for (const std::uintmax_t cut : {std::uintmax_t{4}, std::uintmax_t{28}}) {
        SCOPED_TRACE(cut);
        fs::resize_file(path, fs::file_size(path) - cut);
        try {
            spill.read(
                0, [](const SegmentChunk&) {}, true);
            ADD_FAILURE() << "no error";
        } catch (const RunError& error) {
            EXPECT_EQ(std::string(error.what()), "cannot read " + path + ": it ends early");
        }
    }
}

// Bytes of a spill file changed in place, as another process or a bad disk might change them.
void overwrite(const std::string& path, std::size_t at, const std::vector<unsigned char>& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::vector<unsigned char> word(std::uint32_t value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// Every value read back is checked against what was written: a cell off the raster or a code
// never drawn (which the drawing and the classification would take as an index) is named, not
// used.
TEST(Spill, ValuesNeverWrittenAreNamedNotUsed)
{
    const scratch::ScratchFolder parent;
    const SpillFolder folder(parent.path().string());
    // One segment, on a raster of 10 x 20 with the codes 0 to 4: its run's words are the count,
    // the code, then the row and column of its two ends.
    const std::vector<Segment> segment{{1, 2, 3, 4, 4}};
    struct SegmentCase {
        const char* what;
        std::size_t word;
        std::uint32_t value;
        bool refused;
    };
    const std::vector<SegmentCase> segment_cases{
        {"the highest code", 1, 4, false},
        {"a code never drawn", 1, 5, true},
        {"the largest code word", 1, UINT32_MAX, true},
        {"the last row", 2, 9, false},
        {"a row below the raster", 2, 10, true},
        {"a negative row", 4, static_cast<std::uint32_t>(INT32_MIN), true},
        {"a column past the raster", 3, 20, true},
        {"a negative column", 5, UINT32_MAX, true},
        {"the largest row", 4, INT32_MAX, true},
    };
    for (const SegmentCase& c : segment_cases) {
        SCOPED_TRACE(c.what);
        StripSpill spill(folder, 1, 4);
        spill.append(0, segment);
        spill.finish();
        spill.expect(10, 20, 5);
        const std::string path = folder.file("band0.seg");
        overwrite(path, 4 * c.word, word(c.value));
        try {
            std::size_t read = 0;
            spill.read(0, [&read](const SegmentChunk& chunk) {
                chunk.decode(0, chunk.size());
                read += chunk.size();
            });
            EXPECT_FALSE(c.refused) << "no error";
            EXPECT_EQ(read, 1U);
        } catch (const RunError& error) {
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_EQ(std::string(error.what()),
                      "cannot read " + path + ": it holds a cell or a code never written");
        }
    }

    // A row of four cells, packed: its length (8 bytes), then each plane as a piece of no zero
    // and four other bytes (4 bytes of counts, the 4 bytes). The codes are 257 to 260 on two
    // planes, 1 to 4 on one.
    struct CodeCase {
        const char* what;
        int planes;
        std::uint32_t codes;
        std::size_t at;
        unsigned char value;
        bool refused;
    };
    const std::vector<CodeCase> code_cases{
        {"the highest code, one plane", 1, 41, 12, 40, false},
        {"a code never drawn, one plane", 1, 41, 13, 41, true},
        {"the largest byte, one plane", 1, 41, 15, 255, true},
        {"every byte a code, one plane", 1, 256, 14, 255, false},
        {"the highest code, two planes", 2, 300, 12, 43, false},  // 1 x 256 + 43
        {"a code never drawn, two planes", 2, 300, 12, 44, true}, // 1 x 256 + 44
        {"a high byte never drawn, two planes", 2, 300, 21, 2, true},
    };
    for (const CodeCase& c : code_cases) {
        SCOPED_TRACE(c.what);
        CodeSpill codes(folder, raster_spill_names[0], 1, 4, c.planes);
        const std::vector<unsigned char> low{1, 2, 3, 4};
        const std::vector<unsigned char> high{1, 1, 1, 1};
        const unsigned char* planes[] = {low.data(), high.data()};
        codes.append(planes);
        codes.finish();
        codes.expect_codes(c.codes);
        const std::string path = folder.file(raster_spill_names[0]);
        overwrite(path, c.at, {c.value});
        std::vector<unsigned char> back(8);
        try {
            codes.read(0, 1, [&back](std::int32_t) {
                return RowPlanes{back.data(), back.data() + 4, nullptr, nullptr};
            });
            EXPECT_FALSE(c.refused) << "no error";
            EXPECT_EQ(back[c.at - (c.at < 16 ? 12 : 16)], c.value);
        } catch (const RunError& error) {
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_EQ(std::string(error.what()),
                      "cannot read " + path + ": it holds a code never written");
        }
        codes.remove();
    }
}

// Planes packed as runs of zeros and runs of other bytes come back as they were, whatever their
// runs: none, one, short zero runs kept among other bytes, runs longer than a piece holds.
TEST(Spill, PackedPlanesComeBackAsTheyWere)
{
    const auto with = [](std::size_t size, auto&& byte) {
        std::vector<unsigned char> plane(size);
        for (std::size_t j = 0; j < size; ++j) {
            plane[j] = static_cast<unsigned char>(byte(j));
        }
        return plane;
    };
    const std::vector<std::pair<const char*, std::vector<unsigned char>>> cases = {
        {"empty", {}},
        {"one zero", {0}},
        {"one byte", {7}},
        {"all zero", std::vector<unsigned char>(200000, 0)},
        {"no zero", std::vector<unsigned char>(140000, 3)},
        {"short zero runs", with(1000, [](std::size_t j) { return j % 5 < 3 ? 0 : j % 251 + 1; })},
        {"zeros at the end", with(100, [](std::size_t j) { return j < 93 ? 1 : 0; })},
        {"seven zeros at the end", with(100, [](std::size_t j) { return j < 93 ? 0 : 1; })},
        {"a line in a row", with(70000, [](std::size_t j) { return j == 69998 ? 200 : 0; })},
        {"eight and nine zeros", with(3000, [](std::size_t j) { return j % 17 < 8 ? 0 : 5; })},
    };
    for (const auto& [what, plane] : cases) {
        SCOPED_TRACE(what);
        std::vector<unsigned char> packed{42}; // packed after what the buffer holds
        CodeSpill::pack_plane(plane.data(), plane.size(), packed);
        EXPECT_LE(packed.size(), 1 + plane.size() + 4 * (plane.size() / 65535 + 1));
        std::vector<unsigned char> back(plane.size(), 99);
        const std::span<const unsigned char> body(packed.data() + 1, packed.size() - 1);
        EXPECT_EQ(CodeSpill::unpack_plane(body, back.data(), back.size()), body.size());
        EXPECT_EQ(back, plane);
        if (!plane.empty()) {
            EXPECT_EQ(
                CodeSpill::unpack_plane(body.first(body.size() - 1), back.data(), back.size()),
                0U); // cut short
        }
    }
}

// Rows read back in runs from any row, by several threads at once, past the places the file
// keeps (a run starting between two of them), on one plane and on three.
TEST(Spill, PackedRowsAreReadBackInRunsFromAnyRowOnSeveralThreads)
{
    const scratch::ScratchFolder parent;
    const SpillFolder folder(parent.path().string());
    constexpr std::int32_t nb_lig = 53;
    constexpr std::int32_t nb_col = 300;
    const auto cell = [](std::int32_t i, std::int32_t j, int k) {
        return static_cast<unsigned char>((i * 7 + j) % 40 < 2 ? (i + j + k) % 255 + 1 : 0);
    };
    for (const int planes : {1, 3}) {
        SCOPED_TRACE(std::to_string(planes) + " planes");
        CodeSpill codes(folder, raster_spill_names[0], nb_lig, nb_col, planes);
        for (std::int32_t i = 0; i < nb_lig; ++i) {
            std::vector<std::vector<unsigned char>> row(3, std::vector<unsigned char>(nb_col));
            for (int k = 0; k < planes; ++k) {
                for (std::int32_t j = 0; j < nb_col; ++j) {
                    row[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] = cell(i, j, k);
                }
            }
            const unsigned char* bytes[] = {row[0].data(), row[1].data(), row[2].data()};
            codes.append(bytes);
        }
        codes.finish();
        EXPECT_LT(codes.bytes(), static_cast<std::uint64_t>(nb_lig * nb_col * planes) / 2);
        WorkerPool pool(3);
        const std::vector<std::pair<std::int32_t, std::int32_t>> runs = {
            {0, nb_lig}, {9, 10}, {13, 31}, {7, 8}, {50, nb_lig}, {16, 17}};
        parallel_for(pool, static_cast<int>(runs.size()), [&](int r) {
            const std::int32_t first = runs[static_cast<std::size_t>(r)].first;
            const std::int32_t last = runs[static_cast<std::size_t>(r)].second;
            std::vector<unsigned char> got(
                static_cast<std::size_t>((last - first) * nb_col * planes), 1);
            codes.read(first, last, [&](std::int32_t i) {
                RowPlanes at{};
                for (int k = 0; k < planes; ++k) {
                    at[static_cast<std::size_t>(k)] =
                        got.data() + static_cast<std::size_t>(((i - first) * planes + k) * nb_col);
                }
                return at;
            });
            for (std::int32_t i = first; i < last; ++i) {
                for (int k = 0; k < planes; ++k) {
                    for (std::int32_t j = 0; j < nb_col; ++j) {
                        const auto at =
                            static_cast<std::size_t>(((i - first) * planes + k) * nb_col + j);
                        if (got[at] != cell(i, j, k)) {
                            ADD_FAILURE() << "row " << i << " plane " << k << " column " << j;
                            return;
                        }
                    }
                }
            }
        });
        codes.remove();
    }
}

#ifndef _WIN32
// More bands than the process may open files, appended to in turn from several threads: the
// spill keeps a bounded number open and every band its segments in order.
TEST(Spill, ManyMoreBandsThanOpenFilesKeepTheirSegments)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for many more than the spill keeps open; then room for fewer (ulimit -n 40 with
    // what the process has open already): the spill keeps fewer open.
    std::size_t in_use = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++in_use;
    }
    for (const rlim_t room : {rlim_t{200}, static_cast<rlim_t>(in_use + 40)}) {
        SCOPED_TRACE(room);
        rlimit lowered = saved;
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, room);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        {
            const scratch::ScratchFolder parent;
            const SpillFolder folder(parent.path().string());
            constexpr int bands = 1500;
            StripSpill spill(folder, bands);
            WorkerPool pool(4);
            for (std::int32_t round = 0; round < 3; ++round) {
                parallel_for(pool, bands, [&spill, round](int band) {
                    const std::vector<Segment> some{{round, band, 0, 0, 1}, {round, band, 1, 1, 2}};
                    spill.append(band, some);
                });
            }
            spill.finish();
            for (const int band : {0, 63, 64, 777, bands - 1}) {
                SCOPED_TRACE(band);
                const std::vector<Segment> got = read_band(spill, band, false);
                ASSERT_EQ(got.size(), 6U);
                for (std::size_t n = 0; n < got.size(); ++n) {
                    EXPECT_EQ(got[n].ideb, static_cast<std::int32_t>(n / 2));
                    EXPECT_EQ(got[n].jdeb, band);
                    EXPECT_EQ(got[n].code, n % 2 + 1);
                }
            }
        }
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}
#endif

#ifndef _WIN32
// Three threads make, close and reopen band files (many more bands than open files) while a
// SIGTERM comes at a random moment: the folder goes whole, though a file's path may have been
// resolved just before the handler moved the folder aside.
TEST(Spill, NoSpillFileOutlivesASignalWhileThreadsMakeThem)
{
    const scratch::ScratchFolder parent;
    const std::string where = parent.path().string();
    const auto work = [&where] {
        const std::vector<Segment> segments{{0, 0, 0, 3, 1}};
        for (;;) {
            const SpillFolder folder(where);
            StripSpill spill(folder, 300);
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t) {
                threads.emplace_back([&spill, &segments, t] {
                    for (int band = t; band < 300; band += 3) {
                        spill.append(band, segments);
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    };
    const scratch::StormOutcome outcome = scratch::signal_storm(
        parent.path(), work, 400, std::chrono::seconds(4), std::chrono::microseconds(3000));
    EXPECT_EQ(outcome.failure, "") << "after " << outcome.rounds << " rounds";
}
#endif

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
