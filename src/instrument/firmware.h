// Firmware programming over the command link (ITAV slot 74, `Firware`, which
// firmware.cpp defines).
//
// ProgramFirmware(com, path) replaces the sensor's firmware with an image file:
//   1. the image file is read whole into one buffer of its size (a path that
//      is not a regular file, an empty file, one that cannot be read or one
//      too large for 65535 blocks: 101, nothing sent);
//   2. the sensor's firmware version (GFWVERSION) gives its kind tag, in the
//      order of kFirmwareTags, and the installed version number; the kind
//      name must occur in the image (no tag or not found: 102, nothing but
//      GFWVERSION sent);
//   3. relays of ports 2 and 4 off, command 0x2B with 0 (results ignored);
//   4. PROGC announces block count, image checksum and size (10 s);
//   5. PROGD blocks of 112 bytes, numbered from 1, one at a time, each
//      waiting for its ACK (2 s), each tried up to three times;
//   6. PROGC with block count 0 finishes (15 s); after old firmware (below
//      220726) the configuration sets are deleted (CoreUnlock, CfgDelete 255).
// Every step prints its status lines on the standard output, as the updater
// shows them.
//
// An attempt at a block fails when no ACK comes or the ACK refuses the block
// for its checksum (status 254). Every block, the first one included, gets
// three attempts; failures before the last pass silently. When the third
// fails, its cause is reported ("Execution Timeout Error" when no ACK came,
// "Sensor%u: returned Error=%u" for a refusal, "Unknown Error" otherwise) and
// the transfer stops: no block is sent past a gap. After a stopped transfer
// the finishing PROGC still takes the sensor out of programming mode. Other
// statuses of block ACKs are shown (a status repeated from block to block
// once) and the transfer goes on; the sensor's sequence and image checks then
// refuse the finish.
//
// Results: 0 programmed; 1 not connected, no firmware version, or the
// transfer stopped at a block that got no answer; 101 bad image; 102 unknown
// kind, or an image of another kind; 100 + 254 the transfer stopped at a
// block refused three times; otherwise, after a complete transfer, 110 the
// finish refused the image checksum (status 10), 100 + status for another
// refusal of the finish, or the finishing transaction's result when it got no
// ACK (-1). A stopped transfer gives its block's failure whatever the finish
// answered (which is still printed).
//
// Blocks the calling thread for the whole transfer; commands of other threads
// take their turns between blocks. Nothing is allocated per block.
#pragma once
#include "WcTAV32.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tav {

class TAVCOM;

constexpr int kImageUnusable = TAV_ERR_IMAGE;
constexpr int kImageOtherKind = TAV_ERR_IMAGE_KIND;
constexpr int kRefusedBase = 100;           // a step the sensor refused: 100 + its status
constexpr long kFullChecksumSince = 220726; // older firmware sums at most 64 KiB
constexpr size_t kMaxImageBlocks = 65535;   // block numbers are 16-bit

// Kind tags of firmware version texts, in the order they are looked for.
constexpr const char* kFirmwareTags[] = {"VOVIZ.", "VERIR.", "ARMPQ.", "RURURA."};

// What a firmware version text such as "VOVIZ.230101" tells.
struct InstalledFirmware {
  const char* tag = nullptr; // the first tag found; null: none
  long version = 0;          // decimal digits right behind the tag (0 when none)
  std::string_view name;     // the text up to its first ".", cut to the tag's length
};
InstalledFirmware ParseFirmwareVersion(std::string_view text);

// Checksum of the announced image: over all of it, or for firmware older than
// 220726 over its first (size mod 65536) bytes.
uint16_t ImageChecksum(const uint8_t* image, size_t size, long installedVersion);

int ProgramFirmware(TAVCOM& com, const char* imagePath);

} // namespace tav
