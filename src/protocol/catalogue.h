// The packet catalogue: every command the host sends and every reply the
// instrument returns, as COMMAND / RESPONSE classes.
//
// Each class fixes its type code, nominal length and the defaults of header
// bytes 4 (sub-code) and 5 (extra). Commands expose their payload fields and
// Build them; replies Parse their payload first (clamping received counts to
// their arrays) and then the header, whose result they return. A reply's
// status is its extra byte. Records of WcTAV32.h travel byte for byte where
// the wire block has the record's layout.
#pragma once
#include "WcTAV32.h"
#include "protocol/command.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tav {

// Records are copied to and from the little-endian wire as they lie in memory.
static_assert(std::endian::native == std::endian::little);
// The debug items fill a packet buffer from payload offset 16 to its end, so
// decoding them never reads past the buffer.
static_assert(sizeof(DebugRecord::items) == kPacketBufferSize - kPayloadOffset - 16);

constexpr uint8_t kCoreAccessCode = 0x5D;
constexpr int kPageEntries = 20;       // entries per table page
constexpr int kRTMessageMax = sizeof(RTMessage::bytes); // bytes of one SRTMSG
constexpr int kProgramBlockMax = 112;  // data bytes of one PROGD
constexpr int kDebugTextNoCount = 127; // text bound of an RDEBUG without count
constexpr uint32_t kSecondsPerDay = 86400;

// ---------------------------------------------------------------------------
// Commands without payload: parameters travel in bytes 4 and 5.
template <uint8_t Type, uint8_t Sub = 0, uint8_t Extra = 0>
class HeaderCommand : public COMMAND {
public:
  static constexpr uint8_t kType = Type;
  HeaderCommand() : COMMAND(8, Type, Sub, Extra) {}
};

using EECHO = HeaderCommand<0x01>;       // sub-code: value to echo
using STATUS = HeaderCommand<0x04>;
using CURRENTS = HeaderCommand<0x09>;    // sub-code: selector; extra: first entry
using RECCFG = HeaderCommand<0x0A, 1>;   // extra: configuration set
using SAVCFG = HeaderCommand<0x0A, 2>;
using DELCFG = HeaderCommand<0x0A, 3>;
using GFWVERSION = HeaderCommand<0x0B>;
using BAUD = HeaderCommand<0x0C>;        // extra: instrument port
using GANCILLARY = HeaderCommand<0x10>;
using GId = HeaderCommand<0x12>;
using GHW = HeaderCommand<0x14>;
using GOPER = HeaderCommand<0x16>;
using TAVBASE = HeaderCommand<0x18>;
using GFREQ = HeaderCommand<0x1A>;       // sub-code: 1 transmit, 2 receive; extra: first entry
using CORR = HeaderCommand<0x1C>;        // sub-code: 1 quotient, 2 offset; extra: first entry
using LOGUSB = HeaderCommand<0x24>;      // sub-code: 1 on, 0 off
using EM = HeaderCommand<0x26>;          // sub-code: 1 start, 0 stop
using RT = HeaderCommand<0x27>;          // sub-code: relay on/off; extra: instrument port
using COMMAND2B = HeaderCommand<0x2B>;   // sub-code: value
using TXRESET = HeaderCommand<0x2D>;     // sub-code: flag
using GDEBUG = HeaderCommand<0x2E>;
using GTAC = HeaderCommand<0x33>;
using SADAS = HeaderCommand<0x36>;       // sub-code, extra: the two flags
using POWEROFF = HeaderCommand<0x44>;

// Core access (type 0x0A): sub-code selects the action, extra carries the
// access code.
class CORE : public COMMAND {
public:
  static constexpr uint8_t kType = 0x0A;
  explicit CORE(uint8_t action = 0x04) : COMMAND(8, kType, action, kCoreAccessCode) {}
};

template <uint8_t Action>
class CoreCommand : public CORE {
public:
  CoreCommand() : CORE(Action) {}
};

using RECCORECOM = CoreCommand<0x11>;
using SAVCORECOM = CoreCommand<0x12>;
using RECCOREINFO = CoreCommand<0x21>;
using SAVCOREINFO = CoreCommand<0x22>;

