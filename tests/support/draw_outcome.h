// What the record loop makes of some bytes on a small fixed raster: every cell's truncated
// altitude, the codes given, the lowest altitude and the error it ends with. The one-thread loop
// and the parallel one must give the same.
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/grid_setup.h"
#include "grid/grids.h"
#include "read/contour_reader.h"
#include "read/draw_contours.h"
#include "read/parallel_draw.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoline::testing_support {

struct DrawOutcome {
    std::vector<std::int32_t> cells; // truncated altitudes, row by row; empty_altitude: empty
    std::vector<std::int32_t> codes; // the altitude of each code, in the order given
    int planes = 0;
    double min_dyn = 0.0;
    std::optional<std::string> error;

    [[nodiscard]] bool same_as(const DrawOutcome& other) const
    {
        return cells == other.cells && codes == other.codes && planes == other.planes &&
               std::memcmp(&min_dyn, &other.min_dyn, sizeof min_dyn) == 0 && error == other.error;
    }
};

// Draws `data` over a raster of 17 x 23 cells of `pix_size` from the header's south-west corner:
// on one thread when `threads` is 1, else on that many with blocks of `block` bytes. The header
// is read in chunks of `chunk`, from a source that hands out `step` bytes at a time and can be
// read at any place, or only in turn. `pool`, when given, is the pool of those threads.
inline DrawOutcome draw_outcome(std::string_view data, int threads, std::size_t block,
                                std::size_t chunk, std::size_t step, double pix_size = 1.0,
                                bool positional = true, WorkerPool* pool = nullptr)
{
    DrawOutcome outcome;
    MemorySource source(data, step, positional);
    ContourReader reader(source, "m.cvl", chunk);
    GridGeometry geometry;
    geometry.pix_size = pix_size;
    geometry.nb_lig = 17;
    geometry.nb_col = 23;
    CodeGrid dtab(geometry.nb_lig, geometry.nb_col);
    AltitudeCodes codes;
    const MemoryLimit memory{UINT64_MAX, "no limit"};
    try {
        const Header header = read_header(reader);
        geometry.min_x = header.min_x;
        geometry.min_y = header.min_y;
        if (threads == 1) {
            outcome.min_dyn = draw_contours(reader, geometry, dtab, codes, memory).or_throw();
        } else {
            std::optional<WorkerPool> own;
            WorkerPool& workers = pool != nullptr ? *pool : own.emplace(threads);
            outcome.min_dyn =
                draw_in_parallel(reader, source, geometry, dtab, codes, memory, workers, block)
                    .or_throw();
        }
    } catch (const InputError& error) {
        outcome.error = error.what();
        outcome.min_dyn = 0.0; // what it was when the error came is nobody's
    }
    for (int i = 0; i < geometry.nb_lig; ++i) {
        for (int j = 0; j < geometry.nb_col; ++j) {
            outcome.cells.push_back(codes.value(dtab.code(i, j)));
        }
    }
    for (std::uint32_t code = 0; code < codes.size(); ++code) {
        outcome.codes.push_back(codes.value(code));
    }
    outcome.planes = dtab.planes();
    return outcome;
}

// A short description of an outcome, for failure messages.
inline std::string describe(const DrawOutcome& outcome)
{
    std::size_t drawn = 0;
    for (const std::int32_t v : outcome.cells) {
        drawn += v != empty_altitude ? 1 : 0;
    }
    return std::to_string(drawn) + " cells drawn, " + std::to_string(outcome.codes.size()) +
           " codes, min_dyn " + std::to_string(outcome.min_dyn) +
           (outcome.error ? ", then: " + *outcome.error : ", no error");
}

} // namespace isoline::testing_support
