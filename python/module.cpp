// The extension `isoline._isoline`: Python's arguments made settings and features, the
// conversion run with the GIL released, its raster handed back as a numpy array without a copy,
// and its errors raised as ValueError and OSError. The package (isoline/__init__.py) wraps it.
#include "isoline_core.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace isoline::python {

namespace {

// Thrown through the conversion when the progress function raised, Ctrl-C was pressed, or a
// signal was handed to Python; the Python error, if any, is kept for the caller.
struct Stopped {};

// The progress function of one call, told of every 1 % at most, and Ctrl-C looked for then.
class ProgressCall {
public:
    // None is accepted as the function; report() then calls nothing but still looks for signals.
    explicit ProgressCall(py::object function) : function_(std::move(function)) {}

    // The Progress captures this object's address, so the ProgressCall must stay in place until
    // the work has returned. The callers keep it as a local variable around run().
    [[nodiscard]] Progress function()
    {
        return [this](double fraction) { report(fraction); };
    }

    // Runs the conversion without the GIL; the error of the progress function, if it raised,
    // comes out of it. A signal that Python handles stops the run, whose files are then gone, and
    // Python's handlers run: what they raise comes out; when they raise nothing, the run starts
    // again, as Python's own calls do when a signal interrupts them.
    template <typename Work> auto run(Work&& work)
    {
        // Each turn is one whole run from its beginning, so the work must only read what it
        // captures: something moved out in the first run would be gone in the second.
        for (;;) {
            // Taken before the GIL is released, so that a signal arriving from here on shows as a
            // changed count at the next report().
            signals_ = signals_seen();
            try {
                // Lives in the try block alone: it is destroyed while the exception unwinds, so
                // the GIL is held again in the handler and in the checks below. Exceptions other
                // than Stopped leave the loop the same way, for the translator of the module.
                const py::gil_scoped_release release;
                // The result is made while the GIL is released, so the work must return plain C++
                // values, not Python objects.
                return work(function());
            } catch (const Stopped&) {
                // Two cases end in Stopped: with error_ set, Python code raised inside report();
                // with error_ empty, the count of signals had changed and Python's handlers have
                // yet to run.
                if (error_) {
                    throw std::move(*error_);
                }
            }
            // Python runs its handlers in the main thread only. Elsewhere this call returns 0 and
            // the work starts again, with the new count taken at the top of the loop, so the same
            // signal does not stop it twice.
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            // Without this the new run would stay silent until it passed the old one: stopped at
            // 0.40, nothing below 0.41 would be reported.
            reported_ = -1.0;
        }
    }

private:
    // Called by the conversion from whichever thread has progress to tell, without the GIL. As the
    // calls come one at a time, reported_ and error_ need no lock.
    void report(double fraction)
    {
        // Looked at before the 1 % filter and without the GIL, so that a signal stops the run at
        // the next call even when that call has nothing new to report.
        if (signals_seen() != signals_) {
            throw Stopped{};
        }
        // Starting from -1, a first 0.0 passes, and 0.005 after it is dropped. The second half
        // lets the end through: after 0.995, 1.0 is less than 1.005 but is still reported, once,
        // since a second 1.0 finds reported_ at 1.0. Dropped calls return before the GIL is asked
        // for.
        if (fraction < reported_ + 0.01 && !(fraction >= 1.0 && reported_ < 1.0)) {
            return;
        }
        reported_ = fraction;
        // Needed by all that follows, which touches Python objects. Being outside the try block,
        // it is still held when the error is stored, and is given up as Stopped leaves for the
        // conversion.
        const py::gil_scoped_acquire gil;
        try {
            // A handler that raises, as the default one for Ctrl-C does with KeyboardInterrupt,
            // takes the same path as an error of the progress function.
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            if (!function_.is_none()) {
                function_(fraction);
            }
        } catch (py::error_already_set& error) {
            // The Python error waits here while an empty Stopped crosses the conversion, which
            // runs without the GIL; run() throws it again once the GIL is back.
            error_.emplace(std::move(error));
            throw Stopped{};
        }
    }