// Commands whose payload is a record byte for byte, zero-padded up to Length.
template <uint8_t Type, typename Record, uint8_t Length = 8 + sizeof(Record), uint8_t Sub = 0, uint8_t Extra = 0>
class RecordCommand : public COMMAND {
public:
  static constexpr uint8_t kType = Type;
  RecordCommand() : COMMAND(Length, Type, Sub, Extra) {}
  uint16_t Build(uint8_t* buffer) override {
    std::memset(buffer + payloadOffset, 0, Length - kPayloadOffset);
    std::memcpy(buffer + payloadOffset, &record, sizeof record);
    length = fixedLength;
    return COMMAND::Build(buffer);
  }

  Record record{};
};

struct IdBlock {
  uint8_t id[4];
};

using SANCILLARY = RecordCommand<0x11, AncillaryPar>;
using SId = RecordCommand<0x13, IdBlock, 11>; // the fourth byte lies beyond the packet
using SHW = RecordCommand<0x15, HWPar, 56>;   // record, then 8 zero bytes
using SOPER = RecordCommand<0x17, OperPar>;
using SEMBASE = RecordCommand<0x19, BasicPar>;
using STAC = RecordCommand<0x34, TACPar, 32, 0, 1>; // sub-code: mode

// Port-and-rate block: u16, u16, u32.
class SBAUD : public COMMAND {
public:
  static constexpr uint8_t kType = 0x0D;
  SBAUD() : COMMAND(16, kType) {}
  uint16_t Build(uint8_t* buffer) override;

  uint16_t port = 0;
  uint16_t option = 0;
  uint32_t baud = 0;
};

// Program control: announces (blocks > 0) or finishes (blocks 0) a firmware
// transfer.
class PROGC : public COMMAND {
public:
  static constexpr uint8_t kType = 0x0F;
  PROGC() : COMMAND(16, kType) {}
  uint16_t Build(uint8_t* buffer) override;

  uint16_t blocks = 0;
  uint16_t imageChecksum = 0;
  uint32_t imageSize = 0;
};

// One block of firmware data; more than 112 bytes sends none.
class PROGD : public COMMAND {
public:
  static constexpr uint8_t kType = 0x0E;
  PROGD() : COMMAND(16, kType) {}
  uint16_t Build(uint8_t* buffer) override;

  uint16_t block = 0;
  uint16_t blockChecksum = 0;
  uint16_t count = 0;
  uint16_t marker = 0xEEEE;
  uint8_t data[kProgramBlockMax] = {};
};

// One page of a frequency list, as on the wire.
struct FreqPage {
  uint8_t first = 0;     // index of the first entry of this page
  uint8_t total = 0;     // entries of the whole table
  uint8_t freqbase = 0;
  uint8_t countByte = 0; // bits 0-4 entries in this page, bits 5-7 switching mode
  uint16_t freqs[kPageEntries] = {};

  uint8_t Entries() const { return countByte & 0x1F; }
};

// One page of a correction or currents list, as on the wire.
struct CorrPage {
  uint8_t first = 0;
  uint8_t total = 0;
  uint8_t third = 0;
  uint8_t countByte = 0; // entries in this page
  uint16_t value = 0;    // table id (corrections) or the currents value
  uint16_t value2 = 0;
  IQPair pairs[kPageEntries] = {};

  uint8_t Entries() const { return countByte & 0x1F; }
};

class SFREQ : public COMMAND {
public:
  static constexpr uint8_t kType = 0x1B;
  SFREQ() : COMMAND(12, kType) {}
  uint16_t Build(uint8_t* buffer) override; // at most 20 entries

  FreqPage page;
};

class SCORR : public COMMAND {
public:
  static constexpr uint8_t kType = 0x1D;
  SCORR() : COMMAND(16, kType) {}
  uint16_t Build(uint8_t* buffer) override; // at most 20 entries

  CorrPage page;
};

// Raw message for an instrument port (extra: port); at most 30 bytes sent.
class SRTMSG : public COMMAND {
public:
  static constexpr uint8_t kType = 0x28;
  SRTMSG() : COMMAND(10, kType) {}
  uint16_t Build(uint8_t* buffer) override;

