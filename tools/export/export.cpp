// Reading and checking a run's three files, and writing its VRT, PNG, world file and copies
// through GDAL.
//
// The descriptor is 14 CR LF lines: rows, columns, 1, lowest level, highest header altitude,
// pixel size, an empty line, " input data : PATH ", an empty line, " Coordinates UTM :",
// "\tX min : X Y min : Y ", "\tX max : X Y max : Y ", an empty line and a credit line without
// a line end. The slice table has one line " k altitude " per level, k from 1. The raster is
// rows x columns bytes from the north-west corner, each a class from the table or 255.
#include "export.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"
#include "common/text_file.h"
#include "gdal_support.h"
#include "level_raster.h"

#include <cpl_conv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <tuple>

namespace isoline {

namespace {

// Turns a run's descriptor, slice table and class raster into files that GDAL can read. The two
// texts are parsed strictly, line by line, and the raster is streamed once to check its size and
// classes. The coordinate system and the destinations are settled before any output is begun. GDAL
// then gets views onto the raw raster, from which the picture and the optional copy are made.
// Outputs are written to paths reserved in a staging object, which the prepared export owns until
// its commit is called.
constexpr std::string_view blanks = " \t";

// Strips spaces and tabs only, and returns a view into the caller's text, so that text must
// outlive the result.
std::string_view trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(blanks);
    // A text of blanks alone gives an empty view; without this test, substr would be called with
    // npos and throw.
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A run of blanks counts as one separator, and blanks at either end give no empty word: " 3  120 "
// yields "3" and "120". The words are views into the text.
std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;) {
        // The last word may have no blank after it; the search then returns npos, which is brought
        // down to the end of the text.
        const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(blanks, end);
    }
    return words;
}

