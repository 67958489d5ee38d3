// Contour lines held in memory and the contour file text (.cvl) they make: an altitude record
// and, for each line, a line-start record and a vertex record per further vertex, after a
// header that is the envelope of the vertices and the range of the altitudes. GDAL-free: the
// companions fill the lines from OGR layers, the Python module from arrays.
#pragma once

#include "common/byte_source.h"
#include "common/text_file.h"
#include "common/worker_pool.h"
#include "convert.h"
#include "read/record_feed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoline {

struct Vertex {
    double x = 0.0;
    double y = 0.0;
};

// One polyline at one altitude.
struct ContourLine {
    double altitude = 0.0;
    std::vector<Vertex> vertices;
};

// What was left out, and why. Features are left out whole; parts (a line of a multi-line, a
// ring of a polygon) one at a time.
struct Skipped {
    std::uint64_t no_geometry = 0;  // features
    std::uint64_t not_a_line = 0;   // features without a line or a ring: points, say
    std::uint64_t no_altitude = 0;  // features whose altitude field is null or unset
    std::uint64_t no_z = 0;         // features without Z, when the altitude is the Z
    std::uint64_t bad_altitude = 0; // features whose altitude is not finite or beyond 32 bits
    std::uint64_t bad_vertex = 0;   // parts with a coordinate that is not finite
    std::uint64_t varying_z = 0;    // parts whose Z is not the same along the line
    std::uint64_t bad_z = 0;        // parts whose Z is not finite or beyond 32 bits
    std::uint64_t short_part = 0;   // parts of fewer than two vertices
    bool operator==(const Skipped&) const = default;
    [[nodiscard]] std::uint64_t total() const
    {
        return no_geometry + not_a_line + no_altitude + no_z + bad_altitude + bad_vertex +
               varying_z + bad_z + short_part;
    }
};

// "skipped 1 feature without geometry, 2 lines of fewer than two vertices (40 features read)".
[[nodiscard]] std::string skipped_text(const Skipped& skipped, std::uint64_t features);

// An altitude the conversion takes: finite, with a 32-bit integer part.
[[nodiscard]] bool usable_altitude(double altitude);

// Whether a part of `count` vertices, whose coordinates `x(i)` and `y(i)` give, becomes a line;
// when not, the reason is counted in `skipped`.
template <typename X, typename Y>
[[nodiscard]] bool usable_part(std::size_t count, X x, Y y, Skipped& skipped)
{
    if (count < 2) {
        ++skipped.short_part;
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(x(i)) || !std::isfinite(y(i))) {
            ++skipped.bad_vertex;
            return false;
        }
    }
    return true;
}

// The altitude of a part of `count` vertices (two at least) whose altitude is its Z, `z(i)`:
// the Z of its first vertex, which every other must equal (a contour traced at one level has
// one Z, bit for bit), and which the conversion must take. nullopt when not, the reason counted
// in `skipped`.
template <typename Z>
[[nodiscard]] std::optional<double> part_z(std::size_t count, Z z, Skipped& skipped)
{
    const double altitude = z(0);
    for (std::size_t i = 1; i < count; ++i) {
        if (z(i) != altitude) {
            ++skipped.varying_z;
            return std::nullopt;
        }
    }
    if (!usable_altitude(altitude)) {
        ++skipped.bad_z;
        return std::nullopt;
    }
    return altitude;
}

// What a first reading of the lines finds: the header of the contour file and the counts.
struct LinesSummary {
    Extent envelope;
    double min_alt = 0.0;
    double max_alt = 0.0;
    std::uint64_t features = 0; // features read
    std::uint64_t lines = 0;    // lines written
    std::uint64_t vertices = 0; // vertices written
    Skipped skipped;
};

// Counts a line of `count` vertices (two at least), whose coordinates `x(i)` and `y(i)` give,
// in the summary: its vertices widen the envelope, its altitude the range.
template <typename X, typename Y>
void add_line(LinesSummary& summary, double altitude, std::size_t count, X x, Y y)
{
    Extent& e = summary.envelope;
    if (summary.lines == 0) {
        e = {x(0), y(0), x(0), y(0)};
        summary.min_alt = altitude;
        summary.max_alt = altitude;
    }
    ++summary.lines;
    summary.vertices += count;
    summary.min_alt = std::min(summary.min_alt, altitude);
    summary.max_alt = std::max(summary.max_alt, altitude);
    for (std::size_t i = 0; i < count; ++i) {
        e.min_x = std::min(e.min_x, x(i));
        e.min_y = std::min(e.min_y, y(i));
        e.max_x = std::max(e.max_x, x(i));
        e.max_y = std::max(e.max_y, y(i));
    }
}
// The same of a line held in memory.
void add_line(LinesSummary& summary, const ContourLine& line);
// Counts in `summary` the lines of `later`, a summary of the features after its own.
void add_summary(LinesSummary& summary, const LinesSummary& later);

