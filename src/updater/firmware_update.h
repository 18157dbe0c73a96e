// The F and R keys: firmware update of a running instrument and boot-mode
// reflash. Both return 0 when the run is to end with power-off.
#pragma once
#include "updater/updater.h"

namespace tav::updater {

int FirmwareKey(RunState& run);
int ReflashKey(RunState& run);

} // namespace tav::updater
