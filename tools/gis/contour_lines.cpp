// Reading contour lines from OGR features.
#include "contour_lines.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "level_raster.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

namespace isoline::gis {

namespace {

// Opens a vector source, picks the layers to read and turns their features into contour lines,
// each with one altitude and its x, y vertices. open_line_source() settles layers and filter,
// source_srs() requires the layers to agree on a coordinate system, and LayerLines walks the
// layers in order, feature by feature. The altitude comes from a numeric field or, when no field
// is named, from the vertices' Z. Features without a usable altitude or line geometry are counted
// and passed over, whereas a failed read or reprojection throws. LayerLines holds plain layer
// pointers, so the LineSource must outlive it.
std::string names_of_layers(GDALDataset& dataset)
{
    std::string names;
    for (int i = 0; i < dataset.GetLayerCount(); ++i) {
        names += (i == 0 ? "" : ", ") + std::string(dataset.GetLayer(i)->GetName());
    }
    return names;
}

std::string names_of_fields(const OGRFeatureDefn& definition)
{
    std::string names;
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
        names += (i == 0 ? "" : ", ") + std::string(definition.GetFieldDefn(i)->GetNameRef());
    }
    return names.empty() ? "none" : names;
}

// GDAL's reason, without the path it often starts with (the message names it already).
std::string reason_about(const std::string& path, std::string_view fallback)
{
    std::string reason = gdal_reason(fallback);
    if (reason.starts_with(path + ": ")) {
        reason.erase(0, path.size() + 2);
    }
    return reason;
}

// The index of the layer's altitude field, or -1 when the altitude is the Z (an empty name).
int altitude_field_of(OGRLayer& layer, const std::string& altitude_field, const std::string& source)
{
    const OGRFeatureDefn& definition = *layer.GetLayerDefn();
    const std::string layer_text = source + ": layer " + quote_text(layer.GetName());
    if (altitude_field.empty()) {
        const OGRwkbGeometryType type = layer.GetGeomType();
        if (type == wkbNone) {
            throw InputError(layer_text + " has no geometry");
        }
        // A layer of unknown type is let through, because its features may differ; next_feature()
        // then tests each geometry for Z.
        if (type != wkbUnknown && !OGR_GT_HasZ(type)) {
            throw InputError(layer_text + " has no Z (" + OGRGeometryTypeToName(type) +
                             "); name the altitude field with -a");
        }
        return -1;
    }
    const int field = definition.GetFieldIndex(altitude_field.c_str());
    if (field < 0) {
        throw InputError(layer_text + " has no field " + quote_text(altitude_field) +
                         " (fields: " + names_of_fields(definition) + ")");
    }
    const OGRFieldType type = definition.GetFieldDefn(field)->GetType();
    if (type != OFTInteger && type != OFTInteger64 && type != OFTReal) {
        throw InputError(layer_text + ": field " + quote_text(altitude_field) + " holds " +
                         OGRFieldDefn::GetFieldTypeName(type) + ", not numbers");
    }
    return field;
}

} // namespace

