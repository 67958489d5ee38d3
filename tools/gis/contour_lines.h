// Contour lines from an OGR layer, for the contour file text (.cvl) that they make (see
// contour_text.h): one line per part of a feature, at its altitude. The
// header is the envelope of the written vertices and the range of the written altitudes, so
// the layer is read twice: once to measure it, once to write it; or, read side by side into the
// conversion where a GeoPackage records that envelope, once, measured as it is drawn.
#pragma once

#include "arguments.h"
#include "contour_text.h"
#include "gdal_support.h"

#include <ogrsf_frmts.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoline::gis {

// Gives the layer an SQL statement made back to its dataset.
struct ResultRelease {
    GDALDataset* dataset = nullptr;
    void operator()(OGRLayer* layer) const { dataset->ReleaseResultSet(layer); }
};

// A vector source opened for reading, and the layers to read, in their order.
struct LineSource {
    DatasetPtr dataset;
    std::vector<OGRLayer*> layers;
    std::unique_ptr<OGRLayer, ResultRelease> result; // the layer -sql made; released first
};

// Opens `path` as a vector source with `choice.open_options` and picks the layers: the
// result of `choice.sql`, or those named, or the only one; then applies the attribute filter
// to each. InputError for a source that cannot be opened, an unknown layer, a choice to make,
// or a statement or filter GDAL refuses.
[[nodiscard]] LineSource open_line_source(const std::string& path, const LayerChoice& choice);
// The layers' coordinate system (as defined_srs gives it), or null when they have none.
// InputError when two layers are not in the same one.
[[nodiscard]] const OGRSpatialReference* source_srs(const LineSource& source,
                                                    const std::string& path);

// The contour lines of a layer, feature by feature.
class LayerLines final : public LineFeed {
public:
    // The altitude of a feature is its `altitude_field`, or, when that is empty, the Z of the
    // vertices (which must be the same along each line). InputError for an unknown field,
    // one that holds no numbers, and Z asked of a layer that has none.
    LayerLines(OGRLayer& layer, const std::string& altitude_field, std::string source);
    // Several layers, read one after the other in this order.
    LayerLines(std::vector<OGRLayer*> layers, const std::string& altitude_field,
               std::string source);

    // Back to the first feature, the counts back to 0.
    void restart() override;
    // Each feature reprojected before its lines are taken (null: as it is), and its altitude
    // multiplied by `factor`; InputError for a feature that cannot be reprojected.
    void reproject(OGRCoordinateTransformation* transform) { transform_ = transform; }
    void scale_altitudes(double factor) { scale_ = factor; }
    // The lines of the next feature in the order of its parts (none when it is skipped whole);
    // false after the last feature.
    bool next_feature(std::vector<ContourLine>& lines) override;

    [[nodiscard]] const Skipped& skipped() const { return skipped_; }
    [[nodiscard]] std::uint64_t features_read() const { return features_read_; }
    // The FID of the feature read last.
    [[nodiscard]] GIntBig last_fid() const { return last_fid_; }
    // The share of the features read, for progress; 0 when the layer cannot tell its count.
    [[nodiscard]] double fraction_read() const override;
    [[nodiscard]] const std::string& source() const { return source_; }
    // "the layer "contours" holds", "the layers "a", "b" hold".
    [[nodiscard]] std::string layer_names() const;

private:
    void add_parts(const OGRGeometry& geometry, std::vector<ContourLine>& lines, std::size_t& used,
                   bool& any_part, double altitude);
    void add_part(const OGRSimpleCurve& curve, std::vector<ContourLine>& lines, std::size_t& used,
                  double altitude);

    std::vector<OGRLayer*> layers_;
    std::vector<int> fields_; // the altitude field of each layer; -1: the altitude is the Z
    std::size_t current_ = 0; // the layer being read
    int field_ = -1;          // the current layer's
    std::string source_;
    std::int64_t feature_count_ = -1;
    std::uint64_t features_read_ = 0;
    GIntBig last_fid_ = OGRNullFID;
    Skipped skipped_;
    OGRCoordinateTransformation* transform_ = nullptr;
    double scale_ = 1.0;
};

// Reads the layer through once. InputError when not one line would be written.
[[nodiscard]] LinesSummary measure_lines(LayerLines& lines, Progress& progress);

// A source's layers read side by side: a handle of the dataset a thread, each reading the
// features of a range of FIDs at a time through an attribute filter. Only where a GeoPackage
// provably reads a layer in the order of its FIDs, each once and none NULL, are the ranges in
// turn the features in turn: a table, or a view of one table in its order whose FID is the
// table's, and a -where that SQLite answers in that order too.
class RangedLines {
public:
    RangedLines() = default; // empty: open() makes one that reads
    // Features a handle at least: opening a handle costs about as much as reading as many.
    static constexpr std::int64_t features_a_handle = 2000;
    // Or bytes of the file a handle, for a layer of long lines, where the records are drawn
    // as they are read (each handle holds a wave of ranges of records, which text rendered on
    // every thread would multiply).
    static constexpr std::int64_t bytes_a_handle = std::int64_t{4} << 20;
    // At most `threads` handles, one for `handle_features` features or, when `handle_bytes` is
    // not 0, for `handle_bytes` bytes of the file. Null when the source cannot be read so: the
    // layer of a statement, a driver other than GeoPackage's, a layer without a FID column or
    // not read in the order of its FIDs, or too few features (and bytes) for two handles.
    [[nodiscard]] static std::unique_ptr<RangedLines>
    open(const std::string& path, const LayerChoice& choice, const LineSource& source,
         const std::string& altitude_field, int threads,
         std::int64_t handle_features = features_a_handle, std::int64_t handle_bytes = 0);