// Lines split at LF, each without its CR; a final line end does not start another line.
std::vector<std::string_view> split_lines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // After a final LF, start equals the size and the loop ends, so "a\n" is one line, while
    // "a\n\nb" keeps its empty middle line.
    while (start < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view line = bytes.substr(start, end - start);
        // At most one CR is taken off, and only directly before the LF or the end of the bytes.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The length is compared first because the subtraction is unsigned and would wrap for a text
// shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The line's text, or an error naming the line the file stopped before.
class LineReader {
public:
    // Both the lines and the path are kept as views, so the reader must not outlive the bytes or
    // the path it was given.
    LineReader(std::string_view bytes, std::string_view path)
        : lines_(split_lines(bytes)), path_(path)
    {
    }
    std::string_view line(std::size_t number) const
    {
        if (number > lines_.size()) {
            throw InputError(std::string(path_) + ": ends after line " +
                             std::to_string(lines_.size()) + ", a descriptor has 14 lines");
        }
        return lines_[number - 1];
    }
    // Marked as not returning, so callers can use a parsed value right after the check that calls
    // this.
    [[noreturn]] void fail(std::size_t number, const std::string& what) const
    {
        throw InputError(path_, static_cast<long>(number), what);
    }
    // Blanks around the number are accepted; the caller's name for the value goes into the
    // message.
    std::int32_t integer(std::size_t number, std::string_view name) const
    {
        const std::string_view text = trim(line(number));
        const auto value = parse_int32(text);
        if (!value) {
            fail(number, "expected " + std::string(name) + ", found " + quote_text(text));
        }
        return *value;
    }
    // The text is passed apart from the line number because a corner line holds two reals; the
    // number serves only to place the error. Text must pass the form check before it is parsed at
    // all.
    double real(std::size_t number, std::string_view text, std::string_view name) const
    {
        const auto value = is_real_form(text) ? parse_real(text) : std::nullopt;
        if (!value) {
            fail(number, "expected " + std::string(name) + ", found " + quote_text(text));
        }
        return *value;
    }
    // Spaces and tabs are allowed on an "empty" line; anything else is refused.
    void expect_blank(std::size_t number) const
    {
        if (!trim(line(number)).empty()) {
            fail(number, "expected an empty line, found " + quote_text(line(number)));
        }
    }
    // "\tX min : <real> Y min : <real> " and its "max" twin; returns the two reals.
    std::pair<double, double> corner(std::size_t number, std::string_view which) const
    {
        // "\tX min : 1000 Y min : 2000 " splits into eight words, with the values at positions 3
        // and 7. The colons must therefore stand apart from the labels and numbers.
        const auto words = split_words(line(number));
        // The word count is tested first, which keeps the indexing that follows within bounds.
        const bool shaped = words.size() == 8 && words[0] == "X" && words[1] == which &&
                            words[2] == ":" && words[4] == "Y" && words[5] == which &&
                            words[6] == ":";
        if (!shaped) {
            fail(number, "expected \"X " + std::string(which) + " : <x> Y " + std::string(which) +
                             " : <y>\", found " + quote_text(line(number)));
        }
        // Braces evaluate from left to right, so when both coordinates are bad the X value is the
        // one reported.
        return {real(number, words[3], "a coordinate"), real(number, words[7], "a coordinate")};
    }
    // Lets the parser notice lines beyond the last one it expects.
    std::size_t count() const { return lines_.size(); }

private:
    std::vector<std::string_view> lines_;
    std::string_view path_;
};

std::string number_text(double x) { return shortest(x); }

// Drops the folders, for the summary and for the raster name that the written VRT stores relative
// to itself.
std::string file_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The descriptor and the slice table are a few hundred bytes; a file far larger is none.
constexpr std::size_t text_limit = std::size_t{1} << 20;

// A virtual raster whose one band is the raw file: written to `path` (the raw file named
// relative to it) or, for an empty path, held in memory (the raw file as named).
gis::DatasetPtr raw_view(const std::string& path, const std::string& raw, bool relative,
                         const Descriptor& d, const std::string& output)
{
    // The dataset refers to the raster file by name and does not hold its pixels, so the file has
    // to stay in place while the view is in use.
    GDALDriver* vrt_driver = GetGDALDriverManager()->GetDriverByName("VRT");
    if (vrt_driver == nullptr) {
        throw RunError("GDAL lacks its VRT driver");
    }
    gis::clear_gdal_error();
    // Created without bands, because the raw band needs the options below, which AddBand accepts.
    gis::DatasetPtr vrt(vrt_driver->Create(path.c_str(), d.nb_col, d.nb_lig, 0, GDT_Byte, nullptr));
    // The layout is one byte per pixel, row after row without padding. With 300 columns, row 2,
    // column 5 lies at byte 2 x 300 + 5 = 605.
    const std::vector<std::string> band{"subClass=VRTRawRasterBand",
                                        "SourceFilename=" + raw,
                                        std::string("RelativeToVRT=") + (relative ? "1" : "0"),
                                        "ImageOffset=0",
                                        "PixelOffset=1",
                                        "LineOffset=" + std::to_string(d.nb_col),
                                        "ByteOrder=LSB"};
    const std::vector<const char*> list = gis::option_list(band);
    // The null test comes first, so a failed Create and a failed AddBand end in the same error. It
    // names the final output, not the temporary path.
    if (!vrt || vrt->AddBand(GDT_Byte, const_cast<char**>(list.data())) != CE_None) {
        throw RunError(output + ": cannot write: " + gis::gdal_reason("no reason given"));
    }
    return vrt;
}

// A copy of `source` in the format `driver`, written to the temporary path `temp` of `output`.
// A bare picture gets no auxiliary side file from GDAL: it holds only its colours.
gis::DatasetPtr copy_of(GDALDataset& source, const std::string& driver_name, bool picture,
                        const std::string& temp, const std::vector<std::string>& options,
                        const std::string& output, const gis::Staging& staging,
                        gis::Progress& progress)
{
    // The source is read through GDAL while the copy is written, and the progress object is handed
    // to GDAL as the callback's data.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_name.c_str());
    if (driver == nullptr) {
        throw RunError("GDAL lacks its " + driver_name + " driver");
    }
    // GDAL writes its .aux.xml files through this setting. It is switched off for the current
    // thread only, leaving other threads' GDAL work alone.
    if (picture) {
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    }
    const std::vector<const char*> list = gis::option_list(options);
    // Errors left by earlier calls are cleared, otherwise the check after the copy could take one
    // of them for a failure of this copy.
    gis::clear_gdal_error();
    // FALSE asks for a non-strict copy: the driver may adapt what its format cannot hold exactly
    // instead of refusing.
    gis::DatasetPtr copy(driver->CreateCopy(temp.c_str(), &source, FALSE,
                                            const_cast<char**>(list.data()),
                                            gis::Progress::callback, &progress));
    // A failure reported on the way counts, though the driver may hand back a dataset.
    const std::string failure = gis::gdal_failure();
    // Passing null removes the thread's setting. This happens before the error test, so a failed
    // copy does not leave side files disabled for later work on the thread.
    if (picture) {
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    }
    // A missing dataset without any reported error still needs a reason, hence the fallback text.
    if (!copy || !failure.empty()) {
        throw RunError(output + ": cannot write: " +
                       staging.explain(failure.empty() ? "the driver refused the copy" : failure));
    }
    return copy;
}

// The .prj beside the contour file that the descriptor names: where the path leads, or else
// beside the descriptor, where the program writes its outputs.
std::optional<std::string> contour_side_file(const std::string& contour_path,
                                             const std::string& descriptor_path)
{
    namespace fs = std::filesystem;
    // For "maps/site.cvl" the candidates are "maps/site.prj" and then "site.prj" in the
    // descriptor's folder; the first that is a regular file wins.
    const fs::path contour = fs::path(contour_path).replace_extension(".prj");
    for (const fs::path& prj :
         {contour, fs::path(descriptor_path).parent_path() / contour.filename()}) {
        std::error_code error;
        // The error_code form reports a path that cannot be examined as no file instead of
        // throwing. An empty contour path is skipped, since it would otherwise turn into a search
        // for a file called ".prj".
        if (!contour_path.empty() && fs::is_regular_file(prj, error)) {
            return prj.string();
        }
    }
    return std::nullopt;
}

} // namespace

