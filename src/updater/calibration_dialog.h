// The C key: calibration of the instrument, key by key.
//
// The operator picks the mode (F ferrite target, A free air); the library
// runs the procedure and prints its acquisition lines, results and prompts,
// whose keys the dialogue turns into steps: "S" ferrite ON (in free air: a
// free-air acquisition), "s" ferrite OFF (likewise), "A" accept, "c" cancel.
// The ON and OFF counts are shown as they pass each tenth record. After an accept the
// dialogue offers to save the active configuration, which now holds the new
// table, into the calibration set. The end of the input cancels.
#pragma once
#include "updater/updater.h"

namespace tav::updater {

// Runs the dialogue, then shows the menu again. Returns 1: the run goes on.
int CalibrationKey(RunState& run);

} // namespace tav::updater
