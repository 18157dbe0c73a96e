// tavsim: a TAV instrument on a pseudo-terminal.
//
// Instrument plays the sensor's side of the serial packet protocol: it frames
// the commands that arrive on the pty master, keeps the instrument's state
// (active configuration, configuration sets, identity, baud settings, status,
// firmware image) and answers every command with its reply. While
// acquisition runs it streams measurement, position and status records.
// Tests use it in-process; the program tavsim serves one on a pty.
//
// The emulator shares no code with src/: it checks the library from the
// outside, so it carries its own, independent encoding of the wire format
// (codes.h, packet.cpp, the handlers). A misreading of the protocol in the
// library then fails against it instead of being repeated by it.
//
// Files by job:
//   tavsim.h       this interface; Instrument (instrument.cpp) joins the parts
//   codes.h        every type, sub-code and status byte, once
//   packet.cpp     checksum and packet building; defaults.cpp the factory state
//   link.h         the pty and the thread that polls it
//   framing.h      commands out of the bytes the host sends
//   output.h       bytes for the line: reply delay, drop, forced status,
//                  filter, silence, noise and per-reply fault hooks
//   model.h        state and meaning: one handler per command code, in
//                  tables by job (control, parameters, tables, config_sets,
//                  firmware .cpp)
//   acquisition.h  the streaming schedule; survey.h what is streamed
//   ferrite.cpp    the calibration stand and the ferrite target
//   bootrom.h      the boot loader
//
// Wire choices of this instrument (all replies padded with zero bytes to a
// multiple of 8, sensor id in the address byte, status in byte 5):
//   - frequency tables: "which" 1 = transmit, 2 = receive, 0 = both
//     (SFREQ 0 writes the same list to both tables; GFREQ 0 reads the
//     transmit table);
//   - correction tables: 1 = quotient, 2 = offset; the third payload byte of
//     RCORR repeats the selector, the 16-bit value is the table id;
//   - status codes: 0 done; 1 bad argument (unknown set id, port, selector);
//     2 configuration set missing; 3 wrong core access code; 128 refused
//     page of SFREQ/SCORR (the host counts 64 and above as a failed page);
//     firmware programming: 10 image checksum, 11 not announced, 12 block out
//     of sequence, 101 image too large, 254 block checksum; 255 unknown
//     command type;
//   - EECHO answers with the echoed value in byte 4;
//   - RDEBUG payload: value[0] at 0, value[1] at 4, 0 at 8, byte[0..3] at
//     12..15 (kind at 14, count at 15), then the items;
//   - RHW carries the 40-byte record and 8 zero bytes;
//   - a firmware image that finishes programming becomes the running
//     firmware: fwVersion takes the kind tag and digits found in the image;
//   - commands addressed to another sensor id (not 0, not State::sensorId)
//     are logged but not answered;
//   - TSC starts one time series: `first` (payload offset 4, 0 -> 256)
//     samples in TSD blocks of up to 29 pairs, then the end marker (TSD with
//     byte 4 = 0, byte 5 = 1, no pairs);
//   - noise bytes are never 0x47 (start byte) nor 'C' (boot prompt).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WcTAV32.h"
#include "codes.h"