// The layers are the -sql result, those named with -l in the order given, or the sole layer of the
// source. Several layers without a choice are refused, with their names in the message. On return
// `layers` is never empty, which source_srs() relies on.
LineSource open_line_source(const std::string& path, const LayerChoice& choice)
{
    LineSource source;
    const std::vector<const char*> open_options = option_list(choice.open_options);
    // Cleared so that the reason quoted below belongs to this open and not to an earlier call.
    clear_gdal_error();
    source.dataset.reset(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
                   open_options.data(), nullptr)));
    if (!source.dataset) {
        throw InputError(path + ": cannot open as a vector source: " +
                         reason_about(path, "not a format GDAL reads"));
    }
    GDALDataset& dataset = *source.dataset;
    if (choice.sql) {
        // GDAL's tools read "@FILE" as the statement in FILE.
        const std::string statement =
            choice.sql->starts_with('@')
                ? read_text_file(choice.sql->substr(1), std::size_t{1} << 20)
                : *choice.sql;
        clear_gdal_error();
        OGRLayer* result = dataset.ExecuteSQL(statement.c_str(), nullptr,
                                              choice.dialect ? choice.dialect->c_str() : nullptr);
        if (result == nullptr) {
            throw InputError("-sql " + quote_text(statement) + ": " +
                             gdal_reason("the statement gives no layer"));
        }
        // A layer made by ExecuteSQL() must be handed back to the dataset that made it, so its
        // deleter carries the dataset; `layers` only borrows the pointer.
        source.result = std::unique_ptr<OGRLayer, ResultRelease>(result, ResultRelease{&dataset});
        source.layers.push_back(result);
    } else if (!choice.layers.empty()) {
        for (const std::string& name : choice.layers) {
            OGRLayer* layer = dataset.GetLayerByName(name.c_str());
            if (layer == nullptr) {
                throw InputError(path + ": no layer " + quote_text(name) +
                                 " (layers: " + names_of_layers(dataset) + ")");
            }
            source.layers.push_back(layer);
        }
    } else if (dataset.GetLayerCount() == 1) {
        source.layers.push_back(dataset.GetLayer(0));
    } else if (dataset.GetLayerCount() == 0) {
        throw InputError(path + ": holds no layer");
    } else {
        throw InputError(path + ": holds " + std::to_string(dataset.GetLayerCount()) + " layers (" +
                         names_of_layers(dataset) + "); name one or more with -l");
    }
    // With -sql the filter applies to the statement's result, then the one entry of `layers`. It
    // stays set on the layer, so later counting and reading see matching features only.
    for (OGRLayer* layer : source.layers) {
        if (!choice.where) {
            break;
        }
        // Some drivers take the filter as it is and refuse it at the first read: try one.
        clear_gdal_error();
        bool refused = layer->SetAttributeFilter(choice.where->c_str()) != OGRERR_NONE;
        if (!refused) {
            const OGRFeatureUniquePtr probe(layer->GetNextFeature());
            // A null probe is no refusal by itself, since a valid filter may match nothing; only
            // an error raised by the read counts.
            refused = !gdal_failure().empty();
            layer->ResetReading();
        }
        if (refused) {
            throw InputError("-where " + quote_text(*choice.where) + ": " +
                             gdal_reason("not an attribute filter of this source"));
        }
    }
    return source;
}

const OGRSpatialReference* source_srs(const LineSource& source, const std::string& path)
{
    const OGRSpatialReference* first = defined_srs(source.layers.front()->GetSpatialRef());
    for (OGRLayer* layer : source.layers) {
        const OGRSpatialReference* srs = defined_srs(layer->GetSpatialRef());
        // The first test also keeps a null from reaching IsSame(): past it, both are null or
        // neither is.
        if ((srs == nullptr) != (first == nullptr) || (srs != nullptr && !srs->IsSame(first))) {
            throw InputError(path + ": the layers " + quote_text(source.layers.front()->GetName()) +
                             " and " + quote_text(layer->GetName()) +
                             " are not in the same coordinate system");
        }
    }
    return first;
}

LayerLines::LayerLines(OGRLayer& layer, const std::string& altitude_field, std::string source)
    : LayerLines(std::vector<OGRLayer*>{&layer}, altitude_field, std::move(source))
{
}

// The altitude field is looked up per layer, since the same name can stand at a different index in
// each. Filters must be set before this, or feature_count_ will not match what is read.
LayerLines::LayerLines(std::vector<OGRLayer*> layers, const std::string& altitude_field,
                       std::string source)
    : layers_(std::move(layers)), source_(std::move(source))
{
    feature_count_ = 0;
    for (OGRLayer* layer : layers_) {
        fields_.push_back(altitude_field_of(*layer, altitude_field, source_));
        const std::int64_t count = layer->GetFeatureCount(TRUE);
        // One layer of unknown size makes the total -1 for good: counts of 5, -1 and 7 give 5, -1,
        // -1, and fraction_read() then stays at 0.
        feature_count_ = count < 0 || feature_count_ < 0 ? -1 : feature_count_ + count;
    }
    restart();
}

std::string LayerLines::layer_names() const
{
    std::string names;
    for (OGRLayer* layer : layers_) {
        names += (names.empty() ? "" : ", ") + quote_text(layer->GetName());
    }
    return layers_.size() == 1 ? "the layer " + names + " holds" : "the layers " + names + " hold";
}

// Must come before each new pass: it rewinds every layer and clears the counts, so that
// features_read_ and skipped_ describe one pass and not a sum.
void LayerLines::restart()
{
    for (OGRLayer* layer : layers_) {
        layer->ResetReading();
    }
    current_ = 0;
    field_ = fields_.empty() ? -1 : fields_[0];
    features_read_ = 0;
    skipped_ = {};
}

double LayerLines::fraction_read() const
{
    if (feature_count_ < 1) {
        return 0.0;
    }
    return static_cast<double>(features_read_) / static_cast<double>(feature_count_);
}

