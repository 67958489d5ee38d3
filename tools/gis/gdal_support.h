// GDAL as the companions use it: registration and the routing of its messages, owners of its
// datasets, and the coordinate systems a user may name.
#pragma once

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace isoline::gis {

// While it lives, GDAL's drivers are registered and its messages routed, on every thread: a
// failure is kept for the error that the failing call then raises, a warning goes to standard
// error as one line "<program>: warning: <text>", a debug message (only with --debug on or
// CPL_DEBUG) as GDAL's tools write it. One session at a time.
class GdalSession {
public:
    explicit GdalSession(std::string program);
    GdalSession(const GdalSession&) = delete;
    GdalSession& operator=(const GdalSession&) = delete;
    ~GdalSession();

private:
    CPLErrorHandler previous_ = nullptr;
};

// While a run writes under temporary names, the warnings GDAL gives name the final ones: `temp`
// (a temporary stem) is shown as `final` until forgotten.
void show_in_warnings(const std::string& temp, const std::string& final);
void forget_in_warnings(const std::string& temp);

// Forgets the failures reported so far.
void clear_gdal_error();
// The text of the last failure GDAL reported since clear_gdal_error(), on one line; empty when
// there was none.
[[nodiscard]] std::string gdal_failure();
// gdal_failure(), or `fallback` when GDAL gave no reason.
[[nodiscard]] std::string gdal_reason(std::string_view fallback);

// A configuration option of GDAL set on the calling thread alone while it lives; the thread's
// own setting, or none, again afterwards.
class ThreadOption {
public:
    ThreadOption(const char* key, const char* value);
    ThreadOption(const ThreadOption&) = delete;
    ThreadOption& operator=(const ThreadOption&) = delete;
    ~ThreadOption();

private:
    std::string key_;
    std::optional<std::string> previous_;
};

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// Closes a dataset that is being written: its last blocks and side files go out now. Throws
// RunError "<path>: cannot write: <reason>" when GDAL reports a failure in doing so.
void close_written(DatasetPtr& dataset, const std::string& path);

// A coordinate system in any form GDAL's tools accept (EPSG:n, WKT, PROJ string, a file
// holding one); `what` names it in the error for one GDAL does not know.
[[nodiscard]] OGRSpatialReference srs_from_user_input(const std::string& text,
                                                      const std::string& what);
// EPSG:n from PROJ's database; InputError for a code it does not hold.
[[nodiscard]] OGRSpatialReference srs_from_epsg(int code, const std::string& what);
// A WKT text, which must hold one coordinate system and nothing else; `what` names its file.
[[nodiscard]] OGRSpatialReference srs_from_wkt(std::string_view text, const std::string& what);
// The layer's or dataset's coordinate system, or null when it has none. GeoPackage names the
// absence of one "Undefined geographic SRS" or "Undefined Cartesian SRS": that is none too.
[[nodiscard]] const OGRSpatialReference* defined_srs(const OGRSpatialReference* srs);
// The coordinate system as WKT 2 on several lines, as side files hold it.
[[nodiscard]] std::string srs_wkt(const OGRSpatialReference& srs);

// A file of GDAL's virtual file systems (/vsigzip/, /vsizip/, /vsistdin/, /vsicurl/, ...),
// read from the start to the end.
class VirtualFile {
public:
    // True for a path that names one ("/vsi...").
    [[nodiscard]] static bool names_one(std::string_view path) { return path.starts_with("/vsi"); }
    // True when there is a file of that path.
    [[nodiscard]] static bool exists(const std::string& path);
    // InputError "<path>: cannot open: <reason>" when GDAL cannot open it.
    explicit VirtualFile(const std::string& path);
    VirtualFile(const VirtualFile&) = delete;
    VirtualFile& operator=(const VirtualFile&) = delete;
    ~VirtualFile();
    // Up to `size` bytes; 0 only at the end.
    std::size_t read(char* buffer, std::size_t size);
    // The size GDAL tells, 0 when it cannot tell (a stream).
    [[nodiscard]] std::uint64_t size() const { return size_; }

private:
    VSILFILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

// The bytes of a small file (or of a virtual one), at most `limit` of them: InputError naming the
// file when it cannot be read or is larger.
[[nodiscard]] std::string read_small_file(const std::string& path, std::size_t limit);
// The same for a text file, which must not hold a byte that no text holds (a NUL or another
// control byte but tab, CR and LF).
[[nodiscard]] std::string read_text_file(const std::string& path, std::size_t limit);

} // namespace isoline::gis
