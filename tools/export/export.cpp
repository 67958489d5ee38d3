// Reading and checking a run's three files, and writing the VRT, the PNG and the world file.
//
// The descriptor is 14 CR LF lines: rows, columns, 1, lowest level, highest header altitude,
// pixel size, an empty line, " input data : PATH ", an empty line, " Coordinates UTM :",
// "\tX min : X Y min : Y ", "\tX max : X Y max : Y ", an empty line and a credit line without
// a line end. The slice table has one line " k altitude " per level, k from 1. The raster is
// rows x columns bytes from the north-west corner, each a class from the table or 255.
#include "export.h"

#include "errors.h"
#include "formats.h"
#include "numbers.h"
#include "text_file.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>
#include <tuple>

namespace isoline {

namespace {

constexpr std::string_view blanks = " \t";

std::string_view trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;) {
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
    while (start < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The line's text, or an error naming the line the file stopped before.
class LineReader {
public:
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
    [[noreturn]] void fail(std::size_t number, const std::string& what) const
    {
        throw InputError(path_, static_cast<long>(number), what);
    }
    std::int32_t integer(std::size_t number, std::string_view name) const
    {
        const std::string_view text = trim(line(number));
        const auto value = parse_int32(text);
        if (!value) {
            fail(number, "expected " + std::string(name) + ", found " + quote_text(text));
        }
        return *value;
    }
    double real(std::size_t number, std::string_view text, std::string_view name) const
    {
        const auto value = is_real_form(text) ? parse_real(text) : std::nullopt;
        if (!value) {
            fail(number, "expected " + std::string(name) + ", found " + quote_text(text));
        }
        return *value;
    }
    void expect_blank(std::size_t number) const
    {
        if (!trim(line(number)).empty()) {
            fail(number, "expected an empty line, found " + quote_text(line(number)));
        }
    }
    // "\tX min : <real> Y min : <real> " and its "max" twin; returns the two reals.
    std::pair<double, double> corner(std::size_t number, std::string_view which) const
    {
        const auto words = split_words(line(number));
        const bool shaped = words.size() == 8 && words[0] == "X" && words[1] == which &&
                            words[2] == ":" && words[4] == "Y" && words[5] == which &&
                            words[6] == ":";
        if (!shaped) {
            fail(number, "expected \"X " + std::string(which) + " : <x> Y " + std::string(which) +
                             " : <y>\", found " + quote_text(line(number)));
        }
        return {real(number, words[3], "a coordinate"), real(number, words[7], "a coordinate")};
    }
    std::size_t count() const { return lines_.size(); }

private:
    std::vector<std::string_view> lines_;
    std::string_view path_;
};

std::string read_file(const std::string& path)
{
    errno = 0;
    InputFile input = InputFile::open(path);
    if (!input.is_open()) {
        const int reason = errno;
        throw InputError(path + ": cannot open: " +
                         (reason != 0 ? system_reason(reason) : std::string("not a file")));
    }
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    try {
        for (std::size_t n = input.read(buffer.data(), buffer.size()); n != 0;
             n = input.read(buffer.data(), buffer.size())) {
            bytes.append(buffer.data(), n);
        }
    } catch (const RunError&) {
        throw InputError(path + ": cannot read: " + system_reason(errno));
    }
    return bytes;
}

std::string xml_escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

std::string file_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// An output written under a temporary name beside its final one. commit() renames it into
// place; until then the destructor removes it, so a failed export leaves nothing behind.
class StagedFile {
public:
    StagedFile(std::string path, std::string_view bytes) : path_(std::move(path))
    {
        // A name of our own: "x" fails rather than take over a file that is already there.
        const auto tag = std::to_string(std::random_device{}());
        for (int attempt = 0; !file_; ++attempt) {
            temp_ = path_ + "." + tag + "-" + std::to_string(attempt) + ".tmp";
            errno = 0;
            file_.reset(std::fopen(temp_.c_str(), "wbx"));
            if (!file_ && (errno != EEXIST || attempt == 100)) {
                temp_.clear();
                throw RunError(path_ + ": cannot write: " + system_reason(errno));
            }
        }
        errno = 0;
        const bool written =
            std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size() &&
            std::fflush(file_.get()) == 0;
        const int reason = errno;
        if (!written || std::fclose(file_.release()) != 0) {
            // No destructor runs for an object whose constructor throws: clean up here.
            const int error_number = written ? errno : reason;
            remove_temp();
            throw RunError(path_ + ": cannot write: " + system_reason(error_number));
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { remove_temp(); }
    void commit()
    {
        std::error_code error;
        std::filesystem::rename(temp_, path_, error);
        if (error) {
            throw RunError(path_ + ": cannot write: " + error.message());
        }
        temp_.clear();
        committed_ = true;
    }
    // Removes the file that commit() put in place.
    void withdraw()
    {
        if (committed_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
            committed_ = false;
        }
    }

private:
    void remove_temp()
    {
        file_.reset();
        if (!temp_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(temp_, ignored);
            temp_.clear();
        }
    }

    std::string path_;
    std::string temp_;
    FilePtr file_;
    bool committed_ = false;
};

// Renames every staged file into place; when one rename fails, the ones already renamed are
// removed again, so that either all outputs of the run appear or none does.
void commit_all(const std::vector<std::unique_ptr<StagedFile>>& staged)
{
    std::size_t done = 0;
    try {
        for (; done < staged.size(); ++done) {
            staged[done]->commit();
        }
    } catch (const RunError&) {
        for (std::size_t i = 0; i < done; ++i) {
            staged[i]->withdraw();
        }
        throw;
    }
}

std::string number_text(double x) { return shortest(x); }

} // namespace

RunFiles run_files(const std::string& descriptor_path)
{
    if (!ends_with(descriptor_path, descriptor_suffix)) {
        throw InputError(descriptor_path + ": not a descriptor: the name must end in " +
                         std::string(descriptor_suffix));
    }
    const std::string base =
        descriptor_path.substr(0, descriptor_path.size() - descriptor_suffix.size());
    return RunFiles{descriptor_path,
                    base + std::string(slice_table_suffix),
                    base + std::string(raster_suffix),
                    base + "_trdxf.vrt",
                    base + "_trdxf.png",
                    base + "_trdxf.pgw"};
}

Descriptor parse_descriptor(std::string_view bytes, std::string_view path)
{
    const LineReader lines(bytes, path);
    Descriptor d;
    d.nb_lig = lines.integer(1, "the number of rows");
    if (d.nb_lig < 1) {
        lines.fail(1, "the number of rows must be at least 1, found " + std::to_string(d.nb_lig));
    }
    d.nb_col = lines.integer(2, "the number of columns");
    if (d.nb_col < 1) {
        lines.fail(2,
                   "the number of columns must be at least 1, found " + std::to_string(d.nb_col));
    }
    if (trim(lines.line(3)) != "1") {
        lines.fail(3, "expected 1, found " + quote_text(lines.line(3)));
    }
    d.val_minimo = lines.integer(4, "the lowest level");
    d.val_maximo = lines.integer(5, "the highest altitude");
    d.size_pix = lines.real(6, trim(lines.line(6)), "the pixel size");
    if (!(d.size_pix > 0.0)) {
        lines.fail(6, "the pixel size must be above 0, found " + quote_text(lines.line(6)));
    }
    lines.expect_blank(7);
    constexpr std::string_view input_label = "input data : ";
    const std::string_view source = lines.line(8);
    if (source.size() < input_label.size() + 1 || source[0] != ' ' ||
        source.substr(1, input_label.size()) != input_label) {
        lines.fail(8, "expected \" input data : <path> \", found " + quote_text(source));
    }
    std::string_view source_path = source.substr(1 + input_label.size());
    if (!source_path.empty() && source_path.back() == ' ') {
        source_path.remove_suffix(1);
    }
    d.source_path = std::string(source_path);
    lines.expect_blank(9);
    if (trim(lines.line(10)) != "Coordinates UTM :") {
        lines.fail(10, "expected \" Coordinates UTM :\", found " + quote_text(lines.line(10)));
    }
    std::tie(d.min_x, d.min_y) = lines.corner(11, "min");
    std::tie(d.max_x, d.max_y) = lines.corner(12, "max");
    lines.expect_blank(13);
    static_cast<void>(lines.line(14)); // the credit line: any text
    if (lines.count() > 14) {
        lines.fail(15, "a descriptor ends after line 14, found " + quote_text(lines.line(15)));
    }
    return d;
}

std::vector<Level> parse_slice_table(std::string_view bytes, std::string_view path)
{
    std::vector<Level> levels;
    const auto lines = split_lines(bytes);
    // Classes 1 to 253 are assigned; the table lists one level more.
    constexpr std::size_t most_levels = max_class + 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long line_number = static_cast<long>(i + 1);
        const auto words = split_words(lines[i]);
        const auto number = words.size() == 2 ? parse_int32(words[0]) : std::nullopt;
        const auto altitude = words.size() == 2 ? parse_int32(words[1]) : std::nullopt;
        if (!number || !altitude) {
            throw InputError(path, line_number,
                             "expected \" <level> <altitude> \", found " + quote_text(lines[i]));
        }
        if (*number != line_number) {
            throw InputError(path, line_number,
                             "expected level " + std::to_string(line_number) + ", found " +
                                 std::to_string(*number));
        }
        if (i == most_levels) {
            throw InputError(path, line_number,
                             "more than " + std::to_string(most_levels) + " levels");
        }
        levels.push_back(Level{*number, *altitude});
    }
    return levels;
}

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

std::size_t check_raster(std::string_view raster, const Descriptor& descriptor,
                         std::size_t level_count, std::string_view raster_path)
{
    const auto rows = static_cast<std::uint64_t>(descriptor.nb_lig);
    const auto columns = static_cast<std::uint64_t>(descriptor.nb_col);
    if (raster.size() != rows * columns) {
        throw InputError(std::string(raster_path) + ": " + std::to_string(raster.size()) +
                         " bytes, expected " + std::to_string(rows) + " rows x " +
                         std::to_string(columns) + " columns = " + std::to_string(rows * columns));
    }
    std::size_t classified = 0;
    for (std::size_t at = 0; at < raster.size(); ++at) {
        const auto value = static_cast<unsigned char>(raster[at]);
        if (value == background_class) {
            continue;
        }
        if (value == 0 || value > level_count) {
            const auto column = at % static_cast<std::size_t>(columns);
            throw InputError(std::string(raster_path) + ": row " +
                             std::to_string(at / static_cast<std::size_t>(columns)) + ", column " +
                             std::to_string(column) + ": class " + std::to_string(value) +
                             " is not in the slice table (" + std::to_string(level_count) +
                             " levels)");
        }
        ++classified;
    }
    return classified;
}

std::array<double, 6> geotransform(const Descriptor& d)
{
    const double north = d.min_y + static_cast<double>(d.nb_lig) * d.size_pix;
    return {d.min_x, d.size_pix, 0.0, north, 0.0, -d.size_pix};
}

Palette make_palette(std::size_t level_count)
{
    // A viridis-like ramp: nine anchors, lightness rising from the first to the last.
    static constexpr std::array<std::array<double, 3>, 9> anchors{{{68, 1, 84},
                                                                   {71, 45, 123},
                                                                   {59, 82, 139},
                                                                   {44, 114, 142},
                                                                   {33, 144, 140},
                                                                   {39, 173, 129},
                                                                   {93, 200, 99},
                                                                   {170, 220, 50},
                                                                   {253, 231, 37}}};
    Palette palette;
    palette.fill(Rgba{255, 255, 255, 0});
    const std::size_t count = std::min<std::size_t>(level_count, background_class - 1);
    for (std::size_t k = 1; k <= count; ++k) {
        const double t =
            count == 1 ? 0.0 : static_cast<double>(k - 1) / static_cast<double>(count - 1);
        const double position = t * static_cast<double>(anchors.size() - 1);
        const auto low = std::min(static_cast<std::size_t>(position), anchors.size() - 2);
        const double f = position - static_cast<double>(low);
        std::array<unsigned char, 3> rgb{};
        for (std::size_t c = 0; c < 3; ++c) {
            const double value = anchors[low][c] + f * (anchors[low + 1][c] - anchors[low][c]);
            rgb[c] = static_cast<unsigned char>(integer_part(value + 0.5));
        }
        palette[k] = Rgba{rgb[0], rgb[1], rgb[2], 255};
    }
    return palette;
}

std::string vrt_text(const Descriptor& d, const std::vector<Level>& levels,
                     std::string_view raster_name, std::string_view srs)
{
    const auto gt = geotransform(d);
    std::ostringstream out;
    out << "<VRTDataset rasterXSize=\"" << d.nb_col << "\" rasterYSize=\"" << d.nb_lig << "\">\n";
    if (!srs.empty()) {
        out << "  <SRS>" << xml_escaped(srs) << "</SRS>\n";
    }
    out << "  <GeoTransform>";
    for (std::size_t i = 0; i < gt.size(); ++i) {
        out << (i == 0 ? " " : ", ") << number_text(gt[i]);
    }
    out << "</GeoTransform>\n"
        << "  <VRTRasterBand dataType=\"Byte\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
        << "    <Description>altitude level</Description>\n"
        << "    <NoDataValue>" << int{background_class} << "</NoDataValue>\n"
        << "    <ColorInterp>Palette</ColorInterp>\n";
    if (!levels.empty()) {
        // Category k names class k; class 0 is never used.
        out << "    <CategoryNames>\n      <Category></Category>\n";
        for (const Level& level : levels) {
            out << "      <Category>" << level.altitude << " m</Category>\n";
        }
        out << "    </CategoryNames>\n";
    }
    out << "    <ColorTable>\n";
    for (const Rgba& c : make_palette(levels.size())) {
        out << "      <Entry c1=\"" << int{c.r} << "\" c2=\"" << int{c.g} << "\" c3=\"" << int{c.b}
            << "\" c4=\"" << int{c.a} << "\"/>\n";
    }
    out << "    </ColorTable>\n"
        << "    <SourceFilename relativeToVRT=\"1\">" << xml_escaped(raster_name)
        << "</SourceFilename>\n"
        << "    <ImageOffset>0</ImageOffset>\n"
        << "    <PixelOffset>1</PixelOffset>\n"
        << "    <LineOffset>" << d.nb_col << "</LineOffset>\n"
        << "  </VRTRasterBand>\n"
        << "</VRTDataset>\n";
    return out.str();
}

std::string png_bytes(std::string_view raster, const Descriptor& d, const Palette& palette,
                      std::string_view png_path)
{
    std::array<png_byte, std::size_t{3} * 256> colormap{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // The background is white in the picture; the VRT makes it transparent instead.
        const bool opaque = palette[i].a != 0;
        colormap[3 * i] = opaque ? palette[i].r : 255;
        colormap[3 * i + 1] = opaque ? palette[i].g : 255;
        colormap[3 * i + 2] = opaque ? palette[i].b : 255;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(d.nb_col);
    image.height = static_cast<png_uint_32>(d.nb_lig);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    const auto fail = [&] {
        const std::string reason = image.message;
        png_image_free(&image);
        throw RunError(std::string(png_path) + ": cannot write: " + reason);
    };
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, raster.data(), d.nb_col,
                                  colormap.data()) == 0) {
        fail();
    }
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, raster.data(), d.nb_col,
                                  colormap.data()) == 0) {
        fail();
    }
    bytes.resize(size);
    return bytes;
}

