// Records handed to the conversion as records: the same raster, results and errors as the
// contour text they stand for, on every way of drawing (one thread, several, in bands), whatever
// the parts they come in; and their text, read back as the same records.
#include "common/errors.h"
#include "convert.h"
#include "grid/grids.h"
#include "read/contour_reader.h"
#include "read/parallel_draw.h"
#include "read/record_feed.h"
#include "scratch_folder.h"
#include "store/raster_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace isoline {
namespace {

// The records of contour text, read with the program's reader (each keeps its line), handed out
// in parts of `part` records.
class TextFeed final : public RecordFeed {
public:
    // All the text is read here, so text the reader refuses throws from this constructor, outside
    // the try block of run. The faults under test must therefore be ones that only the conversion
    // notices, such as a vertex with no line start.
    TextFeed(const std::string& text, std::size_t part, bool again = true)
        : part_(part), again_(again)
    {
        MemorySource source(text);
        ContourReader reader(source, path_);
        Record record;
        // The first three records fill the header in this order, so "0 90 300" as the third gives
        // min_alt 90 and max_alt 300. They are kept out of records_, which starts at the fourth
        // record.
        double* const targets[3][2] = {{&header_.min_x, &header_.min_y},
                                       {&header_.max_x, &header_.max_y},
                                       {&header_.min_alt, &header_.max_alt}};
        for (int n = 1; n <= 3 && reader.next(record, n); ++n) {
            *targets[n - 1][0] = record.dval1;
            *targets[n - 1][1] = record.dval2;
        }
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            records_.insert(records_.end(), batch.begin(), batch.end());
        }
    }
    [[nodiscard]] const std::string& path() const override { return path_; }
    [[nodiscard]] Header header() override { return header_; }
    // Fills parts from the front and returns how many it filled; 0 means the records are used up.
    // Parts beyond that count keep their old contents, so a caller must not read them. With part_
    // 7 and 16 records left, the parts get 7, 7 and 2.
    std::size_t next_parts(std::span<std::vector<Record>> parts, WorkerPool& /*pool*/) override
    {
        std::size_t n = 0;
        for (; n < parts.size() && next_ < records_.size(); ++n) {
            // Taking the minimum against what is left, rather than adding part_ to next_, keeps a
            // part_ of SIZE_MAX from overflowing.
            const std::size_t count = std::min(part_, records_.size() - next_);
            parts[n].assign(records_.begin() + static_cast<std::ptrdiff_t>(next_),
                            records_.begin() + static_cast<std::ptrdiff_t>(next_ + count));
            next_ += count;
        }
        return n;
    }
    // The cursor goes back to the first record after the header in either case; only the answer
    // tells the conversion whether it may read again.
    bool restart() override
    {
        next_ = 0;
        return again_;
    }

private:
    std::string path_ = "f.cvl";
    std::size_t part_;
    bool again_;
    Header header_;
    std::vector<Record> records_;
    // Index in records_ of the first record not yet handed out; it never passes the size.
    std::size_t next_ = 0;
};

class CollectRows final : public RowSink {
public:
    void start(const ConvertResult&) override {}
    // The row number is ignored, so rows delivered out of order change the string and make the
    // comparison fail.
    void row(std::int32_t, std::span<const unsigned char> bytes) override
    {
        raster.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string raster;
};

// The raster and the levels of a run, or its error.
struct Outcome {
    std::string raster;
    std::vector<std::int64_t> levels;
    std::string error;
    bool operator==(const Outcome&) const = default;
};
// A template so that the text source and the feed go through the same steps. The rows are local to
// the try block and copied only after convert returns, so a failed run leaves raster and levels
// empty and two failures compare by message alone.
template <typename Source> Outcome run(Source& source, const ConvertRequest& request)
{
    Outcome outcome;
    try {
        CollectRows rows;
        outcome.levels = convert(source, request, rows).levels;
        outcome.raster = rows.raster;
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// Polylines at random altitudes over a 100 x 100 extent, some records on shared lines.
std::string random_contours(unsigned seed, int lines)
{
    std::mt19937 random(seed);
    // Points may fall up to 5 units outside the 0 to 100 extent, so some segments cross its edge
    // or lie beyond it.
    std::uniform_real_distribution<double> at(-5.0, 105.0);
    std::string text = "0 0 0\n0 100 100\n0 90 300\n";
    for (int k = 0; k < lines; ++k) {
        // Altitudes run from 100.5 to 299.5, inside the header's 90 to 300.
        text += "7 0 " + std::to_string(100 + static_cast<int>(random() % 200)) + ".5\n";
        text += "1 " + std::to_string(at(random)) + " " + std::to_string(at(random)) + "\n";
        for (int v = 0; v < 6; ++v) {
            // A line break follows vertices 2 and 5, so three vertices share a line and each
            // polyline takes 8 records on 4 lines.
            text += "0 " + std::to_string(at(random)) + " " + std::to_string(at(random)) +
                    (v % 3 == 2 ? "\n" : " ");
        }
    }
    return text;
}

TEST(RecordFeed, RecordsDrawTheirTextsRasterAndErrorsOnEveryWayOfDrawing)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string good = random_contours(3, 400);
    const std::vector<Case> cases{
        {"lines", good},
        {"a vertex before any line start", "0 0 0\n0 100 100\n0 0 300\n7 0 150\n0 5 5\n"},
        {"an altitude beyond 32 bits", good + "7 0 5e12\n1 3 3\n0 4 4\n"},
        {"a header altitude beyond 32 bits", "0 0 0\n0 100 100\n0 0 3e10\n7 0 5\n1 3 3\n0 4 4\n"},
    };
    const scratch::ScratchFolder spill;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int threads : {1, 3}) {
            for (const bool bands : {false, true}) {
                SCOPED_TRACE(std::to_string(threads) + (bands ? " in bands" : ""));
                // The path equals the feed's own path_, since error messages name the file and are
                // compared whole.
                ConvertRequest request{"f.cvl", 0.5, 20, {}, {}};
                request.settings.threads = threads;
                request.settings.spill_parent = spill.path().string();
                if (bands) {
                    request.settings.band_rows = 17;
                }
                MemorySource text(c.text);
                const Outcome expected = run(text, request);
                // Polylines have 8 records, so parts of 7 cut them at a different place each time:
                // the 3200 records after the header of the first case make 457 full parts and one
                // of a single record. SIZE_MAX puts everything in one part.
                for (const std::size_t part : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
                    // A new feed for each run, as a run uses up the records.
                    TextFeed feed(c.text, part);
                    const Outcome got = run(feed, request);
                    EXPECT_TRUE(got == expected)
                        << "parts of " << part << ": " << got.error << " / " << expected.error;
                }
                if (&c == &cases.front()) {
                    // Guards against two blank rasters passing as equal; an empty raster, as after
                    // an error, fails here too.
                    EXPECT_NE(expected.raster.find_first_not_of('\xff'), std::string::npos);
                } else {
                    EXPECT_NE(expected.error, "");
                }
            }
        }
    }
}

