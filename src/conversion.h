// The run: the dialogue that names the files, the pixel size, and the conversion itself.
#pragma once

#include "console.h"
#include "run_state.h"

#include <functional>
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

// Called with the name of each phase as it starts ("setup", "read", "scan", "classify", "thin",
// "output") and with "end" when the run is done; for measurements.
using PhaseHook = std::function<void(const char*)>;

// Reads and draws the contour file, asks for the interval, classifies, thins and writes the
// outputs. The contour bytes come from state.f1, or from `f1` where one is given.
void run_treatment(RunState& state, Console& console, const PhaseHook& hook = {});
void run_treatment(RunState& state, ByteSource& f1, Console& console, const PhaseHook& hook = {});

} // namespace isoline