  RTMessage message{};
};

class TSC : public COMMAND {
public:
  static constexpr uint8_t kType = 0x29;
  TSC() : COMMAND(16, kType) {}
  uint16_t Build(uint8_t* buffer) override;

  uint16_t values[4] = {};
};

// Time of day; seconds are sent modulo one day.
class STIME : public COMMAND {
public:
  static constexpr uint8_t kType = 0x2A;
  STIME() : COMMAND(16, kType) {}
  uint16_t Build(uint8_t* buffer) override;

  uint32_t seconds = 0;
  uint8_t flag = 0;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint8_t validity = 0; // bit 0 time valid, bit 1 flag set
};

// ---------------------------------------------------------------------------
// Replies.

// Acknowledge: status (extra) and a second result byte (sub-code).
class ACK : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x02;
  ACK() : RESPONSE(8, kType) {}
  int Parse(const uint8_t* packet) override;

  uint8_t result = 0;
  uint8_t status = 0;
};

// Replies whose payload is a record byte for byte.
template <uint8_t Type, typename Record, uint8_t Length = 8 + sizeof(Record)>
class RecordReply : public RESPONSE {
public:
  static constexpr uint8_t kType = Type;
  RecordReply() : RESPONSE(Length, Type) {}
  int Parse(const uint8_t* packet) override {
    std::memcpy(&record, packet + payloadOffset, sizeof record);
    return RESPONSE::Parse(packet);
  }

  Record record{};
};

using RFWVERSION = RecordReply<0x0B, FWVersion>;
using RANCILLARY = RecordReply<0x10, AncillaryPar>;
using RId = RecordReply<0x12, IdBlock, 12>;
using RHW = RecordReply<0x14, HWPar, 56>;
using ROPER = RecordReply<0x16, OperPar>;
using RTAC = RecordReply<0x33, TACPar, 32>;

// Basic parameters; the configuration name is kept NUL-terminated.
class REMBASE : public RecordReply<0x18, BasicPar> {
public:
  int Parse(const uint8_t* packet) override;
};

class RBAUD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x0C;
  RBAUD() : RESPONSE(16, kType) {}
  int Parse(const uint8_t* packet) override;

  uint16_t port = 0;
  uint16_t option = 0;
  uint32_t baud = 0;
};

// Status word and status record; a reply to STATUS and a streaming record.
class RSTATUS : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x04;
  RSTATUS() : RESPONSE(32, kType) {}
  int Parse(const uint8_t* packet) override;

  uint32_t word = 0;
  StatusRecord record{};
};

class RFREQ : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x1A;
  RFREQ() : RESPONSE(12, kType) {}
  int Parse(const uint8_t* packet) override; // more than 20 entries: flags kept, none read

  FreqPage page;
};

class RCORR : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x1C;
  RCORR() : RESPONSE(16, kType) {}
  int Parse(const uint8_t* packet) override; // more than 20 entries: none

  CorrPage page;

protected:
  explicit RCORR(uint8_t type) : RESPONSE(16, type) {}
};

class RCURRENTS : public RCORR {
public:
  static constexpr uint8_t kType = 0x09;
  RCURRENTS() : RCORR(kType) {}
};

// Debug block: three 32-bit values, four bytes (byte[2] kind, byte[3] count)
// and the items of the kind, bounded by the item array.
class RDEBUG : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x2E;
  RDEBUG() : RESPONSE(24, kType) {}
  int Parse(const uint8_t* packet) override;

  uint32_t value[3] = {};
  uint8_t byte[4] = {};
  uint16_t items = 0; // items decoded (text: characters before the NUL)
  decltype(DebugRecord::items) data{};
};

// Every reply class of the catalogue.
using ReplyKinds = KindList<ACK, RFWVERSION, RANCILLARY, RId, RHW, ROPER, RTAC, REMBASE, RBAUD, RSTATUS, RFREQ,
                            RCORR, RCURRENTS, RDEBUG>;

} // namespace tav
