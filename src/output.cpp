// The descriptor, the slice table and the room of a run in strips.
#include "output.h"

#include "common/errors.h"
#include "common/text_format.h"
#include "platform/file_identity.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace isoline {

// Every piece after the six numbers opens with its line feeds instead of closing with them, so the
// credit line ends the text without one. The line feed that ends the size_pix line and the one
// that opens the next piece together make the empty line.
std::string descriptor_text(const DescriptorValues& v)
{
    std::string text = format("%d\n%d\n%d\n%d\n%d\n%lf\n", v.nb_lig, v.nb_col, 1, v.val_minimo,
                              v.val_maximo, v.size_pix);
    text += "\n input data : " + v.nomim1 + " ";
    text += "\n\n Coordinates UTM :";
    text += format("\n\tX min : %lf Y min : %lf ", v.min_x, v.min_y);
    text += format("\n\tX max : %lf Y max : %lf ", v.max_x, v.max_y);
    text += "\n\n\t\t\t\t" + std::string(credit_text);
    return text;
}

std::string slice_table_text(const LevelTable& levels)
{
    std::string text;
    // Entry 0 of tabord is unused, so the numbering starts at 1; an empty table gives an empty
    // text.
    for (std::size_t k = 1; k < levels.tabord.size(); ++k) {
        text += format(" %zu %lld \n", k, static_cast<long long>(levels.tabord[k]));
    }
    return text;
}

std::optional<DiskRoom> disk_of(const std::string& folder)
{
    // With an error code, space reports a failure here instead of throwing; either lookup failing
    // gives nullopt, which check_room_in_strips takes as a disk not to check.
    std::error_code error;
    const auto space = std::filesystem::space(folder, error);
    const auto identity = identity_of(folder);
    if (error || !identity) {
        return std::nullopt;
    }
    return DiskRoom{identity->device, space.available};
}

void check_room_in_strips(const std::string& raster_path, const GridGeometry& geometry,
                          const std::string& spill_parent, std::uint64_t segment_bytes,
                          const DiskOf& disk)
{
    // A bare file name has no parent path; "." then stands for the current folder.
    std::string folder = std::filesystem::path(raster_path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    // Widened before multiplying: 50000 x 50000 cells is 2500000000, beyond a signed 32-bit int.
    const std::uint64_t cells =
        static_cast<std::uint64_t>(geometry.nb_lig) * static_cast<std::uint64_t>(geometry.nb_col);
    // For 100 cells, 30 bytes of segments give max(130, 200) = 200, and 500 bytes give max(600,
    // 200) = 600.
    const std::uint64_t spill = std::max(segment_bytes + cells, 2 * cells);
    const auto raster_disk = disk(folder);
    const auto spill_disk = disk(spill_parent);
    const std::string raster =
        format("the raster of %d lines and %d columns", geometry.nb_lig, geometry.nb_col);
    if (raster_disk && spill_disk && raster_disk->device == spill_disk->device) {
        // The raster is written while the thinned classes are read: two rasters at the end.
        const std::uint64_t both = std::max(spill, 2 * cells);
        if (raster_disk->available < both) {
            throw RunError(raster_path + ": " + raster + " and its spill files in " + spill_parent +
                           " need about " + size_text(both) + ", more than the " +
                           size_text(raster_disk->available) + " free on their disk");
        }
        // The shared need is at least cells and at least spill, so the separate checks below could
        // not fail after it.
        return;
    }
    // Reached also when only one disk is known, which is then checked alone. Room exactly equal to
    // the need passes.
    if (raster_disk && raster_disk->available < cells) {
        throw RunError(raster_path + ": " + raster + " needs " + size_text(cells) +
                       ", more than the " + size_text(raster_disk->available) +
                       " free on its disk");
    }
    if (spill_disk && spill_disk->available < spill) {
        throw RunError(spill_parent + ": the spill files of " + raster + " need about " +
                       size_text(spill) + ", more than the " + size_text(spill_disk->available) +
                       " free on its disk");
    }
}

} // namespace isoline
