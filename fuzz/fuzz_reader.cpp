// Any bytes as a contour file: the header is read from them, then the records are drawn over a
// small fixed raster, so the whole drawing path runs whatever the header says.
#include "fuzz_support.h"
#include "grid/grid_setup.h"
#include "read/contour_reader.h"
#include "read/draw_contours.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace isoline;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Small chunks so that fields are cut at chunk ends often.
    const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 64;
    MemorySource source(bytes, 1 + size % 7);
    ContourReader reader(source, "fuzz.cvl", chunk);
    fuzz::expect_clean([&] {
        const Header header = read_header(reader);
        GridGeometry geometry;
        geometry.min_x = header.min_x;
        geometry.min_y = header.min_y;
        geometry.pix_size = 1.0 + static_cast<double>(size % 5);
        geometry.nb_lig = 17;
        geometry.nb_col = 23;
        CodeGrid dtab(geometry.nb_lig, geometry.nb_col);
        AltitudeCodes codes;
        const double min_dyn = draw_contours(reader, geometry, dtab, codes);
        if (!(min_dyn <= 10000.0)) {
            std::abort();
        }
    });
    return 0;
}
