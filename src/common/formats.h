// Names and fixed values of the program's files: the suffixes of the three outputs, the credit
// line, and the values that the raster and the altitude grid use. Shared by the conversion and
// the companions.
#pragma once

#include <cstdint>
#include <string_view>

namespace isoline {

inline constexpr std::string_view contour_suffix = ".cvl";
inline constexpr std::string_view raster_suffix = "_trdxf.raw";
inline constexpr std::string_view descriptor_suffix = "_trdxf.txt";
inline constexpr std::string_view slice_table_suffix = "_trdxf_tab.txt";

// The text of the descriptor's last line, after its four tabs.
inline constexpr std::string_view credit_text =
    "isoline_gridmaker - contour lines to a classified raster of altitude levels";

// Class of a pixel that carries no level.
inline constexpr unsigned char background_class = 255;
// Most levels a level table may have. The top one is listed but never assigned, so the classes
// of the raster run from 1 to max_levels - 1 and always fit below the background.
inline constexpr int max_levels = 254;
inline constexpr int max_class = max_levels - 1;
// Altitude of a cell on which nothing was drawn, and its integer part.
inline constexpr double empty_cell = -99999.0;
inline constexpr std::int32_t empty_altitude = -99999;
// Extra rows and columns of the altitude grid beyond the raster.
inline constexpr int grid_margin = 10;

} // namespace isoline