namespace tavsim {

constexpr size_t kMaxImageSize = 8u << 20; // largest firmware image PROGC accepts

BasicPar DefaultBasic();
OperPar DefaultOper();
HWPar DefaultHW();
TACPar DefaultTAC();
AncillaryPar DefaultAncillary();
StatusRecord DefaultStatus();
DebugRecord DefaultDebug();

// One complete configuration: the active one or a stored set.
struct Config {
  BasicPar basic = DefaultBasic();
  OperPar oper = DefaultOper();
  HWPar hw = DefaultHW();
  uint8_t freqbase = 30;
  uint8_t rxSwmode = 0;
  uint8_t txSwmode = 0;
  std::vector<uint16_t> rx{33, 99, 299}; // units of freqbase; may exceed 20 entries
  std::vector<uint16_t> tx{33, 99, 299};
  uint16_t quotId = 100;
  uint16_t offsId = 100;
  std::vector<IQPair> quot{{1.0f, 0.0f}, {1.002f, -0.001f}, {0.998f, 0.002f}};
  std::vector<IQPair> offs{{0.0f, 0.0f}, {0.01f, -0.02f}, {-0.015f, 0.005f}};
};

// Firmware programming over PROGC/PROGD.
struct Programming {
  bool active = false;         // announced by PROGC, not yet finished
  bool done = false;           // the last programming finished with status 0
  uint16_t blockCount = 0;     // announced
  uint16_t imageChecksum = 0;  // announced
  uint32_t imageSize = 0;      // announced
  uint16_t lastBlock = 0;      // last block stored (0: none)
  std::vector<uint8_t> image;  // received bytes, in block order
  uint32_t blocksReceived = 0; // PROGD accepted (repeats included)
  uint32_t blockErrors = 0;    // PROGD refused
  uint8_t finalStatus = 0;     // status of the finishing PROGC
};

// Configuration sets present at the start (bit i: set i): SYS_CFG_BOOT,
// SYS_CFG_CAL and SYS_CFG_FACT0, copies of the default configuration.
constexpr uint8_t kFactorySets = (1u << SYS_CFG_BOOT) | (1u << SYS_CFG_CAL) | (1u << SYS_CFG_FACT0);

// A programming step made to fail (test hook): its next `times` arrivals are
// answered with `status` and not acted on (a block is not stored; a finish
// leaves the image untaken), or not answered at all with kNoAnswer.
constexpr int kNoAnswer = -1;
struct ProgFault {
  int times = 1;
  int status = kNoAnswer;
};
struct ProgFaults {
  std::map<uint16_t, ProgFault> blocks; // by PROGD block number
  std::optional<ProgFault> finish;      // the PROGC with block count 0
};

struct State {
  Config active;
  // Configuration sets by id; the others are missing until saved (recalling
  // one answers kStatusNoSet).
  std::optional<Config> sets[8];
  AncillaryPar anc = DefaultAncillary();
  // Model, frequency limits, height and coil separation: one record of the
  // instrument, kept apart from the configuration sets.
  TACPar tac = DefaultTAC();
  std::vector<IQPair> currents{{2.41f, 0.012f}, {1.93f, 0.021f}, {1.12f, 0.034f}};
  uint16_t currentsValue = 1;
  std::string fwVersion = "VOVIZ.230101";
  std::string fwIdent = "TAVSIM-01";
  // Status word bits: 0 emActive (kept in step with emRunning), 3 logActive
  // (LOGUSB), 9 batPresent, 11 externPower, ...
  uint32_t statusWord = (1u << 9) | (1u << 11);
  StatusRecord status = DefaultStatus();
  std::map<uint16_t, std::pair<uint32_t, uint16_t>> bauds{
      {1, {115200, 1}}, {2, {9600, 4}}, {3, {57600, 2}}, {4, {115200, 3}}};
  uint8_t idBlock[4] = {1, 0, 0, 0}; // RId payload; SId stores what it carries
  uint8_t sensorId = 1;
  bool emRunning = false;
  bool coreUnlocked = false; // set by CORE with the right code
  bool poweredOff = false;   // set by the power-off command (0x44)
  bool logUsb = false;
  // The sensor rests on the calibration stand: every electromagnetic reading
  // is StandReading of its frequency, without walk, drift or noise.
  bool stand = false;
  // The ferrite target lies at the sensor: every electromagnetic reading
  // shifts by FerriteResponse of its frequency.
  bool ferrite = false;
  DebugRecord debug = DefaultDebug();