// Works on names alone and opens nothing. The outputs share the descriptor's folder and base name.
RunFiles run_files(const std::string& descriptor_path)
{
    // This check also makes the length subtraction below valid.
    if (!ends_with(descriptor_path, descriptor_suffix)) {
        throw InputError(descriptor_path + ": not a descriptor: the name must end in " +
                         std::string(descriptor_suffix));
    }
    const std::string base =
        descriptor_path.substr(0, descriptor_path.size() - descriptor_suffix.size());
    // The values are listed in the member order of the struct, so a new member must be added at
    // the matching place here.
    return RunFiles{descriptor_path,
                    base + std::string(slice_table_suffix),
                    base + std::string(raster_suffix),
                    base + "_trdxf.vrt",
                    base + "_trdxf.png",
                    base + "_trdxf.pgw"};
}

// Lines are checked from first to last, so the error names the earliest line that is wrong.
Descriptor parse_descriptor(std::string_view bytes, std::string_view path)
{
    const LineReader lines(bytes, path);
    Descriptor d;
    // Both sizes must be at least 1: the raster check divides by the columns to locate a bad byte.
    d.nb_lig = lines.integer(1, "the number of rows");
    if (d.nb_lig < 1) {
        lines.fail(1, "the number of rows must be at least 1, found " + std::to_string(d.nb_lig));
    }
    d.nb_col = lines.integer(2, "the number of columns");
    if (d.nb_col < 1) {
        lines.fail(2,
                   "the number of columns must be at least 1, found " + std::to_string(d.nb_col));
    }
    // Compared as text after trimming, so another spelling of the same number, such as "01", is
    // refused.
    if (trim(lines.line(3)) != "1") {
        lines.fail(3, "expected 1, found " + quote_text(lines.line(3)));
    }
    d.val_minimo = lines.integer(4, "the lowest level");
    d.val_maximo = lines.integer(5, "the highest altitude");
    d.size_pix = lines.real(6, trim(lines.line(6)), "the pixel size");
    // Written as a negation so that a NaN, for which every comparison is false, would be refused
    // too.
    if (!(d.size_pix > 0.0)) {
        lines.fail(6, "the pixel size must be above 0, found " + quote_text(lines.line(6)));
    }
    lines.expect_blank(7);
    constexpr std::string_view input_label = "input data : ";
    const std::string_view source = lines.line(8);
    // The length test comes first because the label comparison needs a first character to skip. A
    // line that ends right after the label is accepted and gives an empty path.
    if (source.size() < input_label.size() + 1 || source[0] != ' ' ||
        source.substr(1, input_label.size()) != input_label) {
        lines.fail(8, "expected \" input data : <path> \", found " + quote_text(source));
    }
    std::string_view source_path = source.substr(1 + input_label.size());
    // One closing blank belongs to the format and is removed. A full trim would also eat blanks
    // that are part of the file name.
    if (!source_path.empty() && source_path.back() == ' ') {
        source_path.remove_suffix(1);
    }
    // Copied into a string, since the view points into bytes that need not outlive this call.
    d.source_path = std::string(source_path);
    lines.expect_blank(9);
    if (trim(lines.line(10)) != "Coordinates UTM :") {
        lines.fail(10, "expected \" Coordinates UTM :\", found " + quote_text(lines.line(10)));
    }
    // Each call returns x and then y. The lower corner places the outputs later.
    std::tie(d.min_x, d.min_y) = lines.corner(11, "min");
    std::tie(d.max_x, d.max_y) = lines.corner(12, "max");
    lines.expect_blank(13);
    // Called for its check alone: it throws when the file has only 13 lines.
    static_cast<void>(lines.line(14)); // the credit line: any text
    if (lines.count() > 14) {
        lines.fail(15, "a descriptor ends after line 14, found " + quote_text(lines.line(15)));
    }
    return d;
}

