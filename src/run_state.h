// The values of one run, as the dialogue and the phases hand them on.
#pragma once

#include "grids.h"
#include "text_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace isoline {

struct RunState {
    std::string nomim1; // full path of the contour file
    InputFile f1;       // the contour file
    OutputFile f2;      // raster file, binary
    OutputFile f2d;     // descriptor file, text
    OutputFile f3d;     // slice table file, text
    double pix_size = 0.0;
    double size_pix = 0.0;

    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    double min_alt = 0.0, max_alt = 0.0;
    std::int32_t nb_lig = 0;
    std::int32_t nb_col = 0;
    std::optional<AltitudeGrid> dtab;
    std::optional<ClassRaster> tab;
    std::int32_t val_minimo = 0;
    std::int32_t val_maximo = 0;
};

} // namespace isoline