bool LayerLines::next_feature(std::vector<ContourLine>& lines)
{
    OGRFeatureUniquePtr feature;
    while (!feature && current_ < layers_.size()) {
        clear_gdal_error();
        feature.reset(layers_[current_]->GetNextFeature());
        if (!feature) {
            // The end of the layer, or a read that failed, which must not pass for the end.
            const std::string failure = gdal_failure();
            if (!failure.empty()) {
                throw InputError(source_ + ": cannot read feature " +
                                 std::to_string(features_read_ + 1) + ": " + failure);
            }
            ++current_;
            field_ = current_ < fields_.size() ? fields_[current_] : -1;
        }
    }
    if (!feature) {
        return false;
    }
    ++features_read_;
    last_fid_ = feature->GetFID();
    lines.clear();
    const OGRGeometry* geometry = feature->GetGeometryRef();
    double altitude = 0.0;
    if (geometry == nullptr) {
        ++skipped_.no_geometry;
        return true;
    }
    std::unique_ptr<OGRGeometry> reprojected;
    if (transform_ != nullptr) {
        reprojected.reset(geometry->clone());
        clear_gdal_error();
        if (reprojected->transform(transform_) != OGRERR_NONE) {
            throw InputError(
                source_ + ": feature " + std::to_string(features_read_) +
                ": cannot reproject it: " + gdal_reason("a vertex lies outside the target system"));
        }
        geometry = reprojected.get();
    }
    if (field_ >= 0) {
        if (!feature->IsFieldSetAndNotNull(field_)) {
            ++skipped_.no_altitude;
            return true;
        }
        altitude = feature->GetFieldAsDouble(field_) * scale_;
        if (!usable_altitude(altitude)) {
            ++skipped_.bad_altitude;
            return true;
        }
    } else if (!geometry->Is3D()) {
        ++skipped_.no_z;
        return true;
    }
    std::size_t used = 0;
    bool any_part = false;
    add_parts(*geometry, lines, used, any_part, altitude);
    if (!any_part) {
        ++skipped_.not_a_line;
    }
    lines.resize(used);
    return true;
}

// Goes down through nested geometries to the simple curves and hands each to add_part(). `used`
// and `any_part` run on through the recursion, so they cover the whole feature. A type that no
// branch knows adds nothing.
void LayerLines::add_parts(const OGRGeometry& geometry, std::vector<ContourLine>& lines,
                           std::size_t& used, bool& any_part, double altitude)
{
    // Must come before the type tests: a circular string is an OGRSimpleCurve too and would be
    // taken by its control points alone, and a compound curve would match no branch. The linear
    // copy holds no curves, so the recursion ends.
    if (geometry.hasCurveGeometry()) {
        // Arcs are followed by the straight segments GDAL approximates them with.
        const std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
        if (linear) {
            add_parts(*linear, lines, used, any_part, altitude);
        }
        return;
    }
    if (const auto* curve = dynamic_cast<const OGRSimpleCurve*>(&geometry)) {
        any_part = true;
        add_part(*curve, lines, used, altitude);
    } else if (const auto* polygon = dynamic_cast<const OGRCurvePolygon*>(&geometry)) {
        // Every ring, outer and inner, is a closed line.
        if (const OGRCurve* outer = polygon->getExteriorRingCurve()) {
            add_parts(*outer, lines, used, any_part, altitude);
        }
        for (int i = 0; i < polygon->getNumInteriorRings(); ++i) {
            add_parts(*polygon->getInteriorRingCurve(i), lines, used, any_part, altitude);
        }
    } else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(&geometry)) {
        for (int i = 0; i < collection->getNumGeometries(); ++i) {
            add_parts(*collection->getGeometryRef(i), lines, used, any_part, altitude);
        }
    } else if (const auto* surface = dynamic_cast<const OGRPolyhedralSurface*>(&geometry)) {
        // GDAL does not derive this class from OGRGeometryCollection, so its faces need a branch
        // of their own; each is a polygon and comes back through the ring branch.
        for (int i = 0; i < surface->getNumGeometries(); ++i) {
            add_parts(*surface->getGeometryRef(i), lines, used, any_part, altitude);
        }
    }
}