// The level on line n ends up at index n - 1. An empty table is valid and gives no levels.
std::vector<Level> parse_slice_table(std::string_view bytes, std::string_view path)
{
    std::vector<Level> levels;
    const auto lines = split_lines(bytes);
    // Classes 1 to 253 are assigned; the table lists one level more.
    constexpr std::size_t most_levels = max_class + 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long line_number = static_cast<long>(i + 1);
        const auto words = split_words(lines[i]);
        // Each word is parsed only when there are exactly two, so a short line and a bad number
        // lead to the same message.
        const auto number = words.size() == 2 ? parse_int32(words[0]) : std::nullopt;
        const auto altitude = words.size() == 2 ? parse_int32(words[1]) : std::nullopt;
        if (!number || !altitude) {
            throw InputError(path, line_number,
                             "expected \" <level> <altitude> \", found " + quote_text(lines[i]));
        }
        // Levels must run 1, 2, 3 without gaps or repeats. The raster check relies on this when it
        // tests a class against the number of levels alone.
        if (*number != line_number) {
            throw InputError(path, line_number,
                             "expected level " + std::to_string(line_number) + ", found " +
                                 std::to_string(*number));
        }
        // Tested before the push, so the table can reach the limit but not pass it; the line
        // reported is the first one too many.
        if (i == most_levels) {
            throw InputError(path, line_number,
                             "more than " + std::to_string(most_levels) + " levels");
        }
        levels.push_back(Level{*number, *altitude});
    }
    return levels;
}

// Catches a slice table that does not belong to the descriptor by comparing the first altitude.
// The highest altitude is not compared, as the descriptor takes that one from the header; an empty
// table passes.
void check_levels(const Descriptor& descriptor, const std::vector<Level>& levels,
                  std::string_view table_path, std::string_view descriptor_path)
{
    if (!levels.empty() && levels.front().altitude != descriptor.val_minimo) {
        throw InputError(table_path, 1,
                         "level 1 is at " + std::to_string(levels.front().altitude) + ", but " +
                             std::string(descriptor_path) + " gives the lowest level " +
                             std::to_string(descriptor.val_minimo));
    }
}