  // What the instrument was told (for tests to inspect).
  std::map<uint8_t, bool> relays;                     // RT: port -> on
  std::vector<std::pair<uint8_t, std::string>> rtMessages; // SRTMSG: port, bytes
  uint8_t timeBlock[8] = {};                          // last STIME payload
  uint16_t tsc[4] = {};                               // last TSC payload
  bool adas[2] = {};                                  // SADAS flags
  uint8_t txReset = 0;                                // last TXRESET sub-code
  uint8_t last2B = 0;                                 // last 0x2B value
  uint8_t lastTacMode = 0;                            // STAC sub-code
  std::map<uint16_t, std::pair<uint32_t, uint16_t>> coreCom; // SAVCORECOM copy of bauds
  AncillaryPar coreInfo = DefaultAncillary();          // SAVCOREINFO copy of anc
  Programming prog;
  ProgFaults progFaults; // kept across programmings

  State();
  // Makes exactly the sets of the mask present: the ones kept keep their
  // content, the new ones are copies of the default configuration.
  void KeepSets(uint8_t mask);
};

// What happens to the reply to one command (Instrument::SetFaultPlan).
struct ReplyFault {
  enum Kind : uint8_t {
    kNone,
    kNoiseAfter, // noise bytes right behind the reply
    kDuplicate,  // the reply twice, back to back
    kDrop,       // no reply
    kDelay,      // the reply delayMs late; replies to later commands are not held behind it
    kTruncate,   // only the reply's first `keep` bytes (0: half); the next packet follows at once
    kSensor,     // the reply carries sensor id `sensor`
  };
  Kind kind = kNone;
  uint32_t delayMs = 0;
  uint8_t keep = 0;
  uint8_t sensor = 0;
};

// A stage of the boot loader's transfer made to fail (test hook).
struct BootFault {
  enum Kind { kNone, kNeverReady, kNakBlock, kCancel };
  Kind kind = kNone;
  int file = 1;       // 1 to 3; kNeverReady: the stage byte after this file (1 or 2)
                      // gets no ready signal
  uint32_t block = 1; // kNakBlock, kCancel: the block of the file, counted from 1
  int times = 1;      // kNakBlock: NAKs before the block is taken (25: it fails)
};

class Instrument {
public:
  struct Options {
    uint32_t seed = 1;
    bool bootMode = false;
    double streamRateHz = 10; // NEMD records per second; 0: as fast as the line takes them
    uint8_t streamFreqs = 0;  // pairs per NEMD; 0: the active Rx count (at most 20)
    bool verbose = false;     // print rejected input and state changes on stderr
    uint8_t sets = kFactorySets; // configuration sets present at the start (bit i: set i)
    int silentAfter = -1;        // commands served before the instrument goes silent; -1: never
    uint32_t baud = 0;        // paces the line both ways at 10 bits a byte; 0: as fast as the pty
    bool recordStream = false; // keep the sequence numbers of the NEMD records sent (StreamedRecords)
    bool bootChecksum = false; // the boot loader asks for XMODEM checksum mode instead of CRC
    bool area = false;        // walk an area in parallel lines (Survey::SetArea)
  };

  Instrument();
  explicit Instrument(Options options);
  ~Instrument(); // Stop()
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Opens a pty (raw mode) and starts the instrument's thread. False when the
  // pty cannot be opened or the thread cannot start.
  bool Start();
  void Stop();
  // Slave path for the library to open; empty before Start.
  const std::string& PortPath() const;

  // Thread-safe copies of the whole state.
  State GetState();
  void SetState(const State& state);
  // Runs f(State&) under the instrument's lock.
  template <class F> void Modify(F&& f) {
    ModifyState(std::function<void(State&)>(std::forward<F>(f)));
  }
  void ModifyState(const std::function<void(State&)>& f);

