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
// of any size up to xmodem::kMaxFileSize (the transmitter sizes its buffer to
// the file). All three must be there, readable and not empty before the
// operator is asked for anything. After a stage byte the loader must signal
// ready ("C" three times in a row, WaitReady) within three chances.
//
// A line that hangs up (USB adapter pulled) stops the job at once with a line
// naming the port; it is never read again.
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
  kBootFilesUnusable = 4, // a file is missing, unreadable, empty or too large: nothing done
  kBootLineLost = 5,    // the line hung up while waiting for the boot ROM
};

// The files of the three stages, in order, with the sizes recorded before
// anything is sent: a stage succeeds only when exactly that many bytes went.
struct BootFiles {
  const char* names[3];
  int sizes[3] = {};
};
// The names for an image kind; sizes 0.
BootFiles BootFilesFor(int imageKind);

// Records each file's size. True when all three are regular files that can
// be opened for reading, hold at least one byte and are not larger than
// xmodem::kMaxFileSize. Otherwise prints, per unusable file, the system's
// reason and "Missing <name>" (when it cannot be measured), then which file,
// where it was looked for and why, and what to do; returns false.
bool CheckBootFiles(BootFiles& files);

// The whole flash on portName (a device path). Checks the files first
// (CheckBootFiles; kBootFilesUnusable, nothing else done). Unless
// flashingMode (the board already sits in its boot ROM), prints the
// operator's instructions and waits for Enter (X gives up: kBootGaveUp,
// nothing sent, the port not opened). Then FlashOnPort on the process's boot
// port; after kBootLineLost the port is closed, so that a later call opens it
// afresh.
int FlashBootMode(const std::string& portName, bool flashingMode, int imageKind);

// Closes the process's boot port (harmless when it is not open), so that the
// library can have the port again.
void CloseBootPort();

// On an open port: waits for the boot ROM's "C", then TransferStages. The
// wait has no time limit; X (or the end of the input) stops it with
// kBootGaveUp, a hang-up with kBootLineLost. portName names the port in the
// failure lines.
int FlashOnPort(platform::SerialPort& port, const std::string& portName, const BootFiles& files,
                const BootLineTimeouts& timeouts = {});

// The three stages on an open port: the files are sent, the loaders' ready
// signals awaited. Returns kBootFlashed, kBootFileNotSent or kBootNotReady;
// a failure ends with the repower line (after the line-lost line when the
// line hung up).
int TransferStages(platform::SerialPort& port, const std::string& portName, const BootFiles& files,
                   const BootLineTimeouts& timeouts = {});

} // namespace tav::updater