// Reads in blocks of 64 KiB, so memory use does not grow with the raster. Returns the number of
// pixels that are not background.
std::size_t check_raster(ByteSource& raster, const Descriptor& descriptor, std::size_t level_count,
                         std::string_view raster_path)
{
    const auto columns = static_cast<std::uint64_t>(descriptor.nb_col);
    // Widened before multiplying: 100000 rows x 100000 columns is 10^10, too large for 32 bits.
    const std::uint64_t expected = static_cast<std::uint64_t>(descriptor.nb_lig) * columns;
    const auto size_error = [&](const std::string& found) {
        return InputError(std::string(raster_path) + ": " + found + " bytes, expected " +
                          std::to_string(descriptor.nb_lig) + " rows x " + std::to_string(columns) +
                          " columns = " + std::to_string(expected));
    };
    std::vector<char> buffer(std::size_t{1} << 16);
    std::uint64_t at = 0;
    std::size_t classified = 0;
    try {
        while (at < expected) {
            // Never asks for more than the expected rest, so that a surplus byte is left for the
            // separate read after the loop.
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), expected - at));
            // A read may deliver fewer bytes than wanted; the loop goes by what arrived, and zero
            // means the file ended too soon.
            const std::size_t n = raster.read(buffer.data(), want);
            if (n == 0) {
                throw size_error(std::to_string(at));
            }
            // The position advances with each byte, so it locates a bad pixel directly: with 120
            // columns, byte 250 is row 2, column 10, both counted from 0.
            for (std::size_t k = 0; k < n; ++k, ++at) {
                // Through a plain char, values above 127 could turn negative and slip past the
                // comparisons.
                const auto value = static_cast<unsigned char>(buffer[k]);
                if (value == background_class) {
                    continue;
                }
                // Level numbers start at 1, so 0 is as unknown as a class above the table's end.
                if (value == 0 || value > level_count) {
                    throw InputError(std::string(raster_path) + ": row " +
                                     std::to_string(at / columns) + ", column " +
                                     std::to_string(at % columns) + ": class " +
                                     std::to_string(value) + " is not in the slice table (" +
                                     std::to_string(level_count) + " levels)");
                }
                ++classified;
            }
        }
        // A device, or a file far longer than the descriptor says, is read no further.
        if (raster.read(buffer.data(), 1) != 0) {
            throw size_error("more than " + std::to_string(expected));
        }
    } catch (const RunError&) {
        // A failed read is reported as an input error under the raster's name, with the system's
        // reason taken from errno.
        throw InputError(std::string(raster_path) + ": cannot read: " + system_reason(errno));
    }
    return classified;
}

// The same checks for a raster already in memory; the bytes need to stay valid only during the
// call.
std::size_t check_raster(std::string_view raster, const Descriptor& descriptor,
                         std::size_t level_count, std::string_view raster_path)
{
    MemorySource source(raster);
    return check_raster(source, descriptor, level_count, raster_path);
}

// GDAL places a raster by its top-left corner while the descriptor's lower corner is what is
// passed on, so the row count and pixel size go along to reach the top edge.
std::array<double, 6> geotransform(const Descriptor& d)
{
    return gis::level_geotransform(d.min_x, d.min_y, d.nb_lig, d.size_pix);
}

