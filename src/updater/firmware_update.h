// The F and R keys: firmware update of a running instrument and boot-mode
// reflash. Both return 0 when the run is to end with power-off; a job that
// ends the run without it sets run.endCode (the exit code).
//
// FirmwareKey programs the image of run.imageKind through Firware, by name in
// the working folder, else in its folder "FirmWare" (any letter case; every
// such folder in name order):
//   current firmware  0 programmed; 101 no usable image at any place (the
//                     "Problem finding" line, then each place and why it
//                     failed; the run ends with kExitNoImage); otherwise
//                     Firware's code, and the menu again;
//   before 220726     the image is looked for first (none: as above, nothing
//                     saved); the identity and every configuration set are
//                     saved to files in run.baseDir (prefix "%06d-" of a
//                     random number), the "-distro" image is programmed (the
//                     library then deletes the sets), the operator re-powers
//                     the instrument, the sensor is searched until found (X
//                     stops the search) and the files are loaded back: 0;
//                     Firware's code when programming failed, 1 when the
//                     search was stopped (the run goes on in both cases, the
//                     files stay).
// Without an instrument: "ERROR: TAV not Connected!" and 1.
//
// ReflashKey checks the three boot files while the instrument is still
// connected (unusable: the menu again, nothing changed), ends the instrument
// object (the library frees the port) and runs FlashBootMode (boot_flash.h)
// on the run's port: 0 when the files went and the operator was told to
// re-power (run.reflashed); a stage failure (1 or 2) ends the run with
// kExitFlashNotSent or kExitFlashNotReady; after any other result (port not
// opened, the operator gave up, line lost) the boot port is closed, the
// instrument connected again (ConnectAgain) and the menu shown.
#pragma once
#include "updater/updater.h"

namespace tav::updater {

int FirmwareKey(RunState& run);
int ReflashKey(RunState& run);

} // namespace tav::updater
