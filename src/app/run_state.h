// The values of one run, as the dialogue and the phases hand them on.
#pragma once

#include "grid/altitude_codes.h"
#include "read/contour_reader.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "store/raster_store.h"
#include "common/text_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace isoline {

struct RunState {
    int threads = 0;    // of the conversion; 0: as the environment says (see settings.h)
    std::string nomim1; // full path of the contour file
    InputFile f1;       // the contour file
    OutputFile f2;      // raster file, binary
    OutputFile f2d;     // descriptor file, text
    OutputFile f3d;     // slice table file, text

    // The pixel size has two names: pix_size is the one the grid is laid with, size_pix the one
    // the descriptor reports. They always hold the same value; set_pixel_size sets both.
    double pix_size = 0.0;
    double size_pix = 0.0;
    void set_pixel_size(double value)
    {
        pix_size = value;
        size_pix = value;
    }

    Header header;         // min_x, min_y, max_x, max_y, min_alt, max_alt as read
    GridGeometry geometry; // nb_lig, nb_col and the mapping of points to cells
    AltitudeCodes codes;   // the distinct truncated altitudes that dtab's codes stand for
    // dtab, and tab made over it by the classification: in memory, or in bands on disk.
    std::optional<RasterStore> dtab;
    std::int32_t val_minimo = 0;
    std::int32_t val_maximo = 0;
};

} // namespace isoline
