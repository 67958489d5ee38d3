// The treatment of a dialogue run: the conversion, with the console's messages, the interval
// asked on the console, and the three output files.
#pragma once

#include "app/console.h"
#include "app/run_state.h"
#include "common/byte_source.h"

#include <functional>

namespace isoline {

// Called with the name of each phase as it starts, and "end" (see ConvertHooks::phase).
using PhaseHook = std::function<void(const char*)>;

// Converts the contour bytes of state.f1 (or of `f1`, where one is given) with state's pixel size
// and settings: the console shows the phases' messages and asks for the interval; the raster,
// the descriptor and the slice table go to state.f2, f2d and f3d, which are closed at the end.
void run_treatment(RunState& state, Console& console, const PhaseHook& hook = {});
void run_treatment(RunState& state, ByteSource& f1, Console& console, const PhaseHook& hook = {});

} // namespace isoline