std::string world_file_text(const Descriptor& d)
{
    const auto gt = geotransform(d);
    const double half = d.size_pix / 2.0;
    return number_text(gt[1]) + "\n" + number_text(gt[4]) + "\n" + number_text(gt[2]) + "\n" +
           number_text(gt[5]) + "\n" + number_text(gt[0] + half) + "\n" +
           number_text(gt[3] - half) + "\n";
}

ExportOptions parse_arguments(const std::vector<std::string_view>& arguments)
{
    ExportOptions options;
    const auto usage_error = [](const std::string& what) {
        throw InputError(what + "; " + std::string(export_usage));
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return options;
        }
        if (arg == "--no-png") {
            options.png = false;
        } else if (arg == "--no-vrt") {
            options.vrt = false;
        } else if (arg == "--crs" || arg == "--crs-wkt") {
            if (i + 1 == arguments.size()) {
                usage_error(std::string(arg) + " needs a value");
            }
            if (options.epsg || options.wkt_file) {
                usage_error("give one coordinate system only");
            }
            const std::string_view value = arguments[++i];
            if (arg == "--crs-wkt") {
                options.wkt_file = std::string(value);
                continue;
            }
            constexpr std::string_view prefix = "EPSG:";
            const std::string_view code = value.substr(std::min(prefix.size(), value.size()));
            std::string head(value.substr(0, std::min(prefix.size(), value.size())));
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            const bool digits =
                !code.empty() && code.size() <= 9 &&
                std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (head != prefix || !digits) {
                usage_error("--crs expects EPSG:<code>, found " + quote_text(value));
            }
            options.epsg = std::string(prefix) + std::string(code);
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + quote_text(arg));
        } else if (!options.descriptor.empty()) {
            usage_error("one descriptor only");
        } else {
            options.descriptor = std::string(arg);
        }
    }
    if (options.descriptor.empty()) {
        usage_error("no descriptor given");
    }
    return options;
}