  // Test hooks.
  void SetReplyDelayMs(uint32_t ms);
  // The next `count` commands are executed but get no reply (-1: all, until
  // reset with 0).
  void DropReplies(int count);
  // The next `count` commands are served, then the instrument goes silent:
  // later commands are logged but neither executed nor answered, as with a
  // pulled cable (-1: served again, without limit).
  void SilentAfter(int count);
  // The n-th command served from now (1: the next) is refused: answered
  // with `status` in byte 5 and not carried out (the state stays as it
  // was). 0: none.
  void RefuseCommand(int n, uint8_t status);
  // Replies to commands of this type carry this status in byte 5.
  void ForceStatus(uint8_t type, uint8_t status);
  void ClearForcedStatus();
  // Edits a reply before it is sent; returning false drops it. Called on the
  // instrument's thread without its lock held (it may call GetState).
  void SetReplyFilter(std::function<bool(const std::vector<uint8_t>& command,
                                         std::vector<uint8_t>& reply)> filter);
  // Random bytes (never 0x47 or 'C') between packets.
  void SetNoise(bool on);
  // Random bytes (never 0x47 or 'C') right behind some packets, streamed
  // records included.
  void SetTrailingNoise(bool on);
  // plan(command) picks the fault for the reply to each command, in the
  // order the commands arrive, after ForceStatus and DropReplies and before
  // the reply filter. Called on the instrument's thread with its lock held:
  // it must not call the instrument. An empty plan: no faults.
  void SetFaultPlan(std::function<ReplyFault(const std::vector<uint8_t>& command)> plan);
  // Every framed command, raw bytes as received.
  std::vector<std::vector<uint8_t>> Commands();
  void ClearCommands();
  bool WaitForCommands(size_t n, uint32_t timeoutMs);
  // Raw bytes onto the line, between packets.
  void SendRaw(const void* data, size_t size);
  // Firmware programming: PROGD block `block` fails its next `times`
  // arrivals, answered with `status` (kStatusChecksum: damaged on the way) or
  // not at all (kNoAnswer: lost on the way).
  void FailBlock(uint16_t block, int times, int status = kNoAnswer);
  // The finishing PROGC answers `status` (or nothing) and takes no image.
  void FailFinish(int status);
  // Boot loader: answers no command, sends a lone "C" about once a second
  // and takes the three files of a boot-mode flash by XMODEM (bootrom.h).
  // Switching it on starts the transfer over.
  void SetBootMode(bool on);
  void SetBootFault(const BootFault& fault);
  // Files the boot loader received, in order, each as its blocks carried it
  // (the last block's fill included); stage bytes ("1", "2", "X") taken.
  std::vector<std::vector<uint8_t>> BootFiles();
  std::string BootStages();
  // Changes the streaming rate while running (0: as fast as possible).
  void SetStreamRate(double hz);
  // Sees every streamed record as it is queued for the line (not those
  // skipped for a slow line). Runs on the instrument's thread with its lock
  // held: it must not call the Instrument.
  void SetRecordTap(std::function<void(const std::vector<uint8_t>& record)> tap);

  // Counters for tests and benchmarks.
  struct Counters {
    uint64_t commands = 0;       // framed commands
    uint64_t rejected = 0;       // bytes skipped by the command framing
    uint64_t replies = 0;        // replies written
    uint64_t nemd = 0;           // NEMD records queued
    uint64_t streamDropped = 0;  // streaming records skipped: line too slow
    uint64_t bytesOut = 0;       // bytes written to the pty
  };
  Counters GetCounters();
  // The sequence numbers of the NEMD records put on the line, in order (all
  // intact: faults touch replies only); empty without Options::recordStream.
  std::vector<uint32_t> StreamedRecords();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// The calibration stand (ferrite.cpp): what a sensor at rest reads at a
// frequency in free air, and what the ferrite target adds to that reading.
IQPair StandReading(double freqHz);
IQPair FerriteResponse(double freqHz);

// Packet helpers (the instrument's side of the wire format).
uint16_t Checksum(const uint8_t* data, size_t length); // one's-complement sum, odd byte left out
// Builds a packet: header, payload, zero padding to a multiple of 8, checksum.
std::vector<uint8_t> MakePacket(uint8_t address, uint8_t type, uint8_t sub, uint8_t extra,
                                const void* payload, size_t payloadSize);
// A command as the library would send it (exact length, no padding).
std::vector<uint8_t> MakeCommand(uint8_t type, uint8_t sub, uint8_t extra,
                                 const void* payload = nullptr, size_t payloadSize = 0,
                                 uint8_t sensorId = 1);

} // namespace tavsim