    py::object function_;
    // The last fraction passed on in this run; -1 lies far enough below 0 for the first one to
    // pass.
    double reported_ = -1.0;
    std::uint64_t signals_ = 0; // the signals handed to Python when the run started
    // Set only by report(); its presence is how run() tells a Python error from a signal still to
    // be handled.
    std::optional<py::error_already_set> error_;
};

// A path as the system takes it: one with a NUL in it would be cut short there, so it is refused
// as Python's open() refuses it.
void check_path(const std::string& path, const char* argument)
{
    if (path.find('\0') != std::string::npos) {
        // The argument's name only serves the message, as in "path: embedded null byte".
        throw py::value_error(std::string(argument) + ": embedded null byte");
    }
}

// None leaves the budget absent. A number becomes its decimal digits, 536870912 giving
// "536870912", and a string such as "512M" goes through as it is; its form is not examined here.
std::optional<std::string> memory_text(const py::object& memory)
{
    if (memory.is_none()) {
        return std::nullopt;
    }
    // In Python a bool is also an int, so it has to be refused first: True would otherwise become
    // the text "True".
    if (py::isinstance<py::bool_>(memory) ||
        !(py::isinstance<py::int_>(memory) || py::isinstance<py::str>(memory))) {
        throw py::type_error("memory must be a number of bytes or a size such as '512M'");
    }
    return py::str(memory).cast<std::string>();
}

// An absent extent stays absent. The length is checked before the four numbers are read; their
// order (min before max) is not looked at here.
std::optional<Bounds> bounds_of(const std::optional<std::vector<double>>& extent)
{
    if (!extent) {
        return std::nullopt;
    }
    if (extent->size() != 4) {
        throw py::value_error("extent must be four numbers: min_x, min_y, max_x, max_y");
    }
    const std::vector<double>& e = *extent;
    return Bounds{e[0], e[1], e[2], e[3]};
}

// The braces fill ConversionSettings by position, so the order here must follow the order of its
// fields. It reads a Python object, so it is called with the GIL held, before the run.
ConversionSettings settings_of(double pixel, std::optional<std::int64_t> interval,
                               const std::optional<std::vector<double>>& extent,
                               std::optional<int> threads, const py::object& memory)
{
    return {pixel, interval, bounds_of(extent), threads, memory_text(memory)};
}

// The same order as bounds_of() takes, so a tuple given out can be given back as an extent.
py::tuple tuple_of(const Bounds& b) { return py::make_tuple(b.min_x, b.min_y, b.max_x, b.max_y); }

// The raster as the package's Result takes it; the array owns the bytes.
py::dict result_of(Raster raster)
{
    // Moving the vector hands over its buffer, so no byte is copied; on the heap, the vector can
    // outlive this call for as long as numpy needs it.
    auto bytes = std::make_unique<RasterBytes>(std::move(raster.classes));
    unsigned char* data = bytes->data();
    // The capsule deletes the vector when the last array that refers to it is gone. Until it is
    // made, the unique_ptr remains the owner, so a failure here frees the bytes; once it is made,
    // release() must follow or they would be freed twice.
    const py::capsule owner(
        bytes.get(), [](void* p) { std::unique_ptr<RasterBytes>(static_cast<RasterBytes*>(p)); });
    static_cast<void>(bytes.release());
    py::dict d;
    // With a base object given, numpy uses the memory in place and keeps a reference to that base;
    // without one, pybind11 would copy the data.
    d["classes"] = py::array_t<unsigned char>({raster.rows, raster.columns}, data, owner);
    // Levels of an interval with a fraction are reals; whole ones stay integers.
    if (raster.altitude_scale == 1.0) {
        d["levels"] = py::tuple(py::cast(raster.levels));
        d["interval"] = raster.interval;
    } else {
        std::vector<double> levels;
        for (const std::int64_t level : raster.levels) {
            // A level of 25 with a scale of 10 comes out as 2.5.
            levels.push_back(static_cast<double>(level) / raster.altitude_scale);
        }
        d["levels"] = py::tuple(py::cast(levels));
        d["interval"] = static_cast<double>(raster.interval) / raster.altitude_scale;
    }
    // The counts go out undivided too, whatever the scale: together with altitude_scale they are
    // the exact integers that write_file() takes as levels and interval.
    d["level_units"] = py::tuple(py::cast(raster.levels));
    d["interval_units"] = raster.interval;
    d["altitude_scale"] = raster.altitude_scale;
    d["header_extent"] = tuple_of(raster.header_extent);
    d["pixel"] = raster.pixel;
    // In a Raster, 0 stands for square pixels; Python gets the real height. write_file() turns it
    // back.
    d["pixel_height"] = raster.pixel_height > 0.0 ? raster.pixel_height : raster.pixel;
    d["geotransform"] = py::tuple(py::cast(raster.geotransform));
    d["min_alt"] = raster.min_alt;
    d["max_alt"] = raster.max_alt;
    // An empty text becomes None, and write_file() turns None into an empty text again.
    d["crs"] = raster.crs.empty() ? py::object(py::none()) : py::object(py::str(raster.crs));
    d["source"] = raster.source;
    d["skipped"] = raster.skipped;
    d["notice"] = raster.notice;
    return d;
}

// The coordinates of the features, held while a conversion reads them.
using Held = std::vector<py::array_t<double, py::array::c_style | py::array::forcecast>>;

// One part's coordinates: an N x 2 array-like, or N x 3 and more (X, Y, Z, ...).
Part part_of(const py::handle& coordinates, std::size_t feature, Held& held)
{
    // An array already of C-ordered doubles is taken as it is, with one more reference; other
    // input is converted into a new array. Failure gives an empty object rather than an exception.
    auto array =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(coordinates);
    const std::string where = "feature " + std::to_string(feature) + ": ";
    if (!array) {
        PyErr_Clear();
        throw py::value_error(where + "the coordinates are not an array of numbers");
    }
    // An empty list arrives as a one-dimensional array of size 0. It gives a Part without values,
    // and nothing has to be held for it.
    if (array.ndim() == 1 && array.size() == 0) {
        return {}; // no vertex: a part too short
    }
    // The number of dimensions comes first, since shape(1) exists only from two on. A flat [x, y]
    // is refused here, while an array of shape (0, 2) passes with a count of 0.
    if (array.ndim() != 2 || array.shape(1) < 2) {
        throw py::value_error(where + "the coordinates must be an N x 2 array (N x 3 with Z)");
    }
    // Three rows of X, Y, Z give a count of 3 and a width of 3, nine doubles one after another;
    // the C order asked for above is what makes this layout hold.
    const Part part{array.data(), static_cast<std::size_t>(array.shape(0)),
                    static_cast<std::size_t>(array.shape(1))};
    // Keeps the memory behind part.values alive: a converted array would otherwise be freed on
    // return. The vector may grow freely, as it moves only references and not the coordinates.
    held.push_back(std::move(array));
    return part;
}

// (altitude or None, parts or None) for every feature.
std::vector<Feature> features_of(const py::iterable& items, Held& held)
{
    // All Python objects are read here, with the GIL held, so that the run afterwards sees only
    // plain structures. The items are gone through once, so a generator will do.
    std::vector<Feature> features;
    for (const py::handle item : items) {
        // Counted from 1 for the messages, and taken before the feature is added.
        const std::size_t k = features.size() + 1;
        // Converts other sequences as well, so a list of two serves like a tuple.
        const py::tuple pair(py::reinterpret_borrow<py::object>(item));
        if (pair.size() != 2) {
            throw py::value_error("feature " + std::to_string(k) +
                                  ": expected (altitude, coordinates)");
        }
        // The reference holds until the next emplace_back(), which may move the features; it is
        // used within this turn only.
        Feature& feature = features.emplace_back();
        if (!pair[0].is_none()) {
            try {
                // Integers and objects that convert to float are taken; a string such as "10" is
                // not, and raises a TypeError that names its type. None leaves the altitude
                // absent.
                feature.altitude = pair[0].cast<double>();
            } catch (const py::cast_error&) {
                throw py::type_error(
                    "feature " + std::to_string(k) +
                    ": the altitude must be a number or None, not " +
                    py::str(py::type::of(pair[0]).attr("__name__")).cast<std::string>());
            }
        }
        // None means no geometry, which is not the same as an empty list: that one keeps
        // has_geometry true, with no parts.
        if (pair[1].is_none()) {
            feature.has_geometry = false;
            continue;
        }
        for (const py::handle coordinates : py::iterable(pair[1])) {
            feature.parts.push_back(part_of(coordinates, k, held));
        }
    }
    return features;
}

py::dict convert_cvl(const std::string& path, double pixel, std::optional<std::int64_t> interval,
                     std::optional<int> threads, const py::object& memory,
                     const py::object& progress)
{
    const ConversionSettings settings = settings_of(pixel, interval, std::nullopt, threads, memory);
    ProgressCall call(progress);
    check_path(path, "path");
    // run() has taken the GIL back by the time it returns, which result_of() needs to build its
    // Python objects.
    return result_of(call.run([&](const Progress& p) { return convert_file(path, settings, p); }));
}

py::dict convert_lines(const py::iterable& items, bool z, const std::string& crs, double pixel,
                       double pixel_height, std::optional<double> interval,
                       std::optional<double> offset, bool top,
                       const std::optional<std::vector<double>>& extent,
                       const std::optional<std::array<std::int32_t, 2>>& size, bool tap,
                       std::optional<int> threads, const py::object& memory,
                       const py::object& progress)
{
    // The interval of the settings is left absent: here it may have a fraction, which their
    // integer could not hold, so it travels in LevelChoices.
    const ConversionSettings settings = settings_of(pixel, std::nullopt, extent, threads, memory);
    const GridChoices grid{size, tap, pixel_height};
    const LevelChoices levels{interval, offset, top};
    // Declared outside the run so that the coordinates outlive it, restarts included, and are
    // released with the GIL held. Arrays that needed no conversion are the caller's own and must
    // not change while the conversion reads them.
    Held held;
    const std::vector<Feature> features = features_of(items, held);
    ProgressCall call(progress);
    return result_of(call.run([&](const Progress& p) {
        return convert_features(features, z, crs, settings, grid, levels, p);
    }));
}

// An option of `options` that is there and not None, as T.
template <typename T> std::optional<T> option(const py::dict& options, const char* name)
{
    // A missing key and a None both mean "not given". The key is tested first, because reading a
    // missing one would raise KeyError; a value of the wrong type makes the cast throw.
    if (!options.contains(name) || options[name].is_none()) {
        return std::nullopt;
    }
    return options[name].cast<T>();
}

py::dict rasterize(const std::string& source, const py::dict& options, std::optional<int> threads,
                   const py::object& memory, const py::object& progress)
{
    const auto extent = option<std::vector<double>>(options, "extent");
    // A pixel of 0.0 stands for none given, as when the resolution or the size sets the grid. The
    // interval is absent here because choices.interval carries it.
    const ConversionSettings settings = settings_of(option<double>(options, "pixel").value_or(0.0),
                                                    std::nullopt, extent, threads, memory);
    check_path(source, "source");
    // The dict is emptied into plain structures before the run, which may not touch it without the
    // GIL. The layer of the source stays unset, as choices.layers takes a whole list.
    SourceSettings source_settings;
    source_settings.field = option<std::string>(options, "field");
    source_settings.z = option<bool>(options, "three_d").value_or(false);
    source_settings.where = option<std::string>(options, "where");
    source_settings.srs = option<std::string>(options, "srs");
    source_settings.offset = option<double>(options, "offset");
    RasterizeChoices choices;
    choices.layers =
        option<std::vector<std::string>>(options, "layers").value_or(std::vector<std::string>{});
    choices.sql = option<std::string>(options, "sql");
    choices.dialect = option<std::string>(options, "dialect");
    choices.open_options = option<std::vector<std::string>>(options, "open_options")
                               .value_or(std::vector<std::string>{});
    choices.target_srs = option<std::string>(options, "t_srs");
    choices.resolution = option<std::array<double, 2>>(options, "resolution");
    choices.size = option<std::array<std::int64_t, 2>>(options, "size");
    choices.tap = option<bool>(options, "tap").value_or(false);
    choices.top = option<bool>(options, "top").value_or(false);
    choices.interval = option<double>(options, "interval");
    ProgressCall call(progress);
    return result_of(call.run([&](const Progress& p) {
        return rasterize_source(source, source_settings, choices, settings, p);
    }));
}

// Hands its floats to numpy as result_of() does its bytes: moved to the heap, owned by the
// capsule, released from the unique_ptr right after, and not copied.
py::dict surface_of(SurfaceRaster raster)
{
    auto values = std::make_unique<std::vector<float>>(std::move(raster.values));
    float* data = values->data();
    const py::capsule owner(values.get(), [](void* p) {
        std::unique_ptr<std::vector<float>>(static_cast<std::vector<float>*>(p));
    });
    static_cast<void>(values.release());
    py::dict d;
    d["values"] = py::array_t<float>({raster.rows, raster.columns}, data, owner);
    d["extent"] = tuple_of(raster.extent);
    d["pixel"] = raster.pixel;
    d["altitudes"] = py::tuple(py::cast(raster.altitudes));
    d["crs"] = raster.crs.empty() ? py::object(py::none()) : py::object(py::str(raster.crs));
    d["skipped"] = raster.skipped;
    d["notice"] = raster.notice;
    return d;
}

py::dict surface_lines(const py::iterable& items, bool z, const std::string& crs, double pixel,
                       const std::optional<std::vector<double>>& extent, std::optional<int> threads,
                       const py::object& memory, const py::object& progress)
{
    const ConversionSettings settings = settings_of(pixel, std::nullopt, extent, threads, memory);
    Held held;
    const std::vector<Feature> features = features_of(items, held);
    ProgressCall call(progress);
    return surface_of(call.run(
        [&](const Progress& p) { return surface_features(features, z, crs, settings, p); }));
}

py::dict surface(const std::string& source, double pixel, const std::optional<std::string>& field,
                 bool z, const std::optional<std::string>& layer,
                 const std::optional<std::string>& where,
                 const std::optional<std::vector<double>>& extent,
                 const std::optional<std::string>& srs, std::optional<int> threads,
                 const py::object& memory, const py::object& progress)
{
    const ConversionSettings settings = settings_of(pixel, std::nullopt, extent, threads, memory);
    // Filled by position; the last field, the offset of the levels, is left absent.
    const SourceSettings source_settings{field, z, layer, where, srs, std::nullopt};
    ProgressCall call(progress);
    return surface_of(call.run(
        [&](const Progress& p) { return surface_source(source, source_settings, settings, p); }));
}

// The way back from result_of(): a Raster is built again from its separate values. Without
// forcecast, pybind11 refuses classes that would need a lossy conversion, such as int64, rather
// than wrapping their values; an array in another memory order is copied into C order.
void write_file(const std::string& path,
                const py::array_t<unsigned char, py::array::c_style>& classes,
                std::vector<std::int64_t> levels, std::int64_t interval,
                const std::vector<double>& header_extent, double pixel, double pixel_height,
                const std::array<double, 6>& geotransform, double min_alt, double max_alt,
                const std::optional<std::string>& crs, const std::string& source,
                const std::optional<std::string>& format, std::vector<std::string> options,
                double altitude_scale, const py::object& progress)
{
    check_path(path, "path");
    if (classes.ndim() != 2) {
        throw py::value_error("classes must be a 2-D array of rows and columns");
    }
    Raster raster;
    raster.rows = static_cast<std::int32_t>(classes.shape(0));
    raster.columns = static_cast<std::int32_t>(classes.shape(1));
    // A copy of rows x columns bytes, so that the run reads its own memory while other Python
    // threads may work on the array.
    raster.classes.assign(classes.data(), classes.data() + classes.size());
    raster.levels = std::move(levels);
    raster.interval = interval;
    // The vector given makes a present optional, so bounds_of() either returns a value or throws,
    // and there is something to dereference.
    raster.header_extent = *bounds_of(header_extent);
    raster.pixel = pixel;
    // Undoes what result_of() did: 30 by 30 becomes 0, for square pixels, and 30 by 20 keeps its
    // 20.
    raster.pixel_height = pixel_height != pixel ? pixel_height : 0.0;
    raster.geotransform = geotransform;
    raster.min_alt = min_alt;
    raster.max_alt = max_alt;
    raster.crs = crs.value_or("");
    raster.source = source;
    raster.altitude_scale = altitude_scale;
    ProgressCall call(progress);
    // The raster is only read, so a run started again after a signal writes the same content from
    // the beginning.
    call.run([&](const Progress& p) {
        write_raster(raster, path, format, options, p);
        return 0;
    });
}

py::dict import_file(const std::string& source, const std::string& destination,
                     const std::optional<std::string>& field, bool z,
                     const std::optional<std::string>& layer,
                     const std::optional<std::string>& where, std::optional<double> contour,
                     double offset, int band, const py::object& progress)
{
    check_path(source, "source");
    check_path(destination, "destination");
    // The coordinate system and the offset of SourceSettings stay absent; the offset given here is
    // that of the traced contours and goes into ImportSettings.
    const SourceSettings source_settings{field, z, layer, where, std::nullopt, std::nullopt};
    const ImportSettings import_settings{contour, offset, band};
    ProgressCall call(progress);
    const Imported imported = call.run([&](const Progress& p) {
        return import_contours(source, destination, source_settings, import_settings, p);
    });
    py::dict d;
    d["features"] = imported.features;
    d["lines"] = imported.lines;
    d["skipped"] = imported.skipped;
    return d;
}

} // namespace

} // namespace isoline::python

