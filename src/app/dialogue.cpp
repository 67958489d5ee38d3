// The dialogue that opens a run: the banner, the folder, the contour file, the output base name
// and the pixel size.
#include "app/dialogue.h"

#include "common/errors.h"
#include "common/formats.h"
#include "common/numbers.h"
#include "platform/file_identity.h"

#include <array>
#include <cmath>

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
// another spelling of its path) would lose the data before it is read, and one that is another
// output would be written over by it.
void refuse_shared_files(const InputFile& f1, const std::array<std::string, 3>& outputs)
{
    const auto contour = f1.identity();
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        const auto output = identity_of(outputs[n]);
        if (!output) {
            continue;
        }
        if (output == contour) {
            throw InputError(outputs[n] + ": is the contour file");
        }
        for (std::size_t before = 0; before < n; ++before) {
            if (identity_of(outputs[before]) == output) {
                throw InputError(outputs[n] + ": is the output " + outputs[before]);
            }
        }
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
        // A control byte of the name (which a terminal would act on) is shown as \xHH.
        console.print("\n No File " + printable(state.nomim1) + " \n");
        console.wait_key();
        return false;
    }

    console.print("\n\n Name of the output raster File (without extension _trdxf.raw) ? ");
    nomfic1 = answer(console, "the output base name");
    nomim2 += nomfic1;
    const std::string nomdescr2 = nomim2 + std::string(descriptor_suffix);
    const std::string nomdescr3 = nomim2 + std::string(slice_table_suffix);
    nomim2 += raster_suffix;

    const std::array<std::string, 3> outputs = {nomim2, nomdescr2, nomdescr3};
    refuse_shared_files(state.f1, outputs);
    state.f2 = OutputFile(nomim2, OutputFile::Mode::binary);
    state.f2.gather_writes(raster_write_size);
    state.f2d = OutputFile(nomdescr2, OutputFile::Mode::text);
    state.f3d = OutputFile(nomdescr3, OutputFile::Mode::text);
    // A link to a file that did not exist yet is known only once its target has been created.
    refuse_shared_files(state.f1, outputs);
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

} // namespace isoline
