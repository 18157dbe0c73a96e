// Streaming records: what the instrument sends unasked while acquisition
// runs (address bit 7 set). Each class decodes its payload (packet offset 8)
// with its count clamps, then runs the base Parse, whose result it returns.
// Counts are always clamped to the object's arrays, so no packet can make a
// decode write past them. The library never builds these kinds.
#pragma once
#include "WcTAV32.h"
#include "protocol/command.h"

#include <cstdint>

namespace tav {

// Electromagnetic measurement: one in-phase/quadrature pair per frequency.
class NEMD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x50;
  static constexpr uint8_t kMaxPairs = TAV_MAX_FREQS; // a larger count becomes 0
  NEMD();
  int Parse(const uint8_t* packet) override;

  uint32_t time = 0;     // instrument time ("mdtm")
  uint32_t sequence = 0; // record sequence number
  uint32_t word8 = 0;
  uint32_t word12 = 0;
  float powerLine = 0;   // power-line level ("PwLn")
  uint16_t status = 0;
  uint8_t flags = 0;
  uint8_t count = 0;
  IQPair pair[kMaxPairs] = {};
};

// Extended electromagnetic data: count / 2 entries, each a pair in two arrays.
class UEMD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x21;
  static constexpr uint8_t kMaxCount = 10; // a larger count is reduced to 10
  static constexpr uint8_t kMaxEntries = kMaxCount / 2;
  UEMD();
  int Parse(const uint8_t* packet) override;
  uint8_t Entries() const { return uint8_t(count / 2); }

  uint32_t time = 0;
  uint16_t status = 0;
  uint8_t flags = 0;
  uint8_t count = 0;
  IQPair first[kMaxEntries] = {};
  IQPair second[kMaxEntries] = {};
};

// Text from an instrument port or channel.
class RTD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x22;
  static constexpr uint8_t kMaxText = 95; // a longer text is cut to 95 bytes
  RTD();
  int Parse(const uint8_t* packet) override;

  uint32_t time = 0;
  uint16_t number = 0;
  uint8_t channel = 0;
  uint8_t textLength = 0;
  char text[kMaxText + 1] = {}; // always NUL-terminated
};

struct BxRx {
  float bx;
  float rx;
};

// Time-series block. Header byte 4 = 0 with byte 5 = 1 ends a series.
class TSD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x23;
  static constexpr uint8_t kMaxPairs = 30; // a larger count is reduced to 30
  TSD();
  int Parse(const uint8_t* packet) override;
  bool EndOfSeries() const { return subCode == 0 && extra == 1; }

  uint16_t block = 0;
  uint16_t samples = 0;
  uint16_t stacks = 0;
  uint8_t frameId = 0;
  uint8_t count = 0;
  BxRx pair[kMaxPairs] = {};
};

// TAC data.
class TACD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x32;
  static constexpr uint8_t kMaxPairs = TAV_MAX_FREQS; // a larger count becomes 0
  TACD();
  int Parse(const uint8_t* packet) override;

  uint32_t time = 0;
  float value4 = 0;
  float value8 = 0;
  uint16_t status = 0;
  uint8_t mode = 0;
  uint8_t count = 0;
  IQPair pair[kMaxPairs] = {};
};

// ADAS data (switched by SADAS).
class RADAS : public RESPONSE {
public:
  static constexpr uint8_t kType = 0x36;
  RADAS();
  int Parse(const uint8_t* packet) override;

  uint32_t value[6] = {};
};

struct MagSample {
  float v1;
  float v2;
  uint32_t tag;
};

// Magnetometer data.
class MAGD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0xC1;
  static constexpr uint16_t kMaxSamples = 4; // a larger count is reduced to 4
  MAGD();
  int Parse(const uint8_t* packet) override;

  uint32_t time = 0;
  uint16_t count = 0;
  MagSample sample[kMaxSamples] = {};
};

// Position fix: the content of an NMEA GGA sentence. f1..f15 are the payload
// fields in wire order (f4 hours, f5 minutes, f6 seconds).
class GGAD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0xC2;
  GGAD();
  int Parse(const uint8_t* packet) override;

  uint32_t f1 = 0;
  uint16_t f2 = 0, f3 = 0, f4 = 0, f5 = 0;
  float f6 = 0, f7 = 0, f8 = 0, f9 = 0;
  uint16_t f10 = 0;
  float f11 = 0;
  uint16_t f12 = 0;
  float f13 = 0, f14 = 0;
  uint16_t f15 = 0;
};

struct SatelliteInView {
  uint8_t prn;
  uint8_t elevation;
  uint16_t azimuth;
  uint16_t snr;
};

// Satellites in view (NMEA GSV content).
class GSVD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0xC4;
  static constexpr uint8_t kMaxSatellites = 32; // a larger count becomes 0
  GSVD();
  int Parse(const uint8_t* packet) override;

  uint32_t time = 0;
  uint8_t count = 0;
  SatelliteInView satellite[kMaxSatellites] = {};
};

// Date and time (NMEA ZDA content).
class ZDAD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0xC5;
  ZDAD();
  int Parse(const uint8_t* packet) override;

  uint8_t valid = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  float seconds = 0;
  uint8_t zoneHours = 0;
  uint8_t zoneMinutes = 0;
};

// Course and speed over ground (NMEA VTG content).
class VTGD : public RESPONSE {
public:
  static constexpr uint8_t kType = 0xC6;
  VTGD();
  int Parse(const uint8_t* packet) override;

  float value[5] = {};
};

// Every streaming record class (the status record, RSTATUS, is also a reply
// and listed with the replies).
using StreamKinds = KindList<NEMD, UEMD, RTD, TSD, TACD, RADAS, MAGD, GGAD, GSVD, ZDAD, VTGD>;

} // namespace tav
