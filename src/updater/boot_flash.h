// Boot-mode flash: rewrites a board through its boot ROM, without the
// instrument library. The updater opens the port itself (the library must
// have released it), waits for the boot ROM's "C", then sends three files by
// XMODEM (xmodem.h) with a stage byte after each of the first two and "X"
// after the third:
//   1  flash loader      "TAVFlashHIPO.bin" for image kind 1, else "TAVFlash.bin"
//   2  NAND boot image   "BLNANDv4_ti.img"
//   3  firmware image    "TavFW_ti.VERIR.img" (kind 1), "TavQFW_ti.ARMPQ.img"
//                        (kind 2), else "TavFW_ti.VOVIZ.img"
// The files are taken by their bare names from the working folder and may be
// of any size (the transmitter sizes its buffer to the file). After a stage
// byte the loader must signal ready ("C" three times in a row, WaitReady)
// within three chances.
//
// Single-threaded; every call blocks until its step is done. The port is
// opened on first use and kept open until the process ends.
#pragma once
#include <string>

#include "platform/serial.h"
#include "updater/xmodem.h"

namespace tav::updater {

// Results of FlashBootMode and TransferStages.
enum BootFlashResult : int {
  kBootNoPort = -1,     // "Connection failed": the port cannot be opened
  kBootFlashed = 0,     // three files sent, "X" given
  kBootFileNotSent = 1, // ERROR1, ERROR2 or ERROR3: a file did not go whole
  kBootNotReady = 2,    // a loader did not signal ready after its stage byte
  kBootGaveUp = 3,      // the operator stopped the wait for the boot ROM
};

// The files of the three stages, in order, with the sizes recorded before
// anything is sent: a stage succeeds only when exactly that many bytes went.
struct BootFiles {
  const char* names[3];
  int sizes[3] = {};
};
// The names for an image kind; sizes 0.
BootFiles BootFilesFor(int imageKind);

// The whole flash on portName (a device path). Unless flashingMode (the
// board already sits in its boot ROM), prints the operator's instructions
// and waits for Enter. The wait for the boot ROM has no time limit; X (or
// the end of the input) stops it with kBootGaveUp. Prints its progress and
// failure lines; a stage failure ends with the repower line.
int FlashBootMode(const std::string& portName, bool flashingMode, int imageKind);

// The three stages on an open port: the files are sent, the loaders' ready
// signals awaited. Returns kBootFlashed, kBootFileNotSent or kBootNotReady.
int TransferStages(platform::SerialPort& port, const BootFiles& files, const BootLineTimeouts& timeouts = {});

} // namespace tav::updater