PYBIND11_MODULE(_isoline, m)
{
    using namespace isoline::python;
    m.doc() =
        "The conversions of the isoline package; use the package `isoline`, which wraps them.";
    // pybind11's translators take the exception by value.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    py::register_exception_translator([](std::exception_ptr error) {
        // MissingFile has to come before SystemFailure, its base, or a missing file would raise a
        // plain OSError. An exception of another type leaves this function and goes on to the
        // other translators, pybind11's own among them.
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const MissingFile& e) {
            PyErr_SetString(PyExc_FileNotFoundError, e.what());
        } catch (const BadInput& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const SystemFailure& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });
    m.attr("have_gdal") = have_gdal();
    // Done once, at import, before a conversion can be called, since run() and report() rely on
    // signals_seen() changing.
    hand_signals_to_python();
    // The names are matched to the C++ parameters by position, so both lists must keep the same
    // order. No argument has a default: the caller passes each one, with None where the type
    // allows it.
    m.def("convert_cvl", &convert_cvl, py::arg("path"), py::arg("pixel"), py::arg("interval"),
          py::arg("threads"), py::arg("memory"), py::arg("progress"),
          "A contour file converted as isoline_gridmaker converts it.");
    // Python sees `items` as features and `z` as three_d.
    m.def("convert_lines", &convert_lines, py::arg("features"), py::arg("three_d"), py::arg("crs"),
          py::arg("pixel"), py::arg("pixel_height"), py::arg("interval"), py::arg("offset"),
          py::arg("top"), py::arg("extent"), py::arg("size"), py::arg("tap"), py::arg("threads"),
          py::arg("memory"), py::arg("progress"),
          "Features (altitude or None, list of N x 2 coordinate arrays or None) converted.");
    m.def("rasterize", &rasterize, py::arg("source"), py::arg("options"), py::arg("threads"),
          py::arg("memory"), py::arg("progress"),
          "A source of isoline_rasterize converted; `options` by the package's names.");
    m.def("surface", &surface, py::arg("source"), py::arg("pixel"), py::arg("field"),
          py::arg("three_d"), py::arg("layer"), py::arg("where"), py::arg("extent"), py::arg("srs"),
          py::arg("threads"), py::arg("memory"), py::arg("progress"),
          "The surface isoline_surface interpolates from a source.");
    m.def("surface_lines", &surface_lines, py::arg("features"), py::arg("three_d"), py::arg("crs"),
          py::arg("pixel"), py::arg("extent"), py::arg("threads"), py::arg("memory"),
          py::arg("progress"), "The surface of features in memory.");
    // Bound to import_file(), which checks the paths and releases the GIL; the C++
    // import_contours() is what it runs inside.
    m.def("import_contours", &import_file, py::arg("source"), py::arg("destination"),
          py::arg("field"), py::arg("three_d"), py::arg("layer"), py::arg("where"),
          py::arg("contour"), py::arg("offset"), py::arg("band"), py::arg("progress"),
          "A contour file written as isoline_import writes it.");
    m.def("write", &write_file, py::arg("path"), py::arg("classes"), py::arg("levels"),
          py::arg("interval"), py::arg("header_extent"), py::arg("pixel"), py::arg("pixel_height"),
          py::arg("geotransform"), py::arg("min_alt"), py::arg("max_alt"), py::arg("crs"),
          py::arg("source"), py::arg("format"), py::arg("options"), py::arg("altitude_scale"),
          py::arg("progress"), "A raster of levels written as isoline_rasterize writes it.");
}
