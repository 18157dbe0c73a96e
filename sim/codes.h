// The emulator's own names for the bytes on the line: every code it frames,
// answers, streams or reports, defined once. Written apart from the library's
// catalogue on purpose (tavsim.h says why).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavsim {

// Packet layout: start byte, length, address, type, sub-code, extra (the
// status in replies), 16-bit checksum, payload.
constexpr uint8_t kStartByte = 0x47;
constexpr uint8_t kStreamFlag = 0x80; // address bit of unsolicited records
constexpr uint8_t kSensorIdMask = 0x0F;
constexpr size_t kHeaderSize = 8;
constexpr size_t kLongestPacket = 248; // largest multiple of 8 the length byte holds
constexpr size_t kPageEntries = 20;    // table entries per GFREQ/SFREQ/CORR/SCORR/CURRENTS page
// The boot loader's request for a transfer, sent alone between packets.
constexpr uint8_t kBootPrompt = 'C';
// XMODEM control bytes of the boot loader's transfers, and its block size.
namespace xmodem {
constexpr uint8_t kSOH = 0x01, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18;
constexpr size_t kBlock = 128;
} // namespace xmodem

// Commands the instrument answers (byte 3 from the host).
enum CommandType : uint8_t {
  kEECHO = 0x01,
  kSTATUS = 0x04,
  kCURRENTS = 0x09,
  kCFG = 0x0A, // configuration sets and core copies; the sub-code picks the kind
  kGFWVERSION = 0x0B,
  kBAUD = 0x0C,
  kSBAUD = 0x0D,
  kPROGD = 0x0E,
  kPROGC = 0x0F,
  kGANCILLARY = 0x10,
  kSANCILLARY = 0x11,
  kGId = 0x12,
  kSId = 0x13,
  kGHW = 0x14,
  kSHW = 0x15,
  kGOPER = 0x16,
  kSOPER = 0x17,
  kTAVBASE = 0x18,
  kSEMBASE = 0x19,
  kGFREQ = 0x1A,
  kSFREQ = 0x1B,
  kCORR = 0x1C,
  kSCORR = 0x1D,
  kLOGUSB = 0x24,
  kEM = 0x26,
  kRT = 0x27,
  kSRTMSG = 0x28,
  kTSC = 0x29,
  kSTIME = 0x2A,
  kCMD2B = 0x2B,
  kTXRESET = 0x2D,
  kGDEBUG = 0x2E,
  kGTAC = 0x33,
  kSTAC = 0x34,
  kSADAS = 0x36,
  kPOWEROFF = 0x44,
};

// Sub-codes of kCFG.
enum ConfigKind : uint8_t {
  kRECCFG = 0x01,
  kSAVCFG = 0x02,
  kDELCFG = 0x03,
  kCORE = 0x04,
  kRECCORECOM = 0x11,
  kSAVCORECOM = 0x12,
  kRECCOREINFO = 0x21,
  kSAVCOREINFO = 0x22,
};
constexpr uint8_t kCoreCode = 0x5D;   // extra byte of the core kinds
constexpr uint8_t kAllSets = 255;     // DELCFG: every set

// Replies (byte 3 to the host).
enum ReplyType : uint8_t {
  kACK = 0x02,
  kRSTATUS = 0x04, // also streamed once a second
  kRCURRENTS = 0x09,
  kRFWVERSION = 0x0B,
  kRBAUD = 0x0C,
  kRANCILLARY = 0x10,
  kRId = 0x12,
  kRHW = 0x14,
  kROPER = 0x16,
  kREMBASE = 0x18,
  kRFREQ = 0x1A,
  kRCORR = 0x1C,
  kRDEBUG = 0x2E,
  kRTAC = 0x33,
};

// Streaming records (address byte carries kStreamFlag).
enum RecordType : uint8_t {
  kRTD = 0x22,
  kTSD = 0x23,
  kRADAS = 0x36,
  kNEMD = 0x50,
  kGGAD = 0xC2,
  kGSVD = 0xC4,
  kZDAD = 0xC5,
  kVTGD = 0xC6,
};

// Status values this instrument puts in byte 5 of a reply.
enum Status : uint8_t {
  kStatusOk = 0,
  kStatusBadArgument = 1,
  kStatusNoSet = 2,
  kStatusLocked = 3,
  kStatusProgramCS = 10,
  kStatusProgLock = 11,
  kStatusSequence = 12,
  kStatusMemory = 101,
  kStatusPageRefused = 128,
  kStatusChecksum = 254,
  kStatusUnknown = 255,
};

constexpr size_t kProgBlockSize = 112; // data bytes of a full PROGD block

} // namespace tavsim
