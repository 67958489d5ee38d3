// The conversion of a run: reading and drawing the contour file, the levels and the
// classification, the thinning and the outputs, in that order.
#pragma once

#include "common/byte_source.h"
#include "app/console.h"
#include "app/run_state.h"

#include <functional>

namespace isoline {

// Called with the name of each phase as it starts ("setup", "read", "scan", "classify", "thin",
// "output") and with "end" when the run is done; for measurements.
using PhaseHook = std::function<void(const char*)>;

// Reads and draws the contour file, asks for the interval, classifies, thins and writes the
// outputs. The contour bytes come from state.f1, or from `f1` where one is given.
void run_treatment(RunState& state, Console& console, const PhaseHook& hook = {});
void run_treatment(RunState& state, ByteSource& f1, Console& console, const PhaseHook& hook = {});

} // namespace isoline
