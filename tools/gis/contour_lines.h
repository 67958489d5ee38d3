// Contour lines from an OGR layer, and the contour file text (.cvl) that they make: an altitude
// record and, for each part, a line-start record and a vertex record per further vertex. The
// header is the envelope of the written vertices and the range of the written altitudes, so
// the layer is read twice: once to measure it, once to write it.
#pragma once

#include "command_line.h"
#include "common/byte_source.h"
#include "convert.h"
#include "gdal_support.h"

#include <ogrsf_frmts.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isoline::gis {

struct Vertex {
    double x = 0.0;
    double y = 0.0;
};

// One polyline of a feature at one altitude.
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
class LayerLines {
public:
    // The altitude of a feature is its `altitude_field`, or, when that is empty, the Z of the
    // vertices (which must be the same along each line). InputError for an unknown field,
    // one that holds no numbers, and Z asked of a layer that has none.
    LayerLines(OGRLayer& layer, const std::string& altitude_field, std::string source);
    // Several layers, read one after the other in this order.
    LayerLines(std::vector<OGRLayer*> layers, const std::string& altitude_field,
               std::string source);

    // Back to the first feature, the counts back to 0.
    void restart();
    // Each feature reprojected before its lines are taken (null: as it is), and its altitude
    // multiplied by `factor`; InputError for a feature that cannot be reprojected.
    void reproject(OGRCoordinateTransformation* transform) { transform_ = transform; }
    void scale_altitudes(double factor) { scale_ = factor; }
    // The lines of the next feature in the order of its parts (none when it is skipped whole);
    // false after the last feature.
    bool next_feature(std::vector<ContourLine>& lines);

    [[nodiscard]] const Skipped& skipped() const { return skipped_; }
    [[nodiscard]] std::uint64_t features_read() const { return features_read_; }
    // The share of the features read, for progress; 0 when the layer cannot tell its count.
    [[nodiscard]] double fraction_read() const;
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
    Skipped skipped_;
    OGRCoordinateTransformation* transform_ = nullptr;
    double scale_ = 1.0;
};

// What the first reading finds: the header of the contour file and the counts.
struct LinesSummary {
    Extent envelope;
    double min_alt = 0.0;
    double max_alt = 0.0;
    std::uint64_t features = 0; // features read
    std::uint64_t lines = 0;    // lines written
    std::uint64_t vertices = 0; // vertices written
    Skipped skipped;
};

// Reads the layer through once. InputError when not one line would be written.
[[nodiscard]] LinesSummary measure_lines(LayerLines& lines, Progress& progress);

// The three header records.
void append_header(const LinesSummary& summary, std::string& text);
// The records of one feature's lines: an altitude record before the first line and before
// every line whose altitude differs from the one before it, then the line's records.
void append_lines(const std::vector<ContourLine>& lines, std::string& text);

// The contour file's bytes, rendered from the layer as they are read: the header from the
// summary, then the features from the start of the layer. Memory holds one feature's text.
class ContourText final : public ByteSource {
public:
    ContourText(LayerLines& lines, const LinesSummary& summary, Progress& progress);
    std::size_t read(char* buffer, std::size_t size) override;

private:
    LayerLines& lines_;
    Progress& progress_;
    std::vector<ContourLine> feature_;
    std::string pending_;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

} // namespace isoline::gis
