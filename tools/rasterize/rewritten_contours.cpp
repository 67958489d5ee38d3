// Contour records read, rescaled, clipped and written again.
#include "rewritten_contours.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "grid/trace_droite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isoline {

namespace {

// Whole pixels by which the window must grow to reach `far` from `edge`: 0 when it reaches it.
double growth(double edge, double far, double pixel)
{
    const double pixels = std::ceil((far - edge) / pixel);
    return pixels > 0.0 ? pixels : 0.0;
}

} // namespace

std::optional<ClipFrame> clip_frame(double west, double north, double pixel, std::int32_t rows,
                                    std::int32_t cols, const Extent& lines, const std::string& path)
{
    const double left = growth(lines.min_x, west, pixel);
    const double top = growth(north, lines.max_y, pixel);
    const double right = growth(west + cols * pixel, lines.max_x, pixel);
    const double bottom = growth(lines.min_y, north - rows * pixel, pixel);
    if (left + top + right + bottom == 0.0) {
        return std::nullopt;
    }
    const double frame_cols = left + cols + right;
    const double frame_rows = top + rows + bottom;
    if (!(frame_cols < 2147483647.0 - grid_margin) || !(frame_rows < 2147483647.0 - grid_margin)) {
        throw InputError(path + ": the lines reach " + shortest(frame_cols) + " columns and " +
                         shortest(frame_rows) + " lines of pixel size " + shortest(pixel) +
                         " around the extent, more than a raster can hold: they cannot be "
                         "clipped to it");
    }
    ClipFrame c;
    c.top = static_cast<std::int32_t>(top);
    c.left = static_cast<std::int32_t>(left);
    c.rows = rows;
    c.cols = cols;
    c.west = west;
    c.north = north;
    c.frame.pix_size = pixel;
    c.frame.nb_col = static_cast<std::int32_t>(frame_cols);
    c.frame.nb_lig = static_cast<std::int32_t>(frame_rows);
    c.frame.min_x = west - left * pixel;
    c.frame.min_y = (north + top * pixel) - frame_rows * pixel;
    return c;
}

RecordRewriter::RecordRewriter(double scale, const std::optional<ClipFrame>& clip)
    : scale_(scale), clip_(clip)
{
}

RewrittenContours::RewrittenContours(ByteSource& source, const std::string& path, double scale,
                                     const std::optional<ClipFrame>& clip)
    : reader_(source, path), scale_(scale), rewriter_(scale, clip)
{
}

std::size_t RewrittenContours::read(char* buffer, std::size_t size)
{
    while (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
        if (!refill()) {
            return 0;
        }
    }
    const std::size_t n = std::min(size, pending_.size() - taken_);
    std::memcpy(buffer, pending_.data() + taken_, n);
    taken_ += n;
    return n;
}

bool RewrittenContours::refill()
{
    Record record;
    if (header_ < 3) {
        ++header_;
        if (!reader_.next(record, header_)) {
            return false; // the conversion reports the header cut short
        }
        const double scale = header_ == 3 ? scale_ : 1.0;
        append({record.val, record.dval1 * scale, record.dval2 * scale, record.line});
        return true;
    }
    const std::span<const Record> batch = reader_.next_batch();
    records_.clear();
    for (const Record& r : batch) {
        rewriter_.take(r, records_);
    }
    for (const Record& r : records_) {
        append(r);
    }
    return !batch.empty();
}

void RecordRewriter::take(const Record& r, std::vector<Record>& out)
{
    if (r.val == 7) {
        out.push_back({7, r.dval1, r.dval2 * scale_, r.line});
        has_alti_ = true;
        return;
    }
    if (!clip_) {
        out.push_back(r);
        return;
    }
    if (r.val != 0 && r.val != 1) {
        return; // skipped by the conversion as well
    }
    if (r.val == 0 && (!has_point_ || !has_alti_)) {
        out.push_back(r); // for the conversion to report
        return;
    }
    const GridGeometry& frame = clip_->frame;
    std::int32_t i = 0;
    std::int32_t j = 0;
    cell_of(frame, r.dval1, r.dval2, i, j);
    i = clamp_index(i, frame.nb_lig);
    j = clamp_index(j, frame.nb_col);
    if (r.val == 1) {
        has_point_ = true;
    } else {
        segment(r, i, j, out);
    }
    pi_ = i;
    pj_ = j;
}