void LayerLines::add_part(const OGRSimpleCurve& curve, std::vector<ContourLine>& lines,
                          std::size_t& used, double altitude)
{
    const int count = curve.getNumPoints();
    // The coordinates are passed as functions, so the curve is checked in place, and a part turned
    // down leaves `lines` and `used` unchanged.
    if (!usable_part(
            static_cast<std::size_t>(std::max(count, 0)),
            [&curve](std::size_t i) { return curve.getX(static_cast<int>(i)); },
            [&curve](std::size_t i) { return curve.getY(static_cast<int>(i)); }, skipped_)) {
        return;
    }
    // Without a field, each part takes its altitude from its own Z values, so the parts of one
    // feature may differ.
    if (field_ < 0) {
        const auto z = part_z(
            static_cast<std::size_t>(count),
            [&](std::size_t i) { return curve.getZ(static_cast<int>(i)) * scale_; }, skipped_);
        if (!z) {
            return;
        }
        altitude = *z;
    }
    if (used == lines.size()) {
        lines.emplace_back();
    }
    ContourLine& line = lines[used++];
    line.altitude = altitude;
    line.vertices.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        line.vertices[static_cast<std::size_t>(i)] = {curve.getX(i), curve.getY(i)};
    }
}

// Makes a whole pass and leaves the reader at its end, so restart() must come before the lines are
// read again. A summary that is returned has at least one line, because a source without any
// throws.
LinesSummary measure_lines(LayerLines& lines, Progress& progress)
{
    LinesSummary summary;
    std::vector<ContourLine> feature;
    lines.restart();
    while (lines.next_feature(feature)) {
        for (const ContourLine& line : feature) {
            add_line(summary, line);
        }
        progress.update(lines.fraction_read());
    }
    summary.features = lines.features_read();
    summary.skipped = lines.skipped();
    if (summary.lines == 0) {
        std::string why = summary.skipped.total() == 0
                              ? lines.layer_names() + " no feature"
                              : skipped_text(summary.skipped, summary.features);
        throw InputError(lines.source() + ": no line to write: " + why);
    }
    return summary;
}

