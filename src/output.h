// The three outputs of the dialogue's run, in one place: the raster file, the descriptor and the
// slice table, their formats and their writers (the companions write their rasters through GDAL,
// from the same rows).
//
// Raster file (_trdxf.raw): nb_lig x nb_col bytes, no header, row 0 (north) first, each row
// from west to east; a byte is a level number 1..253 or the background 255.
//
// Descriptor file (_trdxf.txt): 14 text lines, CR LF line ends, the last without one:
//   nb_lig, nb_col, 1, val_minimo, val_maximo, size_pix ("%lf"), an empty line,
//   " input data : <contour file path> ", an empty line, " Coordinates UTM :",
//   "\tX min : <min_x> Y min : <min_y> ", "\tX max : <max_x> Y max : <max_y> ", an empty line,
//   four tabs and the credit line.
//
// Slice table file (_trdxf_tab.txt): " k altitude " and a line end per level, level 1 first,
// the top level (assigned to no pixel) included.
#pragma once

#include "common/text_file.h"
#include "convert.h"
#include "grid/grid_setup.h"
#include "levels/levels.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace isoline {

struct DescriptorValues {
    std::int32_t nb_lig = 0;
    std::int32_t nb_col = 0;
    std::int32_t val_minimo = 0;
    std::int32_t val_maximo = 0;
    double size_pix = 0.0;
    std::string nomim1;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

// The descriptor's text, with '\n' line feeds (the text file writes them as CR LF).
[[nodiscard]] std::string descriptor_text(const DescriptorValues& values);

// A disk as the room check sees it: which one it is, and the bytes free on it for the user.
struct DiskRoom {
    std::uint64_t device = 0;
    std::uint64_t available = 0;
};
// The disk of a folder; nullopt when the system cannot tell.
using DiskOf = std::function<std::optional<DiskRoom>(const std::string& folder)>;
[[nodiscard]] std::optional<DiskRoom> disk_of(const std::string& folder);

// For a run in bands, which would find out only after the dialogue: throws RunError when the
// raster of `geometry` in the file at `raster_path` and the spill files in `spill_parent` need
// more room than their disks have free (where that is known). The spill files need at their
// largest the segments (about `segment_bytes`) beside the codes, or two rasters of a byte a
// cell (the classes beside the codes, the thinned classes beside the classes); the raster file
// is written beside the thinned classes. On one disk the largest of those is what counts.
void check_room_in_strips(const std::string& raster_path, const GridGeometry& geometry,
                          const std::string& spill_parent, std::uint64_t segment_bytes,
                          const DiskOf& disk = disk_of);

// The slice table file's text: " k altitude \n" per level.
[[nodiscard]] std::string slice_table_text(const LevelTable& levels);

// The raster file from the conversion's rows, a row per write; done() closes it.
class RasterFileSink final : public RowSink {
public:
    explicit RasterFileSink(OutputFile& f2) : f2_(f2) {}
    void start(const ConvertResult& /*result*/) override {}
    void row(std::int32_t /*i*/, std::span<const unsigned char> bytes) override
    {
        f2_.write(bytes.data(), bytes.size());
    }
    void done() override { f2_.close(); }

private:
    OutputFile& f2_;
};

} // namespace isoline
