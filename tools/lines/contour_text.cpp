// Contour lines written as contour file records, streamed as the conversion reads them; and the
// contour file read with its progress.
#include "contour_text.h"

#include "common/errors.h"
#include "common/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace isoline {

namespace {

// Turns contour lines, pulled one feature at a time from a LineFeed, into records (LineRecords) or
// into text (ContourText), and reads a finished contour file while reporting the share read. Both
// renderings need a LinesSummary gathered beforehand, because the header with the envelope and the
// altitude range comes before the first line. Each keeps a reference to its feed and moves it on,
// so two readers of one feed cannot take turns: either one's restart sends the other back as well.
std::string plural(std::uint64_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

void append_pair(std::string& text, char code, double a, double b)
{
    text += code;
    text += ' ';
    text += shortest(a);
    text += ' ';
    text += shortest(b);
    text += '\n';
}

} // namespace

// Callers ask for this once total() is not zero; with no count set the text would give no reason.
std::string skipped_text(const Skipped& s, std::uint64_t features)
{
    const std::pair<std::uint64_t, const char*> features_skipped[]{
        {s.no_geometry, "without geometry"},
        {s.not_a_line, "without a line or a polygon"},
        {s.no_altitude, "with a null altitude"},
        {s.no_z, "without Z"},
        {s.bad_altitude, "with an altitude beyond 32 bits or not finite"},
    };
    const std::pair<std::uint64_t, const char*> parts_skipped[]{
        {s.bad_vertex, "with a coordinate that is not finite"},
        {s.varying_z, "whose Z varies along the line"},
        {s.bad_z, "with a Z beyond 32 bits or not finite"},
        {s.short_part, "of fewer than two vertices"},
    };
    std::string text = "skipped ";
    // Shared by both loops, so that the first reason about lines gets its comma when one about
    // features came before it.
    bool first = true;
    for (const auto& [count, why] : features_skipped) {
        if (count != 0) {
            text += (first ? "" : ", ") + plural(count, "feature ", "features ") + why;
            first = false;
        }
    }
    for (const auto& [count, why] : parts_skipped) {
        if (count != 0) {
            text += (first ? "" : ", ") + plural(count, "line ", "lines ") + why;
            first = false;
        }
    }
    return text + " (" + plural(features, "feature", "features") + " read)";
}

// The finite test comes first, so that fits_int32 is not handed a NaN or an infinity.
bool usable_altitude(double altitude) { return std::isfinite(altitude) && fits_int32(altitude); }

void add_line(LinesSummary& summary, const ContourLine& line)
{
    const std::vector<Vertex>& v = line.vertices;
    add_line(
        summary, line.altitude, v.size(), [&v](std::size_t i) { return v[i].x; },
        [&v](std::size_t i) { return v[i].y; });
}

void add_summary(LinesSummary& summary, const LinesSummary& later)
{
    // A later summary without lines holds zeros for its envelope and altitudes, which would
    // stretch the ranges to 0; its features and skipped counts are still added below.
    if (later.lines != 0) {
        // Seeds the ranges for the same reason: merging a lowest altitude of 120 into an untouched
        // summary would otherwise give 0. The test needs summary.lines as it was, so the counts
        // are added after it.
        if (summary.lines == 0) {
            summary.envelope = later.envelope;
            summary.min_alt = later.min_alt;
            summary.max_alt = later.max_alt;
        }
        Extent& e = summary.envelope;
        e.min_x = std::min(e.min_x, later.envelope.min_x);
        e.min_y = std::min(e.min_y, later.envelope.min_y);
        e.max_x = std::max(e.max_x, later.envelope.max_x);
        e.max_y = std::max(e.max_y, later.envelope.max_y);
        summary.min_alt = std::min(summary.min_alt, later.min_alt);
        summary.max_alt = std::max(summary.max_alt, later.max_alt);
    }
    summary.features += later.features;
    summary.lines += later.lines;
    summary.vertices += later.vertices;
    Skipped& s = summary.skipped;
    const Skipped& t = later.skipped;
    s.no_geometry += t.no_geometry;
    s.not_a_line += t.not_a_line;
    s.no_altitude += t.no_altitude;
    s.no_z += t.no_z;
    s.bad_altitude += t.bad_altitude;
    s.bad_vertex += t.bad_vertex;
    s.varying_z += t.varying_z;
    s.bad_z += t.bad_z;
    s.short_part += t.short_part;
}

// Three lines of text, which is why SummaryFeed numbers the first record after them 4.
void append_header(const LinesSummary& summary, std::string& text)
{
    append_pair(text, '0', summary.envelope.min_x, summary.envelope.min_y);
    append_pair(text, '0', summary.envelope.max_x, summary.envelope.max_y);
    append_pair(text, '0', summary.min_alt, summary.max_alt);
}

void append_lines(std::span<const ContourLine> lines, std::string& text)
{
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const ContourLine& line = lines[k];
        // The comparison stays within the span, so each feature opens with its own altitude record
        // even when the feature before ended at the same altitude. Altitudes 10, 10, 20 give a
        // record before the first and the third line. append_feature_records makes the same
        // choice, and must, or its line numbers would drift from this text.
        if (k == 0 || line.altitude != lines[k - 1].altitude) {
            text += "7 0 ";
            text += shortest(line.altitude);
            text += '\n';
        }
        for (std::size_t i = 0; i < line.vertices.size(); ++i) {
            append_pair(text, i == 0 ? '1' : '0', line.vertices[i].x, line.vertices[i].y);
        }
    }
}

