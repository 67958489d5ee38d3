// The sequence of a run's phases, from the contour file to the three outputs.
#include "conversion.h"

#include "classification.h"
#include "contour_reader.h"
#include "draw_contours.h"
#include "grid_setup.h"
#include "interval_dialogue.h"
#include "levels.h"
#include "numbers.h"
#include "output.h"
#include "run_settings.h"
#include "text_format.h"
#include "thinning.h"
#include "worker_pool.h"

namespace isoline {

void run_treatment(RunState& state, Console& console, const PhaseHook& hook)
{
    run_treatment(state, state.f1, console, hook);
}

void run_treatment(RunState& state, ByteSource& f1, Console& console, const PhaseHook& hook)
{
    const auto phase = [&hook](const char* name) {
        if (hook) {
            hook(name);
        }
    };

    // Header, grid size and the two grids.
    phase("setup");
    console.print("\n\n Treatment \n");
    ContourReader reader(f1, state.nomim1);
    state.header = read_header(reader);
    state.geometry = size_grid(state.header, state.pix_size, state.nomim1);
    const GridGeometry& geometry = state.geometry;
    console.print(format("\n\n pix_size %lf\n\n lines = %d columns = %d \n\n", state.pix_size,
                         geometry.nb_lig, geometry.nb_col));
    const int threads = state.threads > 0 ? state.threads : run_threads();
    WorkerPool pool(threads);
    if (const std::string notice = fewer_threads_notice(pool); !notice.empty()) {
        console.warn(notice);
    }
    state.dtab.emplace(geometry, run_memory(pool.threads()), pool, forced_band_rows());
    if (state.dtab->in_bands()) {
        check_room_for_raster(state.f2, geometry);
    }

    // Every polyline drawn into the altitude grid.
    phase("read");
    const double min_dyn = state.dtab->read_and_draw(reader, f1, state.codes);

    // The default interval from the distinct altitudes, the range, the interval dialogue.
    phase("scan");
    const std::int64_t default_intervalo = default_interval(state.dtab->scan_distinct(state.codes));
    // "n Maximum" (a lost backslash, by the look of it) is the program's text, kept as it is.
    console.print(format("\n Minimum of the dynamics = %lf  n Maximum of the dynamics = %lf ",
                         min_dyn, state.header.max_alt));
    state.val_minimo = integer_part(min_dyn);
    state.val_maximo = integer_part(state.header.max_alt);
    const std::int64_t intervalo =
        ask_interval(console, default_intervalo, state.val_minimo, state.val_maximo);

    // The level table and its slice table file; every drawn cell gets its level number.
    phase("classify");
    const LevelTable levels = level_table(
        state.val_minimo, intervalo, count_segments(state.val_minimo, state.val_maximo, intervalo));
    state.f3d.write(slice_table_text(levels));
    console.print("\n\n Saving  \n\n");
    state.dtab->classify(state.codes, levels,
                         [&console](int row) { console.print(progress_line(row)); });

    // The corner pixel of every right-angled bend goes back to background.
    phase("thin");
    state.dtab->thin();

    // The raster, then the descriptor; the slice table is complete too.
    phase("output");
    write_raster(state.f2, *state.dtab);
    const Header& h = state.header;
    state.f2d.write(
        descriptor_text({geometry.nb_lig, geometry.nb_col, state.val_minimo, state.val_maximo,
                         state.size_pix, state.nomim1, h.min_x, h.min_y, h.max_x, h.max_y}));
    state.f2d.close();
    state.f3d.close();
    phase("end");
}

} // namespace isoline
