#include "updater/firmware_update.h"

namespace tav::updater {

// Stub, shows the menu again: will program the kind's image through Firware, saving the sets of old firmware.
int FirmwareKey(RunState& run) {
  ShowMenu(run);
  return 1;
}

// Stub, shows the menu again: will free the port and XMODEM loader, boot image and firmware to the boot ROM.
int ReflashKey(RunState& run) {
  ShowMenu(run);
  return 1;
}

} // namespace tav::updater