Header summary_header(const LinesSummary& summary)
{
    const Extent& e = summary.envelope;
    return {e.min_x, e.min_y, e.max_x, e.max_y, summary.min_alt, summary.max_alt};
}

void append_line_records(std::span<const ContourLine> lines, std::vector<Record>& records,
                         long& line)
{
    // Three lines of two vertices at altitudes 10, 10, 20 make 2 altitude records and 6 vertex
    // records, so a `line` of 4 comes back as 12.
    append_feature_records(
        [lines](auto&& line_of) {
            for (const ContourLine& contour : lines) {
                const std::vector<Vertex>& v = contour.vertices;
                line_of(
                    contour.altitude, v.size(), [&v](std::size_t i) { return v[i].x; },
                    [&v](std::size_t i) { return v[i].y; });
            }
        },
        records, line);
}

LineRecords::LineRecords(LineFeed& lines, const LinesSummary& summary, std::string path,
                         ProgressFunction progress)
    : SummaryFeed(summary, std::move(path), std::move(progress)), lines_(lines)
{
    // The feed may have been read to its end to measure the summary.
    lines_.restart();
}

bool LineRecords::restart()
{
    lines_.restart();
    line_ = first_line;
    ended_ = false;
    return true;
}

std::size_t LineRecords::next_parts(std::span<std::vector<Record>> parts, WorkerPool& /*pool*/)
{
    std::size_t n = 0;
    while (n < parts.size() && !ended_) {
        std::vector<Record>& part = parts[n];
        part.clear();
        // Checked between features, which are not split: a part at 65,000 records that takes a
        // feature of 1,000 ends at 66,000, above records_per_part. Features without lines add
        // nothing and the loop goes on.
        while (part.size() < records_per_part) {
            if (!lines_.next_feature(feature_)) {
                ended_ = true;
                break;
            }
            append_line_records(feature_, part, line_);
        }
        // A part is empty here only when the feed has ended. An empty first part is counted all
        // the same, and the return below turns that into 0.
        if (!part.empty() || n == 0) {
            ++n;
        }
        if (progress_) {
            progress_(lines_.fraction_read());
        }
    }
    return ended_ && n == 1 && parts[0].empty() ? 0 : n;
}

ContourText::ContourText(LineFeed& lines, const LinesSummary& summary, ProgressFunction progress)
    : lines_(lines), summary_(summary), progress_(std::move(progress))
{
    (void)restart();
}

bool ContourText::restart()
{
    lines_.restart();
    pending_.clear();
    taken_ = 0;
    ended_ = false;
    append_header(summary_, pending_);
    return true;
}

std::size_t ContourText::read(char* buffer, std::size_t size)
{
    // A loop, since a feature without lines renders to no text; returning 0 for it would look like
    // the end of the file.
    while (taken_ == pending_.size()) {
        if (ended_) {
            return 0;
        }
        pending_.clear();
        taken_ = 0;
        if (!lines_.next_feature(feature_)) {
            ended_ = true;
            continue;
        }
        append_lines(feature_, pending_);
        if (progress_) {
            progress_(lines_.fraction_read());
        }
    }
    // Gives at most what is left of the current text: 100 bytes pending and a buffer of 64 make
    // reads of 64 and 36, and only the next call fetches a feature.
    const std::size_t n = std::min(size, pending_.size() - taken_);
    std::memcpy(buffer, pending_.data() + taken_, n);
    taken_ += n;
    return n;
}

ContourFile::ContourFile(const std::string& path, ProgressFunction progress)
    : progress_(std::move(progress))
{
    // Cleared so that an older error is not reported when the open fails without setting errno;
    // the message then says "not a file".
    errno = 0;
    file_ = InputFile::open(path);
    if (!file_.is_open()) {
        // Copied before the message is built, as that may change errno.
        const int reason = errno;
        throw InputError(path + ": cannot open: " +
                         (reason != 0 ? system_reason(reason) : std::string("not a file")));
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // An unknown size becomes 0, which makes count() report nothing.
    size_ = error ? 0.0 : static_cast<double>(size);
}

std::size_t ContourFile::read(char* buffer, std::size_t size)
{
    const std::size_t n = file_.read(buffer, size);
    count(n);
    return n;
}

std::size_t ContourFile::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    const std::size_t n = file_.read_at(offset, buffer, size);
    count(n);
    return n;
}

void ContourFile::count(std::size_t bytes)
{
    // The new total is taken atomically before the lock, so threads may reach the lock out of
    // order. With totals of 100 and 200 out of 400, 0.5 may be reported first, and 0.25 is then
    // dropped by the comparison with reported_.
    const std::uint64_t total = read_ += bytes;
    if (!progress_ || size_ <= 0.0) {
        return;
    }
    const std::lock_guard lock(report_);
    // Bytes read twice count twice, so the share is capped at 1.
    const double fraction = std::min(1.0, static_cast<double>(total) / size_);
    if (fraction > reported_) {
        reported_ = fraction;
        // Called with the lock held, so the callback must not read this file itself: it would wait
        // on its own lock.
        progress_(fraction);
    }
}

} // namespace isoline
