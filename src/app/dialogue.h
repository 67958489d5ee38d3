// The dialogue that opens a run: the banner, the names of the folder, the contour file and the
// outputs, and the pixel size. Prompts begin with line feeds and a blank and end without a line
// feed, so that each answer is typed on its prompt's line.
#pragma once

#include "app/console.h"
#include "app/run_state.h"

#include <string>

namespace isoline {

// The folder under which the dialogue's folders are looked for, and the separator between a
// folder and a file name, as this build uses them.
[[nodiscard]] std::string base_directory();
[[nodiscard]] std::string separator();

// The thirteen rows of the banner.
[[nodiscard]] std::string banner();

// Banner, folder, contour file, output base name; opens the contour file and creates the three
// outputs. Returns false after the missing-file message and its key wait, when the contour file
// cannot be opened (nothing is created then).
bool run_opening(RunState& state, Console& console);

// Asks for the pixel size until it is a positive number.
double ask_pixel_size(Console& console);

} // namespace isoline