namespace {

// An SQL identifier in double quotes, any quote in it doubled.
std::string quoted_identifier(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// Ranges of FIDs a thread, for a wave of ranges to take about the same time.
constexpr std::int64_t ranges_a_thread = 4;
// Ranges a handle measures in a wave.
constexpr std::size_t ranges_a_measure = 4;
// Features a range at most, for the records of a wave of ranges to stay small.
constexpr std::int64_t features_a_range = 128;
// Bytes of the file a range at most, about, for a layer of long lines.
constexpr std::int64_t bytes_a_range = std::int64_t{1} << 18;

// Bytes of the file a feature at least, on average, for a layer's ranges to be cut by the sizes
// of its geometries: SQLite then finds those sizes in the table's leaf pages, a small part of
// a file whose geometries fill pages of their own.
constexpr std::int64_t bytes_a_sized_feature = std::int64_t{16} << 10;

// The bounds of ranges of FIDs from `low` to `high` that hold about `bytes` of geometry each
// (a single feature may hold more), from the sizes of the geometries of `table` in the order of
// its FIDs; empty when they cannot be had. Only the ranges' sizes depend on them: any bounds
// from `low` to `high` read the same features.
std::vector<std::int64_t> sized_bounds(GDALDataset& dataset, const std::string& table,
                                       const std::string& fid, const std::string& geometry,
                                       std::int64_t low, std::int64_t high, std::int64_t bytes)
{
    // SQLite gives a blob's length from the row's header, without reading the blob. The FID
    // comes second and computed, so that GDAL gives it as a field, not as the result's FID.
    const std::string statement =
        "SELECT length(" + geometry + ") AS n, " + fid + " * 1 AS f FROM " + table;
    clear_gdal_error();
    OGRLayer* result = dataset.ExecuteSQL(statement.c_str(), nullptr, nullptr);
    if (result == nullptr) {
        return {};
    }
    const std::unique_ptr<OGRLayer, ResultRelease> sizes(result, ResultRelease{&dataset});
    if (sizes->GetLayerDefn()->GetFieldCount() != 2) {
        return {};
    }
    // Each bound the last FID of a range; the last range ends at `high`.
    std::vector<std::int64_t> bounds;
    std::int64_t held = 0;
    std::int64_t first = low;
    for (OGRFeatureUniquePtr row(sizes->GetNextFeature()); row;
         row.reset(sizes->GetNextFeature())) {
        const std::int64_t at = row->GetFieldAsInteger64(1);
        if (at < first || at >= high) {
            continue; // before the range being cut (out of order: only its size is lost)
        }
        held += std::max<std::int64_t>(0, row->GetFieldAsInteger64(0));
        if (held >= bytes) {
            bounds.push_back(at);
            first = at + 1;
            held = 0;
        }
    }
    bounds.push_back(high);
    return bounds;
}

// The details of SQLite's plan for `statement`, a line each; nullopt when it cannot be had.
std::optional<std::vector<std::string>> query_plan(GDALDataset& dataset,
                                                   const std::string& statement)
{
    clear_gdal_error();
    OGRLayer* result =
        dataset.ExecuteSQL(("EXPLAIN QUERY PLAN " + statement).c_str(), nullptr, nullptr);
    if (result == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<OGRLayer, ResultRelease> plan(result, ResultRelease{&dataset});
    const int detail = plan->GetLayerDefn()->GetFieldIndex("detail");
    if (detail < 0) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (OGRFeatureUniquePtr row(plan->GetNextFeature()); row; row.reset(plan->GetNextFeature())) {
        lines.emplace_back(row->GetFieldAsString(detail));
    }
    return lines;
}

// True when the ranges of FIDs read in turn are provably the features of one reader in turn:
// SQLite reads the whole layer (through `where`, when given) as one scan of one table in the
// order of its rows, and a range of FIDs as a search of that same table by its rowid, so the
// FID is the rowid itself: never NULL, never twice, and rising in the order read. A view that
// orders, unites, joins or groups, or a FID that is computed, plans otherwise; so does a filter
// that SQLite answers through an index, which reads in the index's order.
bool reads_in_fid_order(GDALDataset& dataset, const std::string& table, const std::string& fid,
                        const std::optional<std::string>& where, std::int64_t low,
                        std::int64_t high)
{
    const std::string all = "SELECT * FROM " + table;
    const std::string filter = where ? "(" + *where + "\n)" : "";
    const auto whole = query_plan(dataset, where ? all + " WHERE " + filter : all);
    const auto range = query_plan(dataset, all + " WHERE " + (where ? filter + " AND " : "") + fid +
                                               " >= " + std::to_string(low) + " AND " + fid +
                                               " <= " + std::to_string(high));
    if (!whole || !range || whole->size() != 1 || range->size() != 1) {
        return false;
    }
    // Older SQLite says "SCAN TABLE t" and "SEARCH TABLE t".
    const std::string by_rowid = " USING INTEGER PRIMARY KEY (";
    const std::string between = by_rowid + "rowid>? AND rowid<?)";
    const std::string& searched = range->front();
    const std::string& scanned = whole->front();
    for (const std::string_view table_word : {"", "TABLE "}) {
        std::string search = "SEARCH ";
        search += table_word;
        if (searched.size() > search.size() + between.size() && searched.starts_with(search) &&
            searched.ends_with(between)) {
            const std::string name =
                searched.substr(search.size(), searched.size() - search.size() - between.size());
            std::string scan = "SCAN ";
            scan.append(table_word).append(name);
            search.append(name).append(by_rowid);
            return scanned == scan || scanned.starts_with(search);
        }
    }
    return false;
}

} // namespace

std::unique_ptr<RangedLines> RangedLines::open(const std::string& path, const LayerChoice& choice,
                                               const LineSource& source,
                                               const std::string& altitude_field, int threads,
                                               std::int64_t handle_features,
                                               std::int64_t handle_bytes)
{
    if (threads < 2 || choice.sql || source.result ||
        std::string_view(source.dataset->GetDriver()->GetDescription()) != "GPKG") {
        return nullptr;
    }
    std::int64_t features = 0;
    std::vector<std::int64_t> layer_features;
    for (OGRLayer* layer : source.layers) {
        layer_features.push_back(std::max<std::int64_t>(0, layer->GetFeatureCount(FALSE)));
        features += layer_features.back();
    }
    // A layer of few features may still be large: its long lines take a handle a few MiB too.
    VSIStatBufL stat{};
    const std::int64_t bytes = VSIStatL(path.c_str(), &stat) == 0 ? stat.st_size : 0;
    threads = static_cast<int>(
        std::min<std::int64_t>(threads, std::max(features / handle_features,
                                                 handle_bytes > 0 ? bytes / handle_bytes : 0)));
    if (threads < 2) {
        return nullptr;
    }
    auto ranged = std::make_unique<RangedLines>();
    for (std::size_t k = 0; k < source.layers.size(); ++k) {
        OGRLayer& layer = *source.layers[k];
        const std::string fid = layer.GetFIDColumn();
        if (fid.empty()) {
            return nullptr;
        }
        ranged->fid_.push_back(quoted_identifier(fid));
        // The user's filter stays whole within the parentheses: a line end closes an SQL
        // comment it may end with.
        ranged->where_.push_back(choice.where ? "(" + *choice.where + "\n) AND " : "");
        // Each bound a query of its own: SQLite reads the one end of the FID index for it,
        // where MIN and MAX together would read the whole table.
        const std::string table = quoted_identifier(layer.GetName());
        const auto bound = [&](std::string_view aggregate) {
            std::string query = "(SELECT ";
            query.append(aggregate).append("(").append(ranged->fid_.back()).append(") FROM ");
            return query.append(table).append(")");
        };
        std::string statement = "SELECT ";
        statement += bound("MIN");
        statement += ", ";
        statement += bound("MAX");
        clear_gdal_error();
        OGRLayer* result = source.dataset->ExecuteSQL(statement.c_str(), nullptr, nullptr);
        if (result == nullptr) {
            return nullptr;
        }
        const std::unique_ptr<OGRLayer, ResultRelease> bounds(result,
                                                              ResultRelease{source.dataset.get()});
        const OGRFeatureUniquePtr row(bounds->GetNextFeature());
        if (!row || !row->IsFieldSetAndNotNull(0) || !row->IsFieldSetAndNotNull(1)) {
            continue; // an empty layer
        }
        const std::int64_t low = row->GetFieldAsInteger64(0);
        const std::int64_t high = row->GetFieldAsInteger64(1);
        if (!reads_in_fid_order(*source.dataset, table, ranged->fid_.back(), choice.where, low,
                                high)) {
            return nullptr;
        }
        // Ranges of some features, or of bytes_a_range of long lines (of the layer's share of
        // the file), so that the waves of ranges, which the reading and the drawing take in
        // turn, are many and small.
        const std::int64_t layer_bytes = static_cast<std::int64_t>(
            static_cast<double>(bytes) * static_cast<double>(layer_features[k]) /
            static_cast<double>(std::max<std::int64_t>(1, features)));
        // The FIDs may span more than an int64_t holds (-2^62 to 2^62): the ranges are counted
        // as offsets from `low`, which an uint64_t always holds.
        const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(
            {1, threads * ranges_a_thread, layer_features[k] / features_a_range,
             std::min(layer_features[k], layer_bytes / bytes_a_range)}));
        // A layer of long lines, whose features differ much in size: ranges of about the same
        // bytes, so that no wave holds the records of many of the longest lines.
        const std::string geometry = layer.GetGeometryColumn();
        if (static_cast<std::int64_t>(count) > layer_features[k] / features_a_range &&
            layer_bytes >= bytes_a_sized_feature * layer_features[k] && !geometry.empty()) {
            const std::vector<std::int64_t> sized = sized_bounds(
                *source.dataset, table, ranged->fid_.back(), quoted_identifier(geometry), low, high,
                std::max<std::int64_t>(1, layer_bytes / static_cast<std::int64_t>(count)));
            std::int64_t first = low;
            for (const std::int64_t last : sized) {
                ranged->ranges_.push_back({k, first, last});
                first = last + 1;
            }
            if (!sized.empty()) {
                continue;
            }
        }
        const std::uint64_t span =
            static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        const std::uint64_t width = span / count + 1;
        const auto fid_at = [low](std::uint64_t offset) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
        };
        for (std::uint64_t offset = 0;; offset += width) {
            const bool last = span - offset < width;
            ranged->ranges_.push_back(
                {k, fid_at(offset), last ? high : fid_at(offset + width - 1)});
            if (last) {
                break;
            }
        }
    }
    ranged->path_ = path;
    ranged->open_options_ = choice.open_options;
    ranged->user_filter_ = choice.where.has_value();
    for (OGRLayer* layer : source.layers) {
        ranged->layer_names_.emplace_back(layer->GetName());
    }
    ranged->altitude_field_ = altitude_field;
    ranged->handles_.resize(static_cast<std::size_t>(threads));
    return ranged;
}

