// Raster and descriptor output.
#include "store/output.h"

#include "common/errors.h"

#include <filesystem>
#include <system_error>

#include "common/text_format.h"

namespace isoline {

// Builds the descriptor's text and writes the finished raster, with a check of disk space that can
// be made beforehand. The raster goes out as bare rows, so its size in bytes is simply rows times
// columns.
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

void write_raster(OutputFile& f2, const ClassRaster& tab)
{
    for (int i = 0; i < tab.nb_lig(); ++i) {
        f2.write(tab[i], static_cast<std::size_t>(tab.nb_col()));
    }
    f2.close();
}

void check_room_for_raster(const OutputFile& f2, const GridGeometry& geometry)
{
    // Both factors are widened before multiplying: 50000 rows of 50000 columns make 2500000000
    // bytes, more than 32 signed bits hold.
    check_room(f2.path(), std::filesystem::path(f2.path()).parent_path(),
               format("the raster of %d lines and %d columns", geometry.nb_lig, geometry.nb_col),
               static_cast<std::uint64_t>(geometry.nb_lig) *
                   static_cast<std::uint64_t>(geometry.nb_col));
}

} // namespace isoline
