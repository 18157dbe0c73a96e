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
//
// ReflashKey ends the instrument object (the library frees the port) and
// runs FlashBootMode (boot_flash.h) on the run's port: 0 when the files went
// and the operator was told to re-power; -1 (port not opened) and 3 (the
// operator stopped the boot ROM wait) show the menu again; a stage failure
// (1 or 2) ends the process with that code.
#pragma once
#include "updater/updater.h"

namespace tav::updater {

int FirmwareKey(RunState& run);
int ReflashKey(RunState& run);

} // namespace tav::updater