// The three header records.
void append_header(const LinesSummary& summary, std::string& text);
// The records of one feature's lines: an altitude record before the first line and before
// every line whose altitude differs from the one before it, then the line's records.
void append_lines(std::span<const ContourLine> lines, std::string& text);

// The fraction of a reading done, 0 to 1; empty for none.
using ProgressFunction = std::function<void(double)>;

// The header records' values.
[[nodiscard]] Header summary_header(const LinesSummary& summary);
// The records that append_lines writes for one feature's lines, each on the line after the one
// before: `line` is the line of the first, and moves past the last.
void append_line_records(std::span<const ContourLine> lines, std::vector<Record>& records,
                         long& line);
// The same, the one place of that order, for lines held in any form: each_line(line_of) calls
// line_of(altitude, count, x, y) for each line of the feature in turn, x(i) and y(i) the
// coordinates of its vertex i.
template <typename EachLine>
void append_feature_records(EachLine&& each_line, std::vector<Record>& records, long& line)
{
    bool first = true;
    double last = 0.0;
    each_line([&](double altitude, std::size_t count, auto&& x, auto&& y) {
        if (first || altitude != last) {
            records.push_back({altitude_record, 0.0, altitude, line++});
        }
        first = false;
        last = altitude;
        for (std::size_t i = 0; i < count; ++i) {
            records.push_back({i == 0 ? line_start_record : vertex_record, x(i), y(i), line++});
        }
    });
}
// Records per part that a feed of lines fills: enough for a block of the drawing.
inline constexpr std::size_t records_per_part = std::size_t{1} << 16;

// Lines feature by feature, from the first again after restart().
class LineFeed {
public:
    virtual ~LineFeed() = default;
    // Back to the first feature.
    virtual void restart() = 0;
    // The lines of the next feature in the order of its parts; false after the last feature.
    virtual bool next_feature(std::vector<ContourLine>& lines) = 0;
    // The share of the features read; 0 when it is not known.
    [[nodiscard]] virtual double fraction_read() const = 0;
};

// A feed of the records of lines measured beforehand: the header from their summary, the lines
// numbered from the first after it.
class SummaryFeed : public RecordFeed {
public:
    SummaryFeed(const LinesSummary& summary, std::string path, ProgressFunction progress)
        : summary_(summary), path_(std::move(path)), progress_(std::move(progress))
    {
    }
    [[nodiscard]] const std::string& path() const override { return path_; }
    [[nodiscard]] Header header() override { return summary_header(summary_); }

protected:
    // Parts whose records, a record a line, are numbered from line 0: their lines follow those
    // of the records before them.
    void number_lines(std::span<std::vector<Record>> parts)
    {
        for (std::vector<Record>& part : parts) {
            for (Record& record : part) {
                record.line += line_;
            }
            line_ += static_cast<long>(part.size());
        }
    }

    static constexpr long first_line = 4;
    LinesSummary summary_;
    std::string path_;
    ProgressFunction progress_;
    long line_ = first_line; // of the next record
};

// The records of the contour file of a line feed, read feature by feature on the caller's
// thread: the header from the summary, then the features from the start of the feed.
class LineRecords final : public SummaryFeed {
public:
    LineRecords(LineFeed& lines, const LinesSummary& summary, std::string path,
                ProgressFunction progress);
    std::size_t next_parts(std::span<std::vector<Record>> parts, WorkerPool& pool) override;
    bool restart() override;

private:
    LineFeed& lines_;
    std::vector<ContourLine> feature_;
    bool ended_ = false;
};

// The contour file's bytes, rendered from the feed as they are read: the header from the
// summary, then the features from the start of the feed. Memory holds one feature's text.
class ContourText final : public ByteSource {
public:
    ContourText(LineFeed& lines, const LinesSummary& summary, ProgressFunction progress);
    std::size_t read(char* buffer, std::size_t size) override;
    // From the header again, the feed from its first feature: a second reading.
    bool restart() override;

private:
    LineFeed& lines_;
    LinesSummary summary_;
    ProgressFunction progress_;
    std::vector<ContourLine> feature_;
    std::string pending_;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

// A contour file, read as the program reads it (at any place, from the reading threads, when
// it is a regular file), its share read reported as progress: one report at a time, the
// fraction never going back.
class ContourFile final : public ByteSource {
public:
    // InputError "<path>: cannot open: <reason>" when it cannot be opened.
    ContourFile(const std::string& path, ProgressFunction progress);
    std::size_t read(char* buffer, std::size_t size) override;
    [[nodiscard]] bool positional() const override { return file_.positional(); }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override;
    [[nodiscard]] std::uint64_t position() const override { return file_.position(); }

private:
    void count(std::size_t bytes);

    InputFile file_;
    ProgressFunction progress_;
    double size_ = 0.0;
    std::atomic<std::uint64_t> read_{0};
    std::mutex report_;
    double reported_ = 0.0;
};

} // namespace isoline
