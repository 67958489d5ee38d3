// The dialogue's hooks on the conversion: its console messages, its interval question and its
// output files.
#include "app/treatment.h"

#include "app/interval_dialogue.h"
#include "common/numbers.h"
#include "common/text_format.h"
#include "convert.h"
#include "output.h"

namespace isoline {

void run_treatment(RunState& state, Console& console, const PhaseHook& hook)
{
    run_treatment(state, state.f1, console, hook);
}

void run_treatment(RunState& state, ByteSource& f1, Console& console, const PhaseHook& hook)
{
    ConvertRequest request;
    request.path = state.nomim1;
    request.pix_size = state.pix_size;
    request.settings = state.settings;

    ConvertHooks hooks;
    hooks.phase = hook;
    // The grid's size, and the room of the raster file and the spill files for a run in bands
    // (the segments counted at about as many bytes as the contour text: kept as runs of cells,
    // they take less).
    hooks.grid_sized = [&](const GridGeometry& geometry) {
        console.print(format("\n\n pix_size %lf\n\n lines = %d columns = %d \n\n", state.pix_size,
                             geometry.nb_lig, geometry.nb_col));
    };
    hooks.threads_refused = [&console](const std::string& notice) { console.warn(notice); };
    hooks.in_strips = [&](const GridGeometry& geometry) {
        check_room_in_strips(state.f2.path(), geometry, resolved(state.settings).spill_parent,
                             state.f1.size().value_or(0));
    };
    // The range, then the interval dialogue.
    hooks.choose_interval = [&](const IntervalQuestion& q) {
        // "n Maximum" (a lost backslash, by the look of it) is the program's text, kept as it is.
        console.print(format("\n Minimum of the dynamics = %lf  n Maximum of the dynamics = %lf ",
                             q.min_dyn, q.max_alt));
        return ask_interval(console, q.default_intervalo, q.val_minimo, q.val_maximo);
    };
    // The slice table file, then the classification's progress.
    hooks.levels_made = [&](const LevelTable& levels) {
        state.f3d.write(slice_table_text(levels));
        console.print("\n\n Saving  \n\n");
    };
    hooks.progress = [&console](int row) { console.print(progress_line(row)); };

    console.print("\n\n Treatment \n");
    RasterFileSink raster(state.f2);
    const ConvertResult r = convert(f1, request, raster, hooks);

    // The descriptor; the slice table is complete too.
    state.val_minimo = r.val_minimo;
    state.val_maximo = r.val_maximo;
    state.f2d.write(descriptor_text({r.nb_lig, r.nb_col, state.val_minimo, state.val_maximo,
                                     state.size_pix, state.nomim1, r.extent.min_x, r.extent.min_y,
                                     r.extent.max_x, r.extent.max_y}));
    state.f2d.close();
    state.f3d.close();
}

} // namespace isoline
