// The F and R keys: firmware update of a running instrument and boot-mode
// reflash. Both return 0 when the run is to end with power-off.
//
// FirmwareKey programs the image of run.imageKind through Firware, by name in
// the working folder, else under "FirmWare/":
//   current firmware  0 programmed; 101 no usable image under either name
//                     ("Problem finding" line, no menu); otherwise Firware's
//                     code, and the menu again;
//   before 220726     the identity and every configuration set are saved to
//                     files in run.baseDir (prefix "%06d-" of a random number),
//                     the "-distro" image is programmed (the library then
//                     deletes the sets), the operator re-powers the instrument,
//                     the sensor is searched until found (X stops the search)
//                     and the files are loaded back: 0; Firware's code when
//                     programming failed, 1 when the search was stopped (the
//                     run goes on in both cases, the files stay).
// Without an instrument: "ERROR: TAV not Connected!" and 1.
#pragma once
#include "updater/updater.h"

namespace tav::updater {

int FirmwareKey(RunState& run);
int ReflashKey(RunState& run);

} // namespace tav::updater
