// The C key: calibration of the instrument, key by key.
//
// The operator picks the mode (F ferrite target, A free air); the library
// runs the procedure and prints its acquisition lines, results and prompts,
// whose keys the dialogue turns into steps: "S" ferrite ON (in free air: a
// free-air acquisition), "s" ferrite OFF (likewise), "A" accept, "c" cancel.
// The ON and OFF counts are shown as they pass each tenth record. The end of
// the input cancels.
//
// The calibration start clears the active offset table (the acquisitions run
// without offset correction), so the dialogue first reads the active offsets
// and checks that the calibration set can be read and has the active
// receive frequencies (it parks the active configuration in SYS_CFG_TMP
// meanwhile); otherwise it does not start. After an accept it offers to save
// the calibration set as it was plus the new table (offsets after free air,
// quotient factors after ferrite): never the active configuration, whose
// offsets are cleared. After a ferrite accept the previous offsets go back
// into the active configuration. Ending without saving says what the
// instrument measures with now and offers to put the previous offsets back.
// Every step is checked; a failed one stops the dialogue before anything that
// could lose data, with lines saying what state the calibration set and the
// active configuration are in and what to do.
#pragma once
#include "updater/updater.h"

namespace tav::updater {

// Runs the dialogue, then shows the menu again. Returns 1: the run goes on.
int CalibrationKey(RunState& run);

} // namespace tav::updater