// Options may stand before or after the descriptor. Rules that involve several arguments are
// checked once all of them have been read.
ExportOptions parse_arguments(const std::vector<std::string_view>& given)
{
    ExportOptions options;
    gis::Arguments arguments(std::vector<std::string>(given.begin(), given.end()));
    // Called before a system is stored, so a second one is refused whether it comes from the same
    // option or from another of the three.
    const auto one_system = [&] {
        if (options.srs || options.epsg || options.wkt_file) {
            throw InputError("give one coordinate system only");
        }
    };
    while (!arguments.done()) {
        const std::string& arg = arguments.next();
        // Help and version return at once, so neither needs a descriptor and the arguments after
        // them are not looked at.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return options;
        }
        if (arg == "--version") {
            options.version = true;
            return options;
        }
        if (arg == "-of" || arg == "--format") {
            const std::string& value = arguments.value(arg);
            if (options.format) {
                throw InputError("give one " + arg + " only");
            }
            options.format = value;
        } else if (arg == "-co" || arg == "--co") {
            // May be given several times; the order is kept.
            options.creation.push_back(arguments.value(arg));
        } else if (arg == "--no-png") {
            options.png = false;
        } else if (arg == "--no-vrt") {
            options.vrt = false;
        } else if (arg == "-q" || arg == "-quiet") {
            options.quiet = true;
        } else if (arg == "-a_srs") {
            const std::string& value = arguments.value(arg);
            one_system();
            options.srs = value;
        } else if (arg == "--crs-wkt") {
            const std::string& value = arguments.value(arg);
            one_system();
            options.wkt_file = value;
        } else if (arg == "--crs") {
            const std::string& value = arguments.value(arg);
            one_system();
            constexpr std::string_view prefix = "EPSG:";
            // The cut is limited to the value's length, since "EP" is shorter than the prefix and
            // substr past the end throws. "epsg:32630" gives the head "epsg:" and the code
            // "32630".
            const std::string_view code =
                std::string_view(value).substr(std::min(prefix.size(), value.size()));
            std::string head(value.substr(0, std::min(prefix.size(), value.size())));
            // The prefix is accepted in any letter case. The unsigned char parameter matters
            // because toupper is undefined for negative values.
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            // Nine digits at most keeps the code below 2147483647, so the later std::stoi cannot
            // overflow.
            const bool digits =
                !code.empty() && code.size() <= 9 &&
                std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (head != prefix || !digits) {
                throw InputError("--crs expects EPSG:<code>, found " + quote_text(value));
            }
            // Stored with the prefix in capitals and always five characters long, which the export
            // relies on when it cuts the number out again.
            options.epsg = std::string(prefix) + std::string(code);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw InputError("unknown option " + quote_text(arg));
        } else if (!options.descriptor.empty()) {
            throw InputError("one descriptor only");
        } else {
            options.descriptor = arg;
        }
    }
    if (options.descriptor.empty()) {
        throw InputError("no descriptor given");
    }
    // Checked after the loop, so -co may come before the -of it belongs to.
    if (!options.creation.empty() && !options.format) {
        throw InputError("-co is for the copy that -of asks for");
    }
    return options;
}

// Takes ownership of the staging object, which carries the finished but not yet committed outputs.
PreparedExport::PreparedExport(std::unique_ptr<gis::Staging> staging, std::string summary)
    : staging_(std::move(staging)), summary_(std::move(summary))
{
}

void PreparedExport::commit() { staging_->commit(); }

// For callers without a progress display; the work is done by the other overload.
PreparedExport prepare_export(const ExportOptions& options)
{
    gis::Progress quiet(false);
    return prepare_export(options, quiet);
}