// Codes that outgrow a budget of one byte plane: a feed that can start again is read again in
// bands, one that cannot keeps the error, which names the line of its altitude record.
TEST(RecordFeed, CodesThatOutgrowTheBudgetReadTheFeedAgainUnlessItCannot)
{
    std::string contours = "0 0 0\n0 300 200\n0 100 400\n";
    // Contour k has altitude 100 + k, so the 300 contours have 300 distinct altitudes, more than
    // one byte can number.
    for (int k = 0; k < 300; ++k) {
        contours += "7 0 " + std::to_string(100 + k) + "\n1 " + std::to_string(k) + " 0\n0 " +
                    std::to_string(300 - k) + " 200\n";
    }
    ConvertRequest request{"f.cvl", 0.06, 50, {}, {}};
    request.settings.threads = 1;
    MemorySource unbounded_text(contours);
    const Outcome expected = run(unbounded_text, request);
    // These are the values of the text's header, in the order x and y minima, x and y maxima,
    // altitudes; they must change together, or the limit below would be worked out for another
    // grid.
    const GridGeometry geometry = size_grid({0, 0, 300, 200, 100, 400}, 0.06, "f.cvl");
    // Room for one plane and the reading on one thread, and nothing more, so adding a second plane
    // exceeds it.
    request.settings.memory = MemoryLimit{grid_bytes(geometry.nb_lig, geometry.nb_col, 1) +
                                              reading_bytes(1, default_read_block),
                                          "one plane"};
    const scratch::ScratchFolder spill;
    request.settings.spill_parent = spill.path().string();
    TextFeed again(contours, 64);
    const Outcome got = run(again, request);
    EXPECT_TRUE(got == expected) << got.error << " / " << expected.error;
    TextFeed once(contours, 64, false);
    const Outcome refused = run(once, request);
    EXPECT_TRUE(refused.raster.empty());
    EXPECT_TRUE(refused.error.starts_with("f.cvl:769: with 256 distinct truncated altitudes the "
                                          "altitude grid needs 2 bytes a cell"))
        << refused.error;
}

// The text of records, each on its line, reads back as the same records.
TEST(RecordFeed, TheTextOfRecordsReadsBackAsTheSameRecords)
{
    // The last line holds two records, and its 1e-300 would come back as 0 if the text were
    // written with a fixed few decimals.
    const std::string contours = random_contours(5, 50) + "9 1 2 7 0 1e-300\n";
    TextFeed feed(contours, 10);
    // A second feed over the same text serves as the reference, because the first is consumed
    // through RecordText.
    TextFeed expected(contours, SIZE_MAX);
    WorkerPool pool(3);
    RecordText text(feed, pool);
    ContourReader reader(text, "f.cvl");
    // The header must be taken first: the batches then start at the fourth record, as the feed's
    // parts do.
    const Header header = read_header(reader);
    EXPECT_EQ(header.max_alt, expected.header().max_alt);
    std::vector<Record> records;
    for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
        records.insert(records.end(), batch.begin(), batch.end());
    }
    // One vector is enough, since a part size of SIZE_MAX puts all the records in the first part.
    std::vector<std::vector<Record>> all(1);
    ASSERT_EQ(expected.next_parts(all, pool), 1U);
    // Must stop the test on a mismatch, as the loop indexes both vectors by the size of one.
    ASSERT_EQ(records.size(), all[0].size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].val, all[0][k].val);
        EXPECT_EQ(records[k].dval1, all[0][k].dval1);
        EXPECT_EQ(records[k].dval2, all[0][k].dval2);
        // Three vertices that shared a line must share it again, so the text has to keep the
        // original line breaks for later errors to name the right line.
        EXPECT_EQ(records[k].line, all[0][k].line);
    }
}

} // namespace
} // namespace isoline
