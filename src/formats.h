// Names and fixed values of the program's files: the suffixes of the three outputs and the
// values that the raster and the altitude grid use. Shared by the conversion and the exporter.
#pragma once

#include <string_view>

namespace isoline {

inline constexpr std::string_view contour_suffix = ".cvl";
inline constexpr std::string_view raster_suffix = "_trdxf.raw";
inline constexpr std::string_view descriptor_suffix = "_trdxf.txt";
inline constexpr std::string_view slice_table_suffix = "_trdxf_tab.txt";

// Class of a pixel that carries no level.
inline constexpr unsigned char background_class = 255;
// Highest class a pixel can carry: 254 levels at most, the top one never assigned.
inline constexpr int max_class = 253;
// Altitude of a cell on which nothing was drawn.
inline constexpr double empty_cell = -99999.0;
// Extra rows and columns of the altitude grid beyond the raster.
inline constexpr int grid_margin = 10;

} // namespace isoline