// Everything that can be refused from the inputs, the options or the destinations is checked
// before the first output is reserved.
PreparedExport prepare_export(const ExportOptions& options, gis::Progress& progress)
{
    const RunFiles files = run_files(options.descriptor);
    // The size limit keeps a wrongly named huge file from being loaded as text.
    const Descriptor d =
        parse_descriptor(gis::read_small_file(files.descriptor, text_limit), files.descriptor);
    const std::vector<Level> levels =
        parse_slice_table(gis::read_small_file(files.slice_table, text_limit), files.slice_table);
    check_levels(d, levels, files.slice_table, files.descriptor);
    std::size_t classified = 0;
    {
        // Reset so that a nonzero value after the open attempt comes from that attempt; if it is
        // still zero, the message says "not a file".
        errno = 0;
        InputFile raster = InputFile::open(files.raster);
        if (!raster.is_open()) {
            // Saved at once, because building the message could change errno.
            const int reason = errno;
            throw InputError(files.raster + ": cannot open: " +
                             (reason != 0 ? system_reason(reason) : std::string("not a file")));
        }
        classified = check_raster(raster, d, levels.size(), files.raster);
    }

    // A system named in the options wins over the .prj beside the contour file. When none is found
    // this stays empty, and the outputs are written without one.
    std::optional<OGRSpatialReference> srs;
    if (options.srs) {
        srs = gis::srs_from_user_input(*options.srs, "-a_srs");
    } else if (options.epsg) {
        // Skips the five characters of "EPSG:"; the argument parser has already limited the rest
        // to nine digits.
        srs = gis::srs_from_epsg(std::stoi(options.epsg->substr(5)), "--crs " + *options.epsg);
    } else if (options.wkt_file) {
        srs = gis::srs_from_wkt(gis::read_text_file(*options.wkt_file, text_limit),
                                *options.wkt_file);
    } else if (const auto prj = contour_side_file(d.source_path, files.descriptor)) {
        srs = gis::srs_from_wkt(gis::read_text_file(*prj, text_limit), *prj);
    }
    // Stays null when no copy is wanted, and the later steps test it for that.
    GDALDriver* copy_driver = nullptr;
    std::string copy_path;
    if (options.format) {
        copy_driver = &gis::named_driver(*options.format);
        std::string extension = gis::driver_extension(*copy_driver);
        if (extension.empty()) {
            // A format of folders (Zarr) names none: its name, as such folders are called.
            extension = copy_driver->GetDescription();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        copy_path = files.raster.substr(0, files.raster.size() - raster_suffix.size()) + "_trdxf." +
                    extension;
        // The inputs and the outputs that are switched on may not be hit by the copy. With -of PNG
        // the copy would get the picture's own name, which is refused unless --no-png is given.
        std::set<std::string> taken{files.descriptor, files.slice_table, files.raster};
        if (options.vrt) {
            taken.insert(files.vrt);
        }
        if (options.png) {
            taken.insert({files.png, files.world});
        }
        if (taken.count(copy_path) != 0) {
            throw InputError("-of " + *options.format + ": its file " + copy_path +
                             " is another file of the run");
        }
    }

    // Nothing but files (or a folder of the format that makes one) is replaced.
    if (options.vrt) {
        // Only the check matters here, so the returned path is dropped. Doing this for all outputs
        // first means that a bad destination stops the run before any is written.
        static_cast<void>(gis::destination_path(files.vrt));
    }
    if (options.png) {
        static_cast<void>(gis::destination_path(files.png));
        static_cast<void>(gis::destination_path(files.world));
    }
    if (copy_driver != nullptr) {
        static_cast<void>(gis::destination_path(copy_path, gis::makes_folder(*copy_driver)));
    }

    std::vector<std::int64_t> altitudes;
    altitudes.reserve(levels.size());
    for (const Level& level : levels) {
        altitudes.push_back(level.altitude);
    }
    // Not const, because SetGeoTransform takes a pointer to writable values.
    auto gt = geotransform(d);
    // Held by pointer so that ownership can pass to the result at the end, while the lambdas and
    // copies below use it by reference.
    auto staging = std::make_unique<gis::Staging>();
    std::vector<std::string> written;
    // Shared by the three outputs. A picture gets its colours but no coordinate system here; the
    // PNG branch adds that itself.
    const auto describe = [&](GDALDataset& dataset, bool picture) {
        dataset.SetGeoTransform(gt.data());
        if (picture) {
            gis::describe_picture(*dataset.GetRasterBand(1), levels.size());
            return;
        }
        gis::describe_levels(*dataset.GetRasterBand(1), altitudes, true);
        if (srs) {
            dataset.SetSpatialRef(&*srs);
        }
    };
    // Buffered data may reach the disk only on closing, so a write error can surface here. The
    // name is listed only once the close has succeeded.
    const auto finish = [&](gis::DatasetPtr& dataset, const std::string& path) {
        try {
            gis::close_written(dataset, path);
        } catch (const RunError& error) {
            throw RunError(staging->explain(error.what()));
        }
        written.push_back(file_name(path));
    };

    if (options.vrt) {
        const std::string temp = staging->reserve(files.vrt);
        // The raster is named without folders and relative to the VRT, so the two files can be
        // moved together.
        gis::DatasetPtr vrt = raw_view(temp, file_name(files.raster), true, d, files.vrt);
        describe(*vrt, false);
        finish(vrt, files.vrt);
    }
    // The picture gets the first 30 percent of the progress range when a copy follows, and all of
    // it otherwise.
    progress.phase(0.0, copy_driver != nullptr ? 0.3 : 1.0);
    if (options.png) {
        // The picture holds only its colours; the world file places it, and GDAL's side file
        // holds its coordinate system.
        const std::string temp = staging->reserve(files.png, {".aux.xml"});
        // GDAL's WORLDFILE option writes a .wld file; this has it end up as .pgw.
        staging->rename_suffix(files.png, ".wld", ".pgw");
        // An empty path keeps this view in memory, so the raster is named as given and not
        // relative to a VRT file.
        gis::DatasetPtr view = raw_view("", files.raster, false, d, files.png);
        describe(*view, true);
        if (srs) {
            view->SetSpatialRef(&*srs);
        }
        // The picture flag is set only without a coordinate system: with one, GDAL must be allowed
        // to write the side file that stores it.
        gis::DatasetPtr png =
            copy_of(*view, "PNG", !srs, temp, {"WORLDFILE=YES"}, files.png, *staging, progress);
        finish(png, files.png);
        written.push_back(file_name(files.world));
        if (srs) {
            written.push_back(file_name(files.png) + ".aux.xml");
        }
    }
    if (copy_driver != nullptr) {
        progress.phase(0.3, 1.0);
        const std::string temp = staging->reserve_for_driver(copy_path, {".aux.xml"});
        gis::DatasetPtr view = raw_view("", files.raster, false, d, copy_path);
        // Unlike the picture, the copy gets the level descriptions and the coordinate system.
        describe(*view, false);
        gis::DatasetPtr copy =
            copy_of(*view, copy_driver->GetDescription(), false, temp,
                    gis::creation_options(*copy_driver, options.creation, copy_path), copy_path,
                    *staging, progress);
        finish(copy, copy_path);
    }
    progress.finish();

    // Computed from the west edge and the columns, so the summary shows the extent the outputs
    // have: 200 columns of 0.5 from 1000 end at 1100.
    const double east = d.min_x + static_cast<double>(d.nb_col) * d.size_pix;
    std::string summary = files.descriptor + ": " + std::to_string(d.nb_lig) + " rows x " +
                          std::to_string(d.nb_col) + " columns, pixel size " +
                          number_text(d.size_pix) + ", extent x " + number_text(gt[0]) + " to " +
                          number_text(east) + ", y " + number_text(d.min_y) + " to " +
                          number_text(gt[3]) + ", ";
    // Kept apart because front() and back() need at least one level.
    if (levels.empty()) {
        summary += "no level";
    } else {
        summary += std::to_string(levels.size()) + " levels " +
                   std::to_string(levels.front().altitude) + " to " +
                   std::to_string(levels.back().altitude);
    }
    summary += ", " + std::to_string(classified) + " classified pixels";
    // With all outputs switched off nothing is listed, and the run amounts to a check of its three
    // input files.
    if (!written.empty()) {
        summary += ", wrote";
        for (const std::string& name : written) {
            summary += " " + name;
        }
    }
    // The summary already gives the final names, although the files get them only with the commit.
    return PreparedExport(std::move(staging), std::move(summary));
}

// Prepares and commits in one go. If either step throws, no summary is returned.
std::string export_run(const ExportOptions& options)
{
    PreparedExport prepared = prepare_export(options);
    prepared.commit();
    return prepared.summary();
}

} // namespace isoline
