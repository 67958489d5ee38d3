// The contour file's lines and their classes as text for ogr2ogr, written with the program's
// own reader and level table, so that the classes are those of a conversion.
#include "line_export.h"

#include "common/formats.h"
#include "common/numbers.h"
#include "common/text_file.h"
#include "convert.h"
#include "grid/altitude_codes.h"
#include "levels/levels.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline {

namespace {

// The contour file is read twice: a first pass finds the altitude range and the vertex count, and
// a second gathers points into lines and writes each with the class of the altitude in force. The
// range has to come first, because the level table that gives the classes is built from it. Both
// passes receive their records in batches, so the export itself holds only the current line's
// points. Rows leave through a writer that gathers text into blocks of about 1 MiB. Failures are
// thrown, and can leave a partial CSV behind.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The header, then every record of the contour file, a batch at a time, as the conversion reads
// them.
Header read_records(const std::string& cvl,
                    const std::function<void(std::span<const Record>)>& batch)
{
    InputFile file = InputFile::open(cvl);
    if (!file.is_open()) {
        throw std::runtime_error("cannot open " + cvl);
    }
    return read_contour_records(file, cvl, batch);
}

// A buffered text file that reports a failed write or close.
class CsvWriter {
public:
    explicit CsvWriter(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb"))
    {
        if (!file_) {
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
        }
        // A piece is appended before the size is checked, so the buffer can pass buffer_size; the
        // spare 64 bytes take a number or separator without reallocating.
        buffer_.reserve(buffer_size + 64);
    }
    void put(std::string_view text)
    {
        buffer_.append(text);
        if (buffer_.size() >= buffer_size) {
            flush();
        }
    }
    void put(double value)
    {
        char digits[32];
        // Writes the shortest text that reads back as the same double, such as 0.1 for 0.1. It
        // needs at most 24 characters, so the 32 suffice and ec is not tested.
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    // Must be called once all text is put: the destructor closes the file but neither writes what
    // is still in buffer_ nor reports an error.
    void close()
    {
        flush();
        // Ownership is given up before closing, so the destructor cannot close the file again,
        // even when this close fails.
        if (std::fclose(file_.release()) != 0) {
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
    }

private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 20;
    void flush()
    {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
        buffer_.clear();
    }
    std::string path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string buffer_;
};

} // namespace

ContourSummary summarize_contours(const std::string& cvl)
{
    ContourSummary summary;
    // Keeps its start value when no altitude record lies below it, and val_minimo then comes from
    // that value.
    double min_dyn = min_dyn_start;
    const Header header = read_records(cvl, [&](std::span<const Record> batch) {
        for (const Record& record : batch) {
            if (record.val == 0) {
                ++summary.vertices;
            } else if (record.val == 7 && record.dval2 < min_dyn) {
                min_dyn = record.dval2;
            }
        }
    });
    summary.min_x = header.min_x;
    summary.min_y = header.min_y;
    summary.max_x = header.max_x;
    summary.max_y = header.max_y;
    summary.val_maximo = integer_part(header.max_alt);
    summary.val_minimo = integer_part(min_dyn);
    return summary;
}

LineExport export_classed_lines(const std::string& cvl, const std::string& csv,
                                std::int64_t intervalo)
{
    const ContourSummary summary = summarize_contours(cvl);
    const std::int64_t num_segment =
        count_segments(summary.val_minimo, summary.val_maximo, intervalo);
    // Tested before the level table is built for that many levels.
    if (num_segment > max_segments) {
        throw std::runtime_error("the interval gives more levels than a run accepts");
    }
    const LevelTable levels = level_table(summary.val_minimo, intervalo, num_segment);

    {
        // For out.csv this is out.csvt. Without it ogr2ogr would take the class column as text.
        CsvWriter types(csv + "t");
        types.put("WKT,Integer\n");
        types.close();
    }
    CsvWriter out(csv);
    out.put("WKT,class\n");
    LineExport result;
    // The line being collected: its points, kept until a second one makes it a line.
    std::vector<double> points;
    // Lines that come before the first altitude record keep this class.
    unsigned char line_class = background_class;
    bool has_point = false;
    const auto end_line = [&] {
        // Each point takes two numbers, so four make the shortest line; a lone point writes no
        // row.
        if (points.size() >= 4) {
            // The quotes keep the commas between points from splitting the CSV field.
            out.put("\"LINESTRING (");
            for (std::size_t k = 0; k < points.size(); k += 2) {
                if (k > 0) {
                    out.put(",");
                }
                out.put(points[k]);
                out.put(" ");
                out.put(points[k + 1]);
            }
            out.put(")\",");
            out.put(std::to_string(line_class));
            out.put("\n");
            ++result.lines;
            result.classed += line_class != background_class ? 1 : 0;
            result.vertices += points.size() / 2;
        }
        // The next line starts at the current point.
        if (points.size() >= 2) {
            // After A, B, C and an altitude record, the row A B C is written and C stays; a vertex
            // D then gives the row C D.
            points.erase(points.begin(), points.end() - 2);
        }
    };

    static_cast<void>(read_records(cvl, [&](std::span<const Record> batch) {
        for (const Record& record : batch) {
            if (record.val == 7) {
                // Ends the line before line_class changes, so that the points already gathered
                // keep their own altitude's class.
                end_line();
                if (!fits_int32(record.dval2)) {
                    throw std::runtime_error(cvl + ": an altitude with no 32-bit integer part");
                }
                line_class = levels.class_of(integer_part(record.dval2));
            } else if (record.val == 1) {
                end_line();
                // Replaces the point that end_line kept, so nothing joins the previous line to
                // this one.
                points.assign({record.dval1, record.dval2});
                has_point = true;
            } else if (record.val == 0 && has_point) {
                points.push_back(record.dval1);
                points.push_back(record.dval2);
            }
        }
    }));
    // No record follows the last line to end it, so it is written here, before the file is closed.
    end_line();
    out.close();
    return result;
}

} // namespace isoline
