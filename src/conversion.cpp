// The run's dialogue and the sequence of its phases.
#include "conversion.h"

#include "contour_reader.h"
#include "errors.h"
#include "formats.h"
#include "grid_setup.h"
#include "levels.h"
#include "numbers.h"
#include "output.h"
#include "platform/file_identity.h"
#include "text_format.h"
#include "thinning.h"

#include <cmath>
#include <functional>

#ifndef ISOLINE_BASE_DIR
#define ISOLINE_BASE_DIR "images/"
#endif
#ifndef ISOLINE_SEPARATOR
#define ISOLINE_SEPARATOR "/"
#endif

namespace isoline {

std::string base_directory() { return ISOLINE_BASE_DIR; }
std::string separator() { return ISOLINE_SEPARATOR; }

namespace {

constexpr int banner_width = 59;

// "*", text right-aligned to end at character `end`, blanks, "*".
std::string banner_row(std::string_view text, int end)
{
    std::string row(banner_width, ' ');
    row.front() = '*';
    row.back() = '*';
    row.replace(static_cast<std::size_t>(end) - text.size(), text.size(), text);
    return "\n\t" + row;
}

std::string answer(Console& console, const char* what)
{
    auto word = console.read_word();
    if (!word) {
        throw InputError(std::string("standard input ended before ") + what + " was given");
    }
    // A path ends at its first NUL byte when it is opened: the file meant would not be the one
    // opened or created (a NUL after the contour file's name would make an output of it).
    if (word->find('\0') != std::string::npos) {
        throw InputError(std::string(what) + " holds a NUL byte");
    }
    return *word;
}

// Creating an output empties it: one that is the contour file under another name (a link, or
// another spelling of its path) would lose the data before it is read.
void refuse_contour_file(const InputFile& f1, const std::string& path)
{
    const auto contour = f1.identity();
    if (contour && identity_of(path) == contour) {
        throw InputError(path + ": is the contour file");
    }
}

} // namespace

std::string banner()
{
    const std::string stars = "\n\t" + std::string(banner_width, '*');
    const std::string blank = banner_row("", 1);
    std::string text = stars + blank + blank + banner_row("ISOLINE_GRIDMAKER", 36);
    for (int row = 5; row <= 9; ++row) {
        text += blank;
    }
    text += banner_row("isoline_gridmaker", 54) + banner_row("(2026)", 55) + blank + stars;
    return text;
}

bool run_opening(RunState& state, Console& console)
{
    console.print(banner());

    state.nomim1 = base_directory();
    std::string prompt = "\n\n Name of the File Folder located in the Directory ";
    prompt += state.nomim1;
    prompt += " : ";
    console.print(prompt);
    const std::string nomdir = answer(console, "the folder name");
    state.nomim1 += nomdir + separator();
    std::string nomim2 = state.nomim1;

    console.print("\n\n Name of the .cvl File (without extension .cvl) ? ");
    std::string nomfic1 = answer(console, "the contour file name");
    state.nomim1 += nomfic1 + std::string(contour_suffix);

    state.f1 = InputFile::open(state.nomim1);
    if (!state.f1.is_open()) {
        console.print("\n No File " + state.nomim1 + " \n");
        console.wait_key();
        return false;
    }

    console.print("\n\n Name of the output raster File (without extension _trdxf.raw) ? ");
    nomfic1 = answer(console, "the output base name");
    nomim2 += nomfic1;
    const std::string nomdescr2 = nomim2 + std::string(descriptor_suffix);
    const std::string nomdescr3 = nomim2 + std::string(slice_table_suffix);
    nomim2 += raster_suffix;

    for (const std::string& path :
         {std::cref(nomim2), std::cref(nomdescr2), std::cref(nomdescr3)}) {
        refuse_contour_file(state.f1, path);
    }
    state.f2 = OutputFile(nomim2, OutputFile::Mode::binary);
    state.f2d = OutputFile(nomdescr2, OutputFile::Mode::text);
    state.f3d = OutputFile(nomdescr3, OutputFile::Mode::text);
    return true;
}

double ask_pixel_size(Console& console)
{
    for (;;) {
        console.print("\n\n Pixel Size (decimal value) ? ");
        double pix_size = 0.0;
        switch (console.read_real(pix_size)) {
        case ReadStatus::ok:
            if (pix_size > 0.0 && std::isfinite(pix_size)) {
                return pix_size;
            }
            console.warn("the pixel size must be a positive number, not " + shortest(pix_size));
            break;
        case ReadStatus::not_an_item:
            console.warn("the pixel size must be a positive number, not " +
                         quote_text(console.rejected()));
            break;
        case ReadStatus::end_of_input:
            throw InputError("standard input ended before the pixel size was given");
        }
    }
}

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
    const Header header = read_header(reader);
    state.min_x = header.min_x;
    state.min_y = header.min_y;
    state.max_x = header.max_x;
    state.max_y = header.max_y;
    state.min_alt = header.min_alt;
    state.max_alt = header.max_alt;
    const GridGeometry geometry = size_grid(header, state.pix_size, state.nomim1);
    state.nb_lig = geometry.nb_lig;
    state.nb_col = geometry.nb_col;
    console.print(format("\n\n pix_size %lf\n\n lines = %d columns = %d \n\n", state.pix_size,
                         state.nb_lig, state.nb_col));
    state.dtab.emplace(state.nb_lig, state.nb_col);
    state.tab.emplace(state.nb_lig, state.nb_col);

    // Every polyline drawn into the altitude grid.
    phase("read");
    const double min_dyn = draw_contours(reader, geometry, *state.dtab);

    // The default interval from the distinct altitudes, the range, the interval dialogue.
    phase("scan");
    const std::int64_t default_intervalo = default_interval(scan_distinct(*state.dtab));
    console.print(format("\n Minimum of the dynamics = %lf  n Maximum of the dynamics = %lf ",
                         min_dyn, state.max_alt));
    state.val_minimo = integer_part(min_dyn);
    state.val_maximo = integer_part(state.max_alt);
    const std::int64_t intervalo =
        ask_interval(console, default_intervalo, state.val_minimo, state.val_maximo);

    // The level table and its slice table file; every drawn cell gets its level number.
    phase("classify");
    const LevelTable levels = level_table(
        state.val_minimo, intervalo, count_segments(state.val_minimo, state.val_maximo, intervalo));
    state.f3d.write(slice_table_text(levels));
    console.print("\n\n Saving  \n\n");
    classify(*state.dtab, levels, *state.tab, console);

    // The corner pixel of every right-angled bend goes back to background.
    phase("thin");
    thin_corners(*state.tab);

    // The raster, then the descriptor; the slice table is complete too.
    phase("output");
    write_raster(state.f2, *state.tab);
    state.f2d.write(descriptor_text({state.nb_lig, state.nb_col, state.val_minimo, state.val_maximo,
                                     state.size_pix, state.nomim1, state.min_x, state.min_y,
                                     state.max_x, state.max_y}));
    state.f2d.close();
    state.f3d.close();
    phase("end");
}

} // namespace isoline