void RangedLines::reproject(const OGRCoordinateTransformation* transform)
{
    transform_ = transform;
}

void RangedLines::scale_altitudes(double factor) { scale_ = factor; }

LayerLines& RangedLines::start(std::size_t range, Handle& handle)
{
    if (!handle.dataset) {
        const std::vector<const char*> open_options = option_list(open_options_);
        // The ranges' filters compare FIDs: without the user's, a handle needs none of
        // SpatiaLite's SQL functions, which would take longer to load than a range to read.
        std::optional<ThreadOption> no_spatialite;
        if (!user_filter_) {
            no_spatialite.emplace("SPATIALITE_LOAD", "NO");
        }
        clear_gdal_error();
        // The source's warnings (an open option the driver does not know, ...) were shown when
        // it was opened: a handle keeps them to itself, and its failures for the error below.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        handle.dataset.reset(
            GDALDataset::FromHandle(GDALOpenEx(path_.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                               nullptr, open_options.data(), nullptr)));
        CPLPopErrorHandler();
        if (!handle.dataset) {
            throw InputError(path_ + ": cannot open again: " + gdal_reason("refused"));
        }
        if (transform_ != nullptr) {
            handle.transform.reset(transform_->Clone());
        }
        for (const std::string& name : layer_names_) {
            OGRLayer* layer = handle.dataset->GetLayerByName(name.c_str());
            if (layer == nullptr) {
                throw InputError(path_ + ": no layer " + quote_text(name) + " when opened again");
            }
            handle.layers.push_back(layer);
            auto& lines = handle.lines.emplace_back(
                std::make_unique<LayerLines>(*layer, altitude_field_, path_));
            lines->reproject(handle.transform.get());
            lines->scale_altitudes(scale_);
        }
    }
    const Range& r = ranges_[range];
    const std::string filter = where_[r.layer] + fid_[r.layer] + " >= " + std::to_string(r.first) +
                               " AND " + fid_[r.layer] + " <= " + std::to_string(r.last);
    clear_gdal_error();
    if (handle.layers[r.layer]->SetAttributeFilter(filter.c_str()) != OGRERR_NONE) {
        throw InputError(gdal_reason("the filter of a range of features is refused"));
    }
    LayerLines& lines = *handle.lines[r.layer];
    lines.restart();
    return lines;
}