std::string export_run(const ExportOptions& options)
{
    const RunFiles files = run_files(options.descriptor);
    const Descriptor d = parse_descriptor(read_file(files.descriptor), files.descriptor);
    const std::vector<Level> levels =
        parse_slice_table(read_file(files.slice_table), files.slice_table);
    check_levels(d, levels, files.slice_table, files.descriptor);
    const std::string raster = read_file(files.raster);
    const std::size_t classified = check_raster(raster, d, levels.size(), files.raster);

    std::string srs;
    if (options.epsg) {
        srs = *options.epsg;
    } else if (options.wkt_file) {
        const std::string text = read_file(*options.wkt_file);
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            srs = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
        }
        if (srs.empty()) {
            throw InputError(*options.wkt_file + ": empty, expected a WKT coordinate system");
        }
    }

    // Everything is made and written under temporary names first; only then renamed.
    std::vector<std::unique_ptr<StagedFile>> staged;
    std::vector<std::string> written;
    if (options.vrt) {
        staged.push_back(std::make_unique<StagedFile>(
            files.vrt, vrt_text(d, levels, file_name(files.raster), srs)));
        written.push_back(file_name(files.vrt));
    }
    if (options.png) {
        const Palette palette = make_palette(levels.size());
        staged.push_back(
            std::make_unique<StagedFile>(files.png, png_bytes(raster, d, palette, files.png)));
        staged.push_back(std::make_unique<StagedFile>(files.world, world_file_text(d)));
        written.push_back(file_name(files.png));
        written.push_back(file_name(files.world));
    }
    commit_all(staged);

    const auto gt = geotransform(d);
    const double east = d.min_x + static_cast<double>(d.nb_col) * d.size_pix;
    std::string summary = files.descriptor + ": " + std::to_string(d.nb_lig) + " rows x " +
                          std::to_string(d.nb_col) + " columns, pixel size " +
                          number_text(d.size_pix) + ", extent x " + number_text(gt[0]) + " to " +
                          number_text(east) + ", y " + number_text(d.min_y) + " to " +
                          number_text(gt[3]) + ", ";
    if (levels.empty()) {
        summary += "no level";
    } else {
        summary += std::to_string(levels.size()) + " levels " +
                   std::to_string(levels.front().altitude) + " to " +
                   std::to_string(levels.back().altitude);
    }
    summary += ", " + std::to_string(classified) + " classified pixels";
    if (!written.empty()) {
        summary += ", wrote";
        for (const std::string& name : written) {
            summary += " " + name;
        }
    }
    return summary;
}

} // namespace isoline
