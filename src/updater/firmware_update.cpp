#include "updater/firmware_update.h"

namespace tav::updater {

// Not available in this build: the menu comes back.
int FirmwareKey(RunState& run) {
  ShowMenu(run);
  return 1;
}

int ReflashKey(RunState& run) {
  ShowMenu(run);
  return 1;
}

} // namespace tav::updater