bool RecordRewriter::in_window(std::int32_t i, std::int32_t j) const
{
    return i >= clip_->top && i < clip_->top + clip_->rows && j >= clip_->left &&
           j < clip_->left + clip_->cols;
}

// The segment from the current frame cell to (qi, qj), as the cells of its chain on the frame
// that lie in the window. A segment within the window whose chain there is the frame's is
// written as it is; any other as the run of its cells in the window, a step a cell, which the
// conversion draws as exactly those cells, in the same order.
void RecordRewriter::segment(const Record& record, std::int32_t qi, std::int32_t qj,
                             std::vector<Record>& out)
{
    const ClipFrame& c = *clip_;
    const auto [low_i, high_i] = std::minmax(pi_, qi);
    const auto [low_j, high_j] = std::minmax(pj_, qj);
    if (high_i < c.top || low_i >= c.top + c.rows || high_j < c.left || low_j >= c.left + c.cols) {
        return; // a chain stays within the rectangle of its ends
    }
    const auto collect = [](auto& chain) {
        chain.clear();
        return [&chain](std::int32_t i, std::int32_t j) { chain.emplace_back(i, j); };
    };
    trace_chain(c.frame.nb_lig, c.frame.nb_col, pi_, pj_, qi, qj, collect(frame_chain_));
    if (in_window(pi_, pj_) && in_window(qi, qj)) {
        const std::int32_t wi = pi_ - c.top;
        const std::int32_t wj = pj_ - c.left;
        if (!drawn_ || di_ != wi || dj_ != wj) {
            append_cell(record, 1, wi, wj, out);
        }
        trace_chain(c.rows, c.cols, wi, wj, qi - c.top, qj - c.left, collect(window_chain_));
        const bool same =
            std::equal(frame_chain_.begin(), frame_chain_.end(), window_chain_.begin(),
                       window_chain_.end(), [&c](const auto& f, const auto& w) {
                           return f.first - c.top == w.first && f.second - c.left == w.second;
                       });
        drawn_ = true;
        di_ = wi;
        dj_ = wj;
        if (same) {
            append_cell(record, 0, qi - c.top, qj - c.left, out);
            di_ = qi - c.top;
            dj_ = qj - c.left;
            return;
        }
    }
    bool first = true;
    for (const auto& [fi, fj] : frame_chain_) {
        if (!in_window(fi, fj)) {
            if (!first) {
                break; // a chain that leaves the window does not come back
            }
            continue;
        }
        const std::int32_t wi = fi - c.top;
        const std::int32_t wj = fj - c.left;
        if (first && (!drawn_ || di_ != wi || dj_ != wj)) {
            append_cell(record, 1, wi, wj, out);
        }
        append_cell(record, 0, wi, wj, out);
        first = false;
        drawn_ = true;
        di_ = wi;
        dj_ = wj;
    }
}

void RewrittenContours::append(const Record& record)
{
    for (; line_ < record.line; ++line_) {
        pending_ += '\n';
    }
    pending_ += std::to_string(record.val);
    pending_ += ' ';
    pending_ += shortest(record.dval1);
    pending_ += ' ';
    pending_ += shortest(record.dval2);
    pending_ += ' ';
}

void RecordRewriter::append_cell(const Record& record, int code, std::int32_t i, std::int32_t j,
                                 std::vector<Record>& out) const
{
    const ClipFrame& c = *clip_;
    out.push_back({code, c.west + (j + 0.5) * c.frame.pix_size,
                   c.north - (i + 0.5) * c.frame.pix_size, record.line});
}

RewrittenRecords::RewrittenRecords(RecordFeed& feed, double scale,
                                   const std::optional<ClipFrame>& clip)
    : feed_(feed), scale_(scale), clip_(clip), rewriter_(scale, clip)
{
}

Header RewrittenRecords::header()
{
    Header header = feed_.header();
    header.min_alt *= scale_;
    header.max_alt *= scale_;
    return header;
}

std::size_t RewrittenRecords::next_parts(std::span<std::vector<Record>> parts, WorkerPool& pool)
{
    given_.resize(parts.size());
    const std::size_t n = feed_.next_parts(given_, pool);
    for (std::size_t k = 0; k < n; ++k) {
        parts[k].clear();
        for (const Record& r : given_[k]) {
            rewriter_.take(r, parts[k]);
        }
    }
    return n;
}

bool RewrittenRecords::restart()
{
    if (!feed_.restart()) {
        return false;
    }
    rewriter_ = RecordRewriter(scale_, clip_);
    return true;
}

} // namespace isoline