void RangedLines::read_range(std::size_t range, Handle& handle, LinesSummary& part,
                             std::vector<Record>* out)
{
    const Range& r = ranges_[range];
    LayerLines& lines = start(range, handle);
    part = {};
    if (out != nullptr && range < records_.size()) {
        out->reserve(records_[range]);
    }
    long line = 0;
    GIntBig previous = 0;
    while (lines.next_feature(handle.feature)) {
        // Each FID of the range once, rising: else the ranges in turn are not the features in
        // turn.
        const GIntBig fid = lines.last_fid();
        if (fid < r.first || fid > r.last || (lines.features_read() > 1 && fid <= previous)) {
            throw InputError("features out of the order of their FIDs");
        }
        previous = fid;
        for (const ContourLine& one : handle.feature) {
            add_line(part, one);
        }
        if (out != nullptr) {
            append_line_records(handle.feature, *out, line);
        }
    }
    part.features = lines.features_read();
    part.skipped = lines.skipped();
}

std::optional<LinesSummary> RangedLines::measure(WorkerPool& pool, Progress& progress)
{
    LinesSummary summary;
    const std::size_t handles = handles_.size();
    // Each handle reads a few ranges of a wave in turn, so that the waves, which end with the
    // slowest range, are few.
    const std::size_t wave = handles * ranges_a_measure;
    std::vector<LinesSummary> parts(wave);
    records_.assign(ranges_.size(), 0);
    for (std::size_t first = 0; first < ranges_.size(); first += wave) {
        const std::size_t n = std::min(wave, ranges_.size() - first);
        try {
            parallel_for(pool, static_cast<int>(std::min(handles, n)), [&](int k) {
                Handle& handle = handles_[static_cast<std::size_t>(k)];
                for (auto at = static_cast<std::size_t>(k); at < n; at += handles) {
                    read_range(first + at, handle, parts[at], nullptr);
                }
            });
        } catch (const InputError&) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < n; ++k) {
            add_summary(summary, parts[k]);
            // A record a vertex, and an altitude record a line at most.
            records_[first + k] = parts[k].vertices + parts[k].lines;
        }
        progress.update(static_cast<double>(first + n) / static_cast<double>(ranges_.size()));
    }
    if (summary.lines == 0) {
        return std::nullopt;
    }
    return summary;
}

void RangedLines::records(std::size_t range, std::size_t handle_index, std::vector<Record>& out)
{
    Handle& handle = handles_[handle_index];
    LayerLines& lines = start(range, handle);
    if (range < records_.size()) {
        out.reserve(records_[range]);
    }
    long line = 0;
    while (lines.next_feature(handle.feature)) {
        append_line_records(handle.feature, out, line);
    }
}

