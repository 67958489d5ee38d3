// Contour text rendered on several threads in waves: the same bytes as the text rendered
// feature by feature, whatever the threads, the features (some without a line) and the reads.
#include "contour_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace isoline::gis {
namespace {

using Features = std::vector<std::vector<ContourLine>>;

// Serves features already in memory as the feed of the simple rendering. It keeps a reference, so
// the vector must outlive it.
class VectorFeed final : public LineFeed {
public:
    explicit VectorFeed(const Features& features) : features_(features) {}
    void restart() override { next_ = 0; }
    bool next_feature(std::vector<ContourLine>& lines) override
    {
        if (next_ == features_.size()) {
            return false;
        }
        // Replaces whatever the caller's vector held, so a feature without lines leaves it empty
        // while the call still returns true.
        lines = features_[next_++];
        return true;
    }
    [[nodiscard]] double fraction_read() const override { return 0.0; }

private:
    const Features& features_;
    std::size_t next_ = 0;
};

std::string read_all(ByteSource& source, std::size_t step)
{
    std::string bytes;
    std::vector<char> buffer(step);
    // Only a read of 0 bytes ends the loop; a read shorter than `step` is accepted.
    for (std::size_t n = source.read(buffer.data(), step); n != 0;
         n = source.read(buffer.data(), step)) {
        EXPECT_LE(n, step);
        bytes.append(buffer.data(), n);
    }
    return bytes;
}

Features random_features(std::size_t count)
{
    // The fixed seed makes a failure repeatable. Both renderings get the same features, so the
    // values themselves do not matter.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    // A quarter of the features, on average, get no line at all. The same distribution later picks
    // the altitude among 0, 12.5, 25 and 37.5.
    std::uniform_int_distribution<int> parts(0, 3);
    std::uniform_int_distribution<int> vertices(2, 40);
    Features features(count);
    for (auto& feature : features) {
        for (int p = parts(random); p > 0; --p) {
            ContourLine& line = feature.emplace_back();
            line.altitude = static_cast<double>(parts(random)) * 12.5;
            for (int v = vertices(random); v > 0; --v) {
                line.vertices.push_back({coordinate(random), coordinate(random)});
            }
        }
    }
    return features;
}

TEST(ParallelText, GivesTheBytesOfTheTextRenderedFeatureByFeature)
{
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
        const Features features = random_features(count);
        // The summary has to cover every line before either rendering starts, because the header
        // is written from it ahead of the features.
        LinesSummary summary;
        for (const auto& feature : features) {
            for (const ContourLine& line : feature) {
                add_line(summary, line);
            }
        }
        VectorFeed feed(features);
        ContourText simple(feed, summary, {});
        const std::string expected = read_all(simple, 4096);
        for (const int threads : {1, 2, 5}) {
            for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
                SCOPED_TRACE(std::to_string(count) + " features, " + std::to_string(threads) +
                             " threads, reads of " + std::to_string(step));
                std::string header;
                append_header(summary, header);
                std::vector<double> reported;
                // The ready header goes in first, then a callback that appends the text of feature
                // i. It only reads `features`, and `out` is the string it is handed.
                ParallelText text(
                    header, features.size(),
                    [&features](std::size_t i, std::string& out) {
                        append_lines(features[i], out);
                    },
                    threads, [&reported](double fraction) { reported.push_back(fraction); });
                EXPECT_EQ(read_all(text, step), expected);
                // Without features no progress report is required. Otherwise the fractions may not
                // fall and the last one must be exactly 1.
                if (count != 0) {
                    ASSERT_FALSE(reported.empty());
                    EXPECT_EQ(reported.back(), 1.0);
                    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
                }
            }
        }
    }
}

} // namespace
} // namespace isoline::gis
