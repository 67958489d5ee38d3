// Grid sizing and the record loop.
#include "grid_setup.h"

#include "errors.h"
#include "numbers.h"
#include "platform/memory_limit.h"
#include "text_format.h"
#include "trace_droite.h"

namespace isoline {

namespace {

// Largest count whose grid, margin included, still has an int for each dimension.
constexpr double max_count = 2147483647.0 - grid_margin;

} // namespace

// Supplies the limit found by effective_memory_limit; the overload below does the sizing and takes
// the limit from its caller.
GridGeometry size_grid(const Header& header, double pix_size, const std::string& path)
{
    return size_grid(header, pix_size, path, effective_memory_limit());
}

// The checks go from doubles to ints to bytes: both counts must fit an int, then be at least one,
// then their grids must fit the memory limit. Each failure throws InputError before a grid is
// allocated.
GridGeometry size_grid(const Header& header, double pix_size, const std::string& path,
                       const MemoryLimit& memory)
{
    const double dif_x = header.max_x - header.min_x;
    // Adding 0.5 before the integer part is taken rounds to the nearest count: an extent of 110 at
    // pixel size 30 gives 4.17, so 4 columns, and an extent of 100 gives 3.83, so 3.
    const double cols = dif_x / pix_size + 0.5;
    const double dif_y = header.max_y - header.min_y;
    const double rows = dif_y / pix_size + 0.5;

    const std::string extent = "the extent " + shortest(header.min_x) + " to " +
                               shortest(header.max_x) + " by " + shortest(header.min_y) + " to " +
                               shortest(header.max_y) + " at pixel size " + shortest(pix_size);
    // The negated comparison also refuses a NaN, such as 0 / 0 from an empty extent and a zero
    // pixel size. The 1.0 is there because the fraction is still present: anything below max_count
    // + 1 has an integer part of at most max_count. The message prints doubles, as these counts
    // may not fit an int.
    if (!(cols < max_count + 1.0) || !(rows < max_count + 1.0)) {
        throw InputError(path + ": " + extent + " gives " + format("%.0f", cols - 0.5) +
                         " columns and " + format("%.0f", rows - 0.5) +
                         " lines, more than a raster can hold");
    }
    GridGeometry g;
    g.min_x = header.min_x;
    g.min_y = header.min_y;
    g.pix_size = pix_size;
    g.nb_col = saturated_integer_part(cols);
    g.nb_lig = saturated_integer_part(rows);
    // An extent under half a pixel rounds to 0. Drawing relies on this check, because clamp_index
    // has no valid index to return for a count of 0.
    if (g.nb_col < 1 || g.nb_lig < 1) {
        throw InputError(path + ": " + extent +
                         format(" gives %d columns and %d lines; at least one of each is needed",
                                g.nb_col, g.nb_lig));
    }
    const std::uint64_t needed = grid_bytes(g.nb_lig, g.nb_col);
    if (needed > memory.bytes) {
        throw InputError(path + ": " + extent +
                         format(" gives %d lines and %d columns, whose grids need %.0f MiB, more "
                                "than the %.0f MiB of %s",
                                g.nb_lig, g.nb_col, static_cast<double>(needed) / 1048576.0,
                                static_cast<double>(memory.bytes) / 1048576.0,
                                memory.name.c_str()));
    }
    return g;
}

// Runs the records as a small state machine: code 7 sets the altitude, code 1 moves the current
// point, code 0 draws from that point to a new one, and other codes are ignored. The state lives
// outside the batch loop, so a line may continue from one batch into the next.
double draw_contours(ContourReader& reader, const GridGeometry& geometry, AltitudeGrid& dtab)
{
    double min_dyn = 10000.0;
    double alti = 0.0;
    bool has_alti = false;
    bool has_point = false;
    std::int32_t ideb = 0;
    std::int32_t jdeb = 0;
    // The current point is kept on the raster: trace_droite would move it there anyway, and
    // doing it once per vertex lets the common short segment skip the general chain.
    // A record repeated by the end of the data would change nothing: a repeated altitude or
    // line start sets the same values, a repeated vertex draws one cell already drawn.
    for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
        for (const Record& record : batch) {
            const std::int32_t val = record.val;
            if (val == 7) {
                alti = record.dval2;
                // Checked before the value is stored, because scan_distinct later takes the 32-bit
                // integer part of the cells drawn with it.
                if (!fits_int32(alti)) {
                    throw InputError(reader.path(), record.line,
                                     "the altitude " + shortest(alti) +
                                         " has no 32-bit integer part");
                }
                has_alti = true;
                if (alti < min_dyn) {
                    min_dyn = alti;
                }
            } else if (val == 1) {
                // A line start only moves the point; its cell is drawn once a vertex follows.
                cell_of(geometry, record.dval1, record.dval2, ideb, jdeb);
                ideb = clamp_index(ideb, dtab.nb_lig());
                jdeb = clamp_index(jdeb, dtab.nb_col());
                has_point = true;
            } else if (val == 0) {
                // Without both flags, a segment would start from cell (0, 0) or carry the altitude
                // 0.0 that the variables begin with. If both records are missing, the message
                // names the line start.
                if (!has_point || !has_alti) {
                    throw InputError(reader.path(), record.line,
                                     std::string("a vertex record (code 0) before any ") +
                                         (has_point ? "altitude record (code 7)"
                                                    : "line-start record (code 1)"));
                }
                std::int32_t ifin = 0;
                std::int32_t jfin = 0;
                cell_of(geometry, record.dval1, record.dval2, ifin, jfin);
                // trace_on_raster expects its ends on the raster, so a vertex outside moves to the
                // border: on 100 columns, column 105 becomes 99 and -3 becomes 0.
                ifin = clamp_index(ifin, dtab.nb_lig());
                jfin = clamp_index(jfin, dtab.nb_col());
                trace_on_raster(dtab, ideb, jdeb, ifin, jfin, alti);
                // The end becomes the next start, which joins successive vertices into one line.
                ideb = ifin;
                jdeb = jfin;
            }
        }
    }
    return min_dyn;
}

} // namespace isoline