    // As LayerLines' own, for every handle.
    void reproject(const OGRCoordinateTransformation* transform);
    void scale_altitudes(double factor);

    // What measure_lines gives, the ranges read side by side on `pool`; nullopt when one of
    // them met an error (measure_lines, reading in turn, then reports it), gave its features
    // other than in the order of their FIDs (the layer is then read in turn) or no line would be
    // written.
    [[nodiscard]] std::optional<LinesSummary> measure(WorkerPool& pool, Progress& progress);
    // The records of the features of range `range`, read through handle `handle`, numbered from
    // line 0.
    void records(std::size_t range, std::size_t handle, std::vector<Record>& out);
    // The same, and what measure() counts of them in `part`; InputError where measure() finds
    // an error, features out of the order of their FIDs among them.
    void measured_records(std::size_t range, std::size_t handle, std::vector<Record>& out,
                          LinesSummary& part);
    [[nodiscard]] std::size_t ranges() const { return ranges_.size(); }
    [[nodiscard]] std::size_t handles() const { return handles_.size(); }

private:
    struct Range {
        std::size_t layer;
        std::int64_t first; // FIDs from first to last
        std::int64_t last;
    };
    struct Handle {
        DatasetPtr dataset;
        std::vector<OGRLayer*> layers;
        std::vector<std::unique_ptr<LayerLines>> lines;
        std::unique_ptr<OGRCoordinateTransformation> transform;
        std::vector<ContourLine> feature;
    };
    // The lines of the range's features through the handle, the range's filter set; the handle
    // opened on its first use, on the thread that reads through it.
    LayerLines& start(std::size_t range, Handle& handle);
    // The features of the range through the handle counted in `part`, their FIDs checked, and
    // their records appended to `out` unless it is null.
    void read_range(std::size_t range, Handle& handle, LinesSummary& part,
                    std::vector<Record>* out);

    std::string path_;
    std::vector<std::string> open_options_;
    std::vector<std::string> layer_names_;
    std::string altitude_field_;
    const OGRCoordinateTransformation* transform_ = nullptr;
    double scale_ = 1.0;

    bool user_filter_ = false;       // -where
    std::vector<std::string> where_; // each layer's filter, or empty
    std::vector<std::string> fid_;   // each layer's FID column, quoted
    std::vector<Range> ranges_;
    std::vector<std::size_t> records_; // each range's records at most, once measured
    std::vector<Handle> handles_;
};

// What a feed measured as it read is not what it gave beforehand: the lines are to be read
// again, measured first.
struct EnvelopeMismatch : std::exception {
    [[nodiscard]] const char* what() const noexcept override
    {
        return "the lines' envelope is not the one recorded";
    }
};

// The records of the ranges, a wave of ranges at a time, the handles side by side. Each wave is
// read on threads of its own while the one before is drawn (or written): the first from the
// start, the next as soon as one is handed out. It reads through the handles of `lines` from its
// construction to the end of its reading (or its destruction): one at a time on the same lines.
class RangedRecords final : public SummaryFeed {
public:
    RangedRecords(RangedLines& lines, const LinesSummary& summary, std::string path,
                  ProgressFunction progress);
    // The records of lines not measured beforehand, measured as they are read, in one reading:
    // the header's extent is `envelope` (the layers' recorded extent, say), its altitudes 0
    // until every part is handed out; then those measured, or EnvelopeMismatch when the lines'
    // envelope is not `envelope` to the bit, or no line was read. It cannot restart.
    RangedRecords(RangedLines& lines, const Extent& envelope, std::string path,
                  ProgressFunction progress);
    RangedRecords(const RangedRecords&) = delete;
    RangedRecords& operator=(const RangedRecords&) = delete;
    ~RangedRecords() override; // reading_ waits for its tasks
    // The parts of the wave read meanwhile; an error of its reading is thrown here, once the
    // waves before it are handed out.
    std::size_t next_parts(std::span<std::vector<Record>> parts, WorkerPool& pool) override;
    bool restart() override;
    [[nodiscard]] Header header() override;
    // Of the lines measured as read: what measure() gives, once every part is handed out.
    [[nodiscard]] const LinesSummary& measured() const { return measured_; }
    // The header has been given with the altitudes measured: the envelope was the one given.
    [[nodiscard]] bool confirmed() const { return confirmed_; }

private:
    // A wave holds as many ranges a handle, each a part: twice as many parts as handles to
    // convert or render side by side.
    static constexpr std::size_t ranges_a_handle = 2;
    // Starts reading the wave of ranges from next_.
    void read_ahead();

    RangedLines& lines_;
    std::size_t next_ = 0;                   // the first range not read or being read
    std::vector<std::vector<Record>> ahead_; // the wave's records, a range a part
    std::size_t ahead_count_ = 0;            // the ranges of the wave
    std::size_t handed_ = 0;                 // its parts handed out
    WorkerPool readers_;
    std::optional<Extent> expected_;     // measured as read: the envelope the header gave
    std::vector<LinesSummary> measures_; // of the wave's ranges
    LinesSummary measured_;              // of the parts handed out
    bool ended_ = false;                 // every part is handed out
    bool confirmed_ = false;
    std::unique_ptr<TaskGroup> reading_; // reading the wave; destroyed first
};

} // namespace isoline::gis
