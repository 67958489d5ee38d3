// The import: the source's lines measured, then written as contour file records under a
// temporary name, then put in place with the coordinate system's side file.
#include "import.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"
#include "common/text_file.h"
#include "contour_lines.h"
#include "gdal_support.h"
#include "level_raster.h"
#include "platform/file_identity.h"
#include "settings.h"
#include "staging.h"

#include <cpl_string.h>
#include <gdal_alg.h>

#include <array>
#include <filesystem>

namespace isoline {

namespace {

using namespace gis;

// The layer the DEM's contours are traced into, with the fields GDAL's contour tool gives it.
struct TracedContours {
    // The store owns the layer that layer points to, and run_import reads its lines from there, so
    // a TracedContours must stay alive for as long as they are read. Moving the struct is fine:
    // the datasets keep their addresses.
    DatasetPtr dem;
    DatasetPtr store;
    OGRLayer* layer = nullptr;
};

DatasetPtr open_dem(const ImportOptions& o)
{
    const std::vector<const char*> open_options = option_list(o.choice.open_options);
    // Cleared first, so that the reason taken below comes from this open and not from an earlier
    // call.
    clear_gdal_error();
    DatasetPtr dem(GDALDataset::FromHandle(
        GDALOpenEx(o.source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                   nullptr, open_options.data(), nullptr)));
    if (!dem) {
        std::string reason = gdal_reason("not a format GDAL reads");
        // GDAL's message may begin with the path that the InputError names already. For "dem.tif",
        // 7 + 2 characters go, the colon and space included.
        if (reason.starts_with(o.source + ": ")) {
            reason.erase(0, o.source.size() + 2);
        }
        throw InputError(o.source + ": cannot open as a raster: " + reason);
    }
    return dem;
}

// Takes the opened DEM over and traces one band into a layer in memory, which run_import then
// reads like any other line layer. options.contour_interval must be set, as it is dereferenced
// without a test.
TracedContours trace_contours(const ImportOptions& options, DatasetPtr opened, Progress& progress)
{
    TracedContours traced;
    traced.dem = std::move(opened);
    GDALDataset& dem = *traced.dem;
    // The parser refuses bands below 1 and this refuses those above the count, so GetRasterBand
    // below gets a band that exists. A raster without bands fails here too, even with the default
    // band 1.
    if (options.band > dem.GetRasterCount()) {
        throw InputError("-b " + std::to_string(options.band) + ": " + options.source + " has " +
                         std::to_string(dem.GetRasterCount()) +
                         (dem.GetRasterCount() == 1 ? " band" : " bands"));
    }
    GDALRasterBand& band = *dem.GetRasterBand(options.band);

    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
    if (memory == nullptr) {
        throw RunError("GDAL lacks its Memory driver");
    }
    traced.store.reset(memory->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    // The layer takes its own reference to the system (the interface wants one it may change).
    std::optional<OGRSpatialReference> srs;
    if (dem.GetSpatialRef() != nullptr) {
        srs = *dem.GetSpatialRef();
    }
    // A store that could not be created gives a null layer, so the one test below covers the
    // store, the layer and its two fields.
    traced.layer = traced.store ? traced.store->CreateLayer("contour", srs ? &*srs : nullptr,
                                                            wkbLineString, nullptr)
                                : nullptr;
    OGRFieldDefn id("ID", OFTInteger);
    OGRFieldDefn elevation("ELEV", OFTReal);
    // The order of creation matters: ID becomes field 0 and ELEV field 1, the indexes that
    // ID_FIELD and ELEV_FIELD give to the contour generator.
    if (traced.layer == nullptr || traced.layer->CreateField(&id) != OGRERR_NONE ||
        traced.layer->CreateField(&elevation) != OGRERR_NONE) {
        throw RunError("cannot make a layer in memory: " + gdal_reason("no reason given"));
    }
    // With an interval of 10 and an offset of 5 the levels are 5, 15, 25 and so on, and also -5,
    // -15 below the base.
    std::vector<std::string> contour_options{
        "LEVEL_INTERVAL=" + shortest(*options.contour_interval),
        "LEVEL_BASE=" + shortest(options.offset), "ID_FIELD=0", "ELEV_FIELD=1"};
    int has_no_data = FALSE;
    const double no_data = band.GetNoDataValue(&has_no_data);
    // Passed on only when the band declares a no-data value; without one, the number returned
    // means nothing and could blank out real altitudes.
    if (has_no_data != FALSE) {
        contour_options.push_back("NODATA=" + shortest(no_data));
    }
    const std::vector<const char*> list = option_list(contour_options);
    clear_gdal_error();
    if (GDALContourGenerateEx(GDALRasterBand::ToHandle(&band), traced.layer, list.data(),
                              Progress::callback, &progress) != CE_None) {
        // GDAL also reports a failure when the progress callback stops it, so progress is asked
        // first, before the source is blamed.
        progress.check();
        throw InputError(options.source +
                         ": cannot trace contours: " + gdal_reason("no reason given"));
    }
    return traced;
}

// "alps/peak.cvl" with ".prj" gives "alps/peak.prj". The destination must end in contour_suffix,
// which parse_import_arguments has checked; the end is cut off by length alone.
std::string side_file(const std::string& destination, std::string_view extension)
{
    return destination.substr(0, destination.size() - contour_suffix.size()) +
           std::string(extension);
}

// The outputs must leave the source's own files alone: a Shapefile's roads.prj is no side file
// of roads.cvl, whatever -overwrite says.
void check_not_in_source(const std::string& output, GDALDataset& source, const std::string& path)
{
    const auto written = identity_of(output);
    if (!written) {
        return;
    }
    // The list takes ownership of what GetFileList returns and frees it. Files are compared by
    // identity rather than by name, so a link or another spelling of the path is found as well.
    const CPLStringList files(source.GetFileList());
    bool in_source = false;
    for (int i = 0; i < files.size() && !in_source; ++i) {
        in_source = identity_of(std::string(files[i])) == written;
    }
    if (in_source) {
        throw InputError(output + ": a file of the source " + path +
                         "; give the contour file another name");
    }
}

} // namespace

ImportOptions parse_import_arguments(gis::Arguments arguments)
{
    ImportOptions options;
    std::vector<std::string> positional;
    // The defaults, band 1 and offset 0, can also be typed, so these flags tell "-b 1" from no -b
    // at all when the line-layer case refuses both options.
    bool band_given = false;
    bool offset_given = false;
    while (!arguments.done()) {
        const std::string& arg = arguments.next();
        if (gis::take_line_option(arg, arguments, options)) {
            // Returns before the checks below, so that asking for help or the version needs
            // neither a source nor a destination.
            if (options.help || options.version) {
                return options;
            }
        } else if (arg == "-contour") {
            options.contour_interval = arguments.above_zero(arg, "an interval");
        } else if (arg == "-off") {
            options.offset = arguments.real(arg);
            offset_given = true;
        } else if (arg == "-b") {
            const std::int64_t band = arguments.integer(arg);
            if (band < 1) {
                throw InputError("-b expects a band number from 1, found " + std::to_string(band));
            }
            options.band = static_cast<int>(band);
            band_given = true;
        } else if (arg == "-overwrite") {
            // A lone "-" is one character long and so counts as a path; anything longer that
            // starts with a dash and was not taken above is an error.
            options.overwrite = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw InputError("unknown option " + quote_text(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        throw InputError(positional.size() < 2
                             ? "expected a source and DST.cvl"
                             : "more than a source and DST.cvl: " + quote_text(positional[2]));
    }
    options.source = positional[0];
    options.destination = positional[1];
    if (!options.destination.ends_with(contour_suffix)) {
        throw InputError(options.destination + ": the contour file's name must end in " +
                         std::string(contour_suffix));
    }
    gis::check_choice(options.choice);
    // From here on exactly one source of altitudes is set: the interval, the field or the Z.
    // run_import relies on this and does not test it again.
    if (options.contour_interval) {
        if (options.field || options.z || !options.choice.layers.empty() || options.choice.where ||
            options.choice.sql) {
            throw InputError(
                "-contour traces a DEM; -a, -3d, -l, -where and -sql are for line layers");
        }
    } else {
        if (band_given || offset_given) {
            throw InputError(std::string(band_given ? "-b" : "-off") +
                             " is for a DEM traced with -contour");
        }
        if (options.field && options.z) {
            throw InputError("-a and -3d exclude each other: the altitude is a field or the Z");
        }
        if (!options.field && !options.z) {
            throw InputError("give the altitude: -a FIELD or -3d (or -contour for a DEM)");
        }
    }
    return options;
}

// Everything that can be refused is checked before a file is made. The lines are then read twice,
// once for the header's summary and once for the records, since the header comes first in the
// file. Options must have passed parse_import_arguments.
ImportReport run_import(const ImportOptions& options, gis::Progress& progress)
{
    check_not_source(options.destination, options.source);
    // The source and its coordinate system.
    DatasetPtr dem;
    LineSource source;
    std::optional<LayerLines> lines;
    // Owns nothing and is used again when the .prj is written, so the dataset it comes from must
    // stay open until then. For a DEM that holds because the dataset moves into traced, which
    // lives to the end.
    const OGRSpatialReference* srs = nullptr;
    if (options.contour_interval) {
        dem = open_dem(options);
        srs = defined_srs(dem->GetSpatialRef());
    } else {
        source = open_line_source(options.source, options.choice);
        lines.emplace(source.layers, options.field.value_or(""), options.source);
        srs = source_srs(source, options.source);
    }

    // Nothing but DST and its side file is written, and an existing side file only on request.
    const std::string prj = side_file(options.destination, ".prj");
    ImportReport report;
    // Both names are checked even when no .prj will be written. destination_path is called only
    // for its errors, so that a folder or a device in the way stops the run before the long
    // reading.
    for (const std::string& output : {options.destination, prj}) {
        check_not_in_source(output, dem ? *dem : *source.dataset, options.source);
        static_cast<void>(destination_path(output));
    }
    std::error_code status_error;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing .prj. With the error code, a failed look-up does not throw and counts as absent.
    const bool prj_exists =
        std::filesystem::exists(std::filesystem::symlink_status(prj, status_error));
    if (prj_exists && srs != nullptr && !options.overwrite) {
        throw InputError(prj + ": exists; -overwrite replaces it");
    }
    if (prj_exists && srs == nullptr) {
        report.warning = prj + " is left as it was, though " + options.source +
                         " has no coordinate system: it may not be this contour file's";
    }

    // A DEM's lines, traced.
    TracedContours traced;
    if (options.contour_interval) {
        progress.phase(0.0, 0.5);
        traced = trace_contours(options, std::move(dem), progress);
        lines.emplace(*traced.layer, "ELEV", options.source);
    }

    // First the header: the envelope and altitudes of what will be written.
    const double start = options.contour_interval ? 0.5 : 0.0;
    progress.phase(start, start + (1.0 - start) / 2.0);
    // A GeoPackage is read side by side, a range of features a thread.
    const int threads = resolved(options.settings).threads;
    std::unique_ptr<RangedLines> ranged;
    std::optional<WorkerPool> pool;
    std::optional<LinesSummary> measured;
    // Where open gives nothing, the layer is read in turn through lines, as traced contours are.
    if (!options.contour_interval) {
        ranged = RangedLines::open(options.source, options.choice, source,
                                   options.field.value_or(""), threads);
    }
    if (ranged) {
        pool.emplace(threads);
        measured = ranged->measure(*pool, progress);
        if (!measured) {
            ranged.reset(); // read in turn, which reports what went wrong
        }
    }
    // From here ranged alone decides how the records are read: it is still set only if the
    // measuring side by side succeeded, so both passes use the same way.
    const LinesSummary summary = measured ? *measured : measure_lines(*lines, progress);

    // Then the records, under a temporary name.
    Staging staging;
    const std::string temp = staging.reserve(options.destination);
    progress.phase(start + (1.0 - start) / 2.0, 1.0);
    try {
        OutputFile file(temp, OutputFile::Mode::binary);
        std::optional<ContourText> in_turn;
        std::optional<RangedRecords> records;
        // Draws on records and on the pool, so it is declared after them and destroyed before
        // them.
        std::optional<RecordText> side_by_side;
        if (ranged) {
            records.emplace(*ranged, summary, options.source, progress.updater());
            side_by_side.emplace(*records, *pool);
        } else {
            in_turn.emplace(*lines, summary, progress.updater());
        }
        // Exactly one of the two is set. The cast gives both branches the type ByteSource&, so one
        // loop serves either.
        ByteSource& text = side_by_side ? static_cast<ByteSource&>(*side_by_side) : *in_turn;
        // The text passes through in pieces of at most 1,048,576 bytes, so the whole file need not
        // fit in this buffer; a read of 0 bytes ends the loop.
        std::vector<char> buffer(std::size_t{1} << 20);
        for (std::size_t n = text.read(buffer.data(), buffer.size()); n != 0;
             n = text.read(buffer.data(), buffer.size())) {
            file.write(std::string_view(buffer.data(), n));
        }
        file.close();
    } catch (const RunError& error) {
        // The writer knows only the temporary name; explain turns it into the name the user gave.
        // Other errors pass through unchanged.
        throw RunError(staging.explain(error.what()));
    }
    // Reserved in the same Staging, so the .cvl and .prj go in place in one commit. Without a
    // system nothing is reserved, and an existing .prj stays untouched.
    if (srs != nullptr) {
        const std::string prj_temp = staging.reserve(prj);
        try {
            OutputFile file(prj_temp, OutputFile::Mode::binary);
            file.write(srs_wkt(*srs) + "\n");
            file.close();
        } catch (const RunError& error) {
            throw RunError(staging.explain(error.what()));
        }
    }
    staging.commit();
    progress.finish();

    report.features = summary.features;
    report.lines = summary.lines;
    if (summary.skipped.total() != 0) {
        report.skipped = options.source + ": " + skipped_text(summary.skipped, summary.features);
    }
    return report;
}

} // namespace isoline
