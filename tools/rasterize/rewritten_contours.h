// The contour text that the conversion draws when the raster is not the one the lines ask for:
// altitudes counted in the units of an interval with a fraction, and lines clipped to an extent
// smaller than theirs. Each record is read with the program's reader and written again on the
// line it came from, so that every message names the source's own lines.
#pragma once

#include "common/byte_source.h"
#include "convert.h"
#include "grid/grid_setup.h"
#include "read/contour_reader.h"
#include "read/record_feed.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoline {

// The raster as a window of a larger frame of the same pixel and alignment that holds the
// source's extent: the cells of every segment are those that the conversion draws on the frame,
// and only those inside the window are drawn.
struct ClipFrame {
    GridGeometry frame;   // laid as the conversion lays a grid, from its south-west corner
    std::int32_t top = 0; // the window's first row and column in the frame
    std::int32_t left = 0;
    std::int32_t rows = 0; // the window's
    std::int32_t cols = 0;
    double west = 0.0; // the window's north-west corner
    double north = 0.0;
};

// The frame of a window of `rows` x `cols` pixels from its north-west corner (west, north)
// that holds `lines` too: the window grown by whole pixels on each side. None when the window
// holds the extent already. InputError when the frame's counts do not fit in 32 bits.
[[nodiscard]] std::optional<ClipFrame> clip_frame(double west, double north, double pixel,
                                                  std::int32_t rows, std::int32_t cols,
                                                  const Extent& lines, const std::string& path);

// The rewriting of the coded records one at a time: the records each becomes, on its line.
class RecordRewriter {
public:
    // Altitudes times `scale`; with a frame, the lines clipped to its window.
    RecordRewriter(double scale, const std::optional<ClipFrame>& clip);
    // Appends to `out` what `record` becomes.
    void take(const Record& record, std::vector<Record>& out);

private:
    void segment(const Record& record, std::int32_t qi, std::int32_t qj, std::vector<Record>& out);
    // A line-start (code 1) or vertex (code 0) record at the centre of window cell (i, j).
    void append_cell(const Record& record, int code, std::int32_t i, std::int32_t j,
                     std::vector<Record>& out) const;
    [[nodiscard]] bool in_window(std::int32_t i, std::int32_t j) const;

    double scale_;
    std::optional<ClipFrame> clip_;
    // The lines as read: whether a point and an altitude were met, the current frame cell.
    bool has_point_ = false;
    bool has_alti_ = false;
    std::int32_t pi_ = 0;
    std::int32_t pj_ = 0;
    // The current point of the rewritten lines, a window cell, once there is one.
    bool drawn_ = false;
    std::int32_t di_ = 0;
    std::int32_t dj_ = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> frame_chain_;
    std::vector<std::pair<std::int32_t, std::int32_t>> window_chain_;
};

class RewrittenContours final : public ByteSource {
public:
    // Altitudes (those of the header's third record and of the altitude records) times
    // `scale`; with a frame, the lines clipped to its window.
    RewrittenContours(ByteSource& source, const std::string& path, double scale,
                      const std::optional<ClipFrame>& clip);
    std::size_t read(char* buffer, std::size_t size) override;

private:
    bool refill();
    // A record on its line.
    void append(const Record& record);

    ContourReader reader_;
    double scale_;
    RecordRewriter rewriter_;
    int header_ = 0;
    long line_ = 1;
    std::string pending_;
    std::size_t taken_ = 0;
    std::vector<Record> records_;
};

// The same rewriting of the records of a feed.
class RewrittenRecords final : public RecordFeed {
public:
    RewrittenRecords(RecordFeed& feed, double scale, const std::optional<ClipFrame>& clip);
    [[nodiscard]] const std::string& path() const override { return feed_.path(); }
    [[nodiscard]] Header header() override;
    std::size_t next_parts(std::span<std::vector<Record>> parts, WorkerPool& pool) override;
    bool restart() override;

private:
    RecordFeed& feed_;
    double scale_;
    std::optional<ClipFrame> clip_;
    RecordRewriter rewriter_;
    std::vector<std::vector<Record>> given_;
};

} // namespace isoline