void RangedLines::measured_records(std::size_t range, std::size_t handle, std::vector<Record>& out,
                                   LinesSummary& part)
{
    read_range(range, handles_[handle], part, &out);
}

RangedRecords::RangedRecords(RangedLines& lines, const LinesSummary& summary, std::string path,
                             ProgressFunction progress)
    : SummaryFeed(summary, std::move(path), std::move(progress)), lines_(lines),
      ahead_(lines.handles() * ranges_a_handle), readers_(static_cast<int>(lines.handles()) + 1)
{
    read_ahead();
}

namespace {

// The summary of lines not yet read whose envelope is `envelope`: the header's extent, its
// altitudes 0 until they are measured.
LinesSummary envelope_only(const Extent& envelope)
{
    LinesSummary summary;
    summary.envelope = envelope;
    return summary;
}

// The same doubles, bit for bit (-0 is not 0: the extent is written into the raster's place).
bool same_bits(const Extent& a, const Extent& b)
{
    const std::array<double, 4> x{a.min_x, a.min_y, a.max_x, a.max_y};
    const std::array<double, 4> y{b.min_x, b.min_y, b.max_x, b.max_y};
    return std::equal(x.begin(), x.end(), y.begin(), [](double p, double q) {
        return std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(q);
    });
}

} // namespace

RangedRecords::RangedRecords(RangedLines& lines, const Extent& envelope, std::string path,
                             ProgressFunction progress)
    : SummaryFeed(envelope_only(envelope), std::move(path), std::move(progress)), lines_(lines),
      ahead_(lines.handles() * ranges_a_handle), readers_(static_cast<int>(lines.handles()) + 1),
      expected_(envelope), measures_(ahead_.size())
{
    read_ahead();
}

Header RangedRecords::header()
{
    if (!expected_ || !ended_) {
        return SummaryFeed::header();
    }
    if (measured_.lines == 0 || !same_bits(measured_.envelope, *expected_)) {
        throw EnvelopeMismatch();
    }
    confirmed_ = true;
    return summary_header(measured_);
}

RangedRecords::~RangedRecords() = default;

void RangedRecords::read_ahead()
{
    const std::size_t first = next_;
    const std::size_t handles = lines_.handles();
    ahead_count_ = std::min(ahead_.size(), lines_.ranges() - first);
    handed_ = 0;
    next_ += ahead_count_;
    reading_ = std::make_unique<TaskGroup>(readers_);
    reading_->run(static_cast<int>(std::min(handles, ahead_count_)), [this, first, handles](int k) {
        for (auto at = static_cast<std::size_t>(k); at < ahead_count_; at += handles) {
            std::vector<Record>& part = ahead_[at];
            part.clear();
            // The room of a part is kept for the next, but not that of a range of long lines:
            // passed from part to part, it would soon be every part's.
            if (part.capacity() > records_per_part) {
                std::vector<Record>().swap(part);
            }
            if (expected_) {
                lines_.measured_records(first + at, static_cast<std::size_t>(k), ahead_[at],
                                        measures_[at]);
            } else {
                lines_.records(first + at, static_cast<std::size_t>(k), ahead_[at]);
            }
        }
    });
}

bool RangedRecords::restart()
{
    if (expected_) {
        return false; // measured as it is read: the reading that measures it anew reads again
    }
    reading_.reset(); // what it read, or failed to read, no longer matters
    next_ = 0;
    line_ = first_line;
    read_ahead();
    return true;
}

std::size_t RangedRecords::next_parts(std::span<std::vector<Record>> parts, WorkerPool&)
{
    if (reading_) {
        const std::unique_ptr<TaskGroup> read = std::move(reading_);
        read->wait();
    }
    const std::size_t n = std::min(parts.size(), ahead_count_ - handed_);
    for (std::size_t k = 0; k < n; ++k) {
        // The part's old records, which the caller is done with, are the room of a later read.
        parts[k].swap(ahead_[handed_ + k]);
        if (expected_) {
            add_summary(measured_, measures_[handed_ + k]);
        }
    }
    ended_ = n == 0 && next_ >= lines_.ranges();
    handed_ += n;
    number_lines(parts.first(n));
    if (handed_ == ahead_count_ && next_ < lines_.ranges()) {
        read_ahead();
    }
    if (progress_ && n > 0) {
        // The ranges handed out: those before the wave, and its parts handed out.
        const std::size_t handed_out = next_ - ahead_count_ + handed_;
        progress_(static_cast<double>(handed_out) / static_cast<double>(lines_.ranges()));
    }
    return n;
}

} // namespace isoline::gis
