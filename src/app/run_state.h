// The values of one run, as the dialogue and the phases hand them on.
#pragma once

#include "common/text_file.h"
#include "settings.h"

#include <cstdint>
#include <string>

namespace isoline {

struct RunState {
    Settings settings;  // of the conversion, as main read them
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

    std::int32_t val_minimo = 0;
    std::int32_t val_maximo = 0;
};

} // namespace isoline
