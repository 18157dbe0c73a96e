// XMODEM transmitter and the boot loader's line handshakes, for the
// boot-mode flash of a board that sits in its boot ROM.
//
// The transmitter sends a file in 128-byte blocks, in CRC-16 or checksum
// mode as the receiver's start byte asks ("C" or NAK). Every call works on an
// open port owned by the caller, blocks the calling thread until it is done,
// and must not run alongside other use of the same port. Progress and failure
// lines go to standard output. A reply is taken as soon as its byte arrives;
// the time-outs below only bound the waits for a silent line. A line that
// hangs up (USB adapter pulled, end-of-file) ends every call at once with its
// line-lost result: it is never waited on nor read again.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

namespace tav::updater {

// Line time-outs of the boot port. The defaults are the port's settings; a
// read that gets nothing lasts readMs. The boot-mode flash (boot_flash.h)
// also scales its fixed pauses around the stage bytes by pausePercent.
struct BootLineTimeouts {
  uint32_t readMs = 5000;      // one read of one byte
  uint32_t writeMs = 5000;     // one write
  uint32_t pausePercent = 100; // the boot-mode flash's pauses (tests shorten them)
};

namespace xmodem {
constexpr uint8_t kSOH = 0x01;
constexpr uint8_t kEOT = 0x04;
constexpr uint8_t kACK = 0x06;
constexpr uint8_t kNAK = 0x15;
constexpr uint8_t kCAN = 0x18;
constexpr uint8_t kFill = 0x1A; // first byte after the data of a short last block
constexpr uint8_t kCRC = 'C';   // the receiver asks for CRC mode; also the loaders' ready signal
constexpr size_t kBlockSize = 128;
constexpr int kTries = 25;     // start bytes awaited, and sends of one block
constexpr int kEotTries = 10;
// Files larger than this cannot be sent (the byte count is an int).
constexpr int64_t kMaxFileSize = INT_MAX;
} // namespace xmodem

// Results of XmodemSend other than the byte count.
enum XmodemResult : int {
  kXmodemNoPort = 0,        // the port is missing or not open
  kXmodemCancelled = -1,    // the receiver cancelled, or the file cannot be read
  kXmodemNoStart = -2,      // no start byte in 25 tries
  kXmodemBlockFailed = -4,  // a block was not acknowledged in 25 sends
  kXmodemEotNotAcked = -5,  // the end of transmission was not acknowledged
  kXmodemLineLost = -6,     // the line hung up (nothing more is sent)
};

// Results of ReadLineByte other than the byte.
enum LineByteResult : int {
  kNoByte = -1,   // none within the time-out (or a passing line error)
  kLineLost = -2, // the line hung up: SerialPort::HungUp
};

// One byte within timeoutMs, taken as soon as it arrives: the byte (0-255)
// or a LineByteResult. Never spins: a port that reports input yet delivers
// none is either hung up (kLineLost at once) or waited on with short pauses.
int ReadLineByte(platform::SerialPort& port, uint32_t timeoutMs);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected, no final XOR).
uint16_t Crc16Xmodem(const uint8_t* data, size_t size);

// Sends the file fileName by XMODEM. The file is read whole first, into a
// buffer sized to it (any size up to INT_MAX bytes; not a regular file, or
// too large: it cannot be read). Returns the number of data bytes sent (the
// file's length) on success, else an XmodemResult; an empty file sends only
// EOT and returns 0, as a port that is not open does, so callers compare the
// result with the file's size. Prints "file-error: only <n> could be read"
// when the file cannot be read, a progress line per block, and
// "<fileName> transferred .. OK" at the end.
int XmodemSend(platform::SerialPort* port, const char* fileName, const BootLineTimeouts& timeouts = {});

// Results of WaitReady.
enum WaitReadyResult : int { kLoaderReady = 0, kLoaderNotReady = 1, kLoaderLineLost = 2 };

// Waits for the loader's ready signal: three "C" in a row. Returns
// kLoaderReady; kLoaderNotReady when a read gets nothing, or a byte of 0x80 or
// above, first (also for a port that is missing or not open);
// kLoaderLineLost when the line hung up. Any other byte starts the count
// again.
int WaitReady(platform::SerialPort* port, const BootLineTimeouts& timeouts = {});

// Sends one stage command byte ('1', '2', 'X') when the port is open.
// Returns true when it was written.
bool SendStageByte(platform::SerialPort* port, char stage, const BootLineTimeouts& timeouts = {});

} // namespace tav::updater
