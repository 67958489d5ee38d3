// What the Python module asks of the conversion, in plain C++ types: the one place where the
// module reaches the core and the companions' libraries, so that a change of their interfaces
// touches this file and its .cpp alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace isoline::python {

// Something wrong in what the caller gave (ValueError), or refused by the machine (OSError);
// the text is the line the programs would show after their name.
class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class SystemFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A source that could not be opened because nothing of that name exists (FileNotFoundError).
class MissingFile : public SystemFailure {
public:
    using SystemFailure::SystemFailure;
};

// A block for a raster's bytes, on huge pages where the system gives them when it is large, so
// that its first writing takes a few faults rather than one every 4 KiB; freed with operator
// delete.
[[nodiscard]] void* raster_block(std::size_t bytes);

// The allocator of a raster's bytes: they are left unset when made, since the conversion writes
// every one before it is read, on a block of raster_block().
template <typename T> class RasterAllocator {
public:
    using value_type = T;
    RasterAllocator() = default;
    template <typename U> explicit RasterAllocator(const RasterAllocator<U>& /*other*/) noexcept {}
    [[nodiscard]] T* allocate(std::size_t n)
    {
        return static_cast<T*>(raster_block(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t /*n*/) noexcept { ::operator delete(p); }
    // Made without a value: default-initialised, which leaves a byte as it is.
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const RasterAllocator<U>& /*other*/) const noexcept
    {
        return true;
    }
};
using RasterBytes = std::vector<unsigned char, RasterAllocator<unsigned char>>;

struct Bounds {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
};

struct ConversionSettings {
    double pixel = 0.0;
    std::optional<std::int64_t> interval; // absent: the program's default interval
    std::optional<Bounds> extent;         // replaces the header's extent, or the lines' envelope
    std::optional<int> threads;           // absent: as ISOLINE_THREADS, or every processor
    std::optional<std::string> memory;    // a budget as ISOLINE_MEMORY writes it (512M)
};

// What a vector source needs besides the settings, as isoline_rasterize takes it.
struct SourceSettings {
    std::optional<std::string> field; // the altitude field
    bool z = false;                   // the altitude is the Z
    std::optional<std::string> layer;
    std::optional<std::string> where;
    std::optional<std::string> srs; // replaces the source's coordinate system
    std::optional<double> offset;   // levels at offset + k x interval (isoline_rasterize -off)
};

// The rest of isoline_rasterize's command line, by its options; none of them given leaves its
// defaults.
struct RasterizeChoices {
    std::vector<std::string> layers;                 // -l, again for each
    std::optional<std::string> sql;                  // -sql
    std::optional<std::string> dialect;              // -dialect
    std::vector<std::string> open_options;           // -oo
    std::optional<std::string> target_srs;           // -t_srs
    std::optional<std::array<double, 2>> resolution; // -tr X Y, instead of the pixel
    std::optional<std::array<std::int64_t, 2>> size; // -ts COLS ROWS, instead of the pixel
    bool tap = false;                                // -tap
    bool top = false;                                // -top
    std::optional<double> interval;                  // -interval, with a fraction too
};

// The levels of lines in memory, as isoline_rasterize takes them: -interval with a fraction
// too, -off, -top. None given: the settings' interval, from the lowest altitude.
// The grid of lines in memory besides the settings' pixel and extent, as isoline_rasterize
// takes it: -ts and -tap.
struct GridChoices {
    std::optional<std::array<std::int32_t, 2>> size; // columns, rows: instead of the pixel
    bool tap = false;
    double pixel_height = 0.0; // -tr X Y's Y, the settings' pixel its X; 0: square pixels
};

struct LevelChoices {
    std::optional<double> interval;
    std::optional<double> offset;
    bool top = false;
};

// A finished conversion.
struct Raster {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    RasterBytes classes;              // rows x columns, the northern row first
    std::vector<std::int64_t> levels; // the altitude of each level, level 1 first
    std::int64_t interval = 0;
    double altitude_scale = 1.0; // levels and interval counted in units of 1/altitude_scale
    Bounds header_extent;        // the extent the raster is laid over, as given
    double pixel = 0.0;          // the width of a pixel
    double pixel_height = 0.0;   // of pixels that are not square; 0: pixel
    std::array<double, 6> geotransform{}; // GDAL's, of the raster: its place
    double min_alt = 0.0;                 // the header's altitudes
    double max_alt = 0.0;
    std::string crs;     // WKT, empty for none
    std::string source;  // what it was made from, for ISOLINE_SOURCE
    std::string skipped; // "skipped 2 lines of fewer than two vertices (40 features read)"
    std::string notice;  // the system refused some of the threads asked for: the line that says so
};

// One polyline of a feature: `count` vertices of `width` numbers each (x, y, and z when the
// width is 3 or more), row after row; the caller keeps them alive and unchanged while a
// conversion reads them.
struct Part {
    const double* values = nullptr;
    std::size_t count = 0;
    std::size_t width = 2;
};
// A feature, as a vector layer holds it: its altitude (absent: null, or the Z of its parts)
// and its parts; no geometry at all when `has_geometry` is false.
struct Feature {
    std::optional<double> altitude;
    bool has_geometry = true;
    std::vector<Part> parts;
};

// The whole's fraction done, 0 to 1; may be called from any thread, one call at a time. What
// it throws ends the conversion and comes out of the call that runs it.
using Progress = std::function<void(double)>;

// A contour file, as the program converts it.
[[nodiscard]] Raster convert_file(const std::string& path, const ConversionSettings& settings,
                                  const Progress& progress);

// Features, read as isoline_rasterize reads a layer's (the altitude from the feature, or the Z
// of each part when `z` is true), converted as the contour text they make; `crs` is kept as
// given (WKT or any form GDAL reads, made WKT where GDAL is).
[[nodiscard]] Raster convert_features(const std::vector<Feature>& features, bool z,
                                      const std::string& crs, const ConversionSettings& settings,
                                      const GridChoices& grid, const LevelChoices& levels,
                                      const Progress& progress);

// From now on a signal that Python handles (Ctrl-C, and any handler set with signal.signal) is
// left to Python during a conversion too: its spill and temporary files stay until the run,
// which sees signals_seen() change, has stopped and removed them itself.
void hand_signals_to_python();
[[nodiscard]] std::uint64_t signals_seen();

// Whether the functions below are built (they need GDAL).
[[nodiscard]] bool have_gdal();

// Any source isoline_rasterize reads: a .cvl file or a vector source.
[[nodiscard]] Raster rasterize_source(const std::string& source,
                                      const SourceSettings& source_settings,
                                      const RasterizeChoices& choices,
                                      const ConversionSettings& settings, const Progress& progress);

// What isoline_import writes: DST.cvl (and DST.prj) from a vector source, or, with
// `contour_interval`, from the contours of a DEM's band traced at offset + k x interval.
struct ImportSettings {
    std::optional<double> contour_interval;
    double offset = 0.0;
    int band = 1;
};
struct Imported {
    std::uint64_t features = 0;
    std::uint64_t lines = 0;
    std::string skipped;
};
[[nodiscard]] Imported import_contours(const std::string& source, const std::string& destination,
                                       const SourceSettings& source_settings,
                                       const ImportSettings& import_settings,
                                       const Progress& progress);

// Writes the raster as isoline_rasterize writes its output: `format` as its -of (absent: by
// the path's extension), `options` as its -co.
void write_raster(const Raster& raster, const std::string& path,
                  const std::optional<std::string>& format, const std::vector<std::string>& options,
                  const Progress& progress);

// An elevation raster interpolated from lines (isoline_surface): rows x columns altitudes in
// metres, the northern row first.
struct SurfaceRaster {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<float> values;
    Bounds extent; // the raster's own: its west, south, east and north edges
    double pixel = 0.0;
    std::vector<double> altitudes; // the lines' distinct altitudes, in order
    std::string crs;               // WKT, empty for none
    std::string skipped;
    std::string notice;
};

// Features, read as convert_features reads them, and their surface.
[[nodiscard]] SurfaceRaster surface_features(const std::vector<Feature>& features, bool z,
                                             const std::string& crs,
                                             const ConversionSettings& settings,
                                             const Progress& progress);
// Any source isoline_surface reads, and the surface it writes.
[[nodiscard]] SurfaceRaster surface_source(const std::string& source,
                                           const SourceSettings& source_settings,
                                           const ConversionSettings& settings,
                                           const Progress& progress);

} // namespace isoline::python
