// The segment rasterizer on a whole altitude grid, whatever its number of planes.
#include "grid/trace_droite.h"

namespace isoline {

namespace {
// Turns the plane count known only at run time into a template argument, so that the painter's
// loop per cell has a fixed length. trace_droite picks the instance, and trace_chain calls the
// painter for each cell.
template <std::size_t Planes>
void trace_planes(CodeGrid& dtab, std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                  std::int32_t jfin, std::uint32_t code)
{
    CodePainter<Planes> paint(dtab);
    // Must precede the chain, since a new painter holds code 0. With two planes, code 300 stores
    // 44 in plane 0 and 1 in plane 1.
    paint.set_code(code);
    trace_chain(dtab.nb_lig(), dtab.nb_col(), ideb, jdeb, ifin, jfin, paint);
}
} // namespace

void trace_droite(CodeGrid& dtab, std::int32_t ideb, std::int32_t jdeb, std::int32_t ifin,
                  std::int32_t jfin, std::uint32_t code)
{
    switch (dtab.planes()) {
    case 1:
        trace_planes<1>(dtab, ideb, jdeb, ifin, jfin, code);
        break;
    case 2:
        trace_planes<2>(dtab, ideb, jdeb, ifin, jfin, code);
        break;
    case 3:
        trace_planes<3>(dtab, ideb, jdeb, ifin, jfin, code);
        break;
    default:
        trace_planes<4>(dtab, ideb, jdeb, ifin, jfin, code);
        break;
    }
}

} // namespace isoline
