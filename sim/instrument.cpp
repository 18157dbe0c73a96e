// The instrument: a pty, one thread that frames commands, answers them and
// streams records, and the state the commands work on.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "bytes.h"
#include "survey.h"
#include "tavsim.h"

namespace tavsim {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reply and command type codes.
enum : uint8_t {
  kEcho = 0x01, kAck = 0x02, kStatusCmd = 0x04, kCurrents = 0x09, kCfg = 0x0A, kFwVersion = 0x0B,
  kBaud = 0x0C, kSetBaud = 0x0D, kProgData = 0x0E, kProgCtl = 0x0F, kGetAnc = 0x10,
  kSetAnc = 0x11, kGetId = 0x12, kSetId = 0x13, kGetHw = 0x14, kSetHw = 0x15, kGetOper = 0x16,
  kSetOper = 0x17, kGetBasic = 0x18, kSetBasic = 0x19, kGetFreq = 0x1A, kSetFreq = 0x1B,
  kGetCorr = 0x1C, kSetCorr = 0x1D, kLogUsb = 0x24, kEm = 0x26, kRt = 0x27, kRtMsg = 0x28,
  kTsc = 0x29, kTime = 0x2A, kCmd2B = 0x2B, kTxReset = 0x2D, kDebug = 0x2E, kGetTac = 0x33,
  kSetTac = 0x34, kAdas = 0x36, kPowerOff = 0x44,
};

constexpr uint8_t kStreamFlag = 0x80;
constexpr size_t kPageEntries = 20;
constexpr size_t kStreamBacklog = 16384; // real-time streaming skips records beyond this
constexpr size_t kFastBacklog = 4096;    // as-fast-as-possible streaming keeps this much queued
constexpr auto kPartialTimeout = milliseconds(300);
constexpr auto kHangupBackoff = milliseconds(20);

constexpr const char* kKindTags[] = {"VOVIZ.", "VERIR.", "ARMPQ.", "RURURA."};

// Installed firmware version number behind its kind tag (0 when none).
long FirmwareNumber(const std::string& version) {
  for (const char* tag : kKindTags) {
    size_t at = version.find(tag);
    if (at != std::string::npos) return std::strtol(version.c_str() + at + std::strlen(tag), nullptr, 10);
  }
  return 0;
}

// The version text a new image carries: the running kind's tag followed by
// digits, as found in the image; empty when it carries none.
std::string ImageVersion(const std::string& running, const std::vector<uint8_t>& image) {
  const std::string text(image.begin(), image.end());
  for (const char* tag : kKindTags) {
    if (running.find(tag) == std::string::npos) continue;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
      size_t end = at + std::strlen(tag);
      while (end < text.size() && end - at < 23 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end > at + std::strlen(tag)) return text.substr(at, end - at);
    }
  }
  return {};
}

void Rechecksum(std::vector<uint8_t>& p) {
  if (p.size() < 8) return;
  size_t length = std::min<size_t>(p[1], p.size());
  p[6] = p[7] = 0;
  Wr16(p.data() + 6, Checksum(p.data(), length));
}

} // namespace

struct Instrument::Impl {
  explicit Impl(Options o)
      : opt(o), boot(o.bootMode), rate(o.streamRateHz), survey(o.seed), noiseRng(o.seed + 7) {}

  // `mu` guards the fields from `state` to `lastSecond`; the input framing and
  // the descriptors belong to the instrument's thread.
  Options opt;
  std::mutex mu;
  std::condition_variable logCv;
  State state;
  uint32_t delayMs = 0;
  int drop = 0;
  std::map<uint8_t, uint8_t> forced;
  std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)> filter;
  bool noise = false;
  bool boot;
  double rate;
  std::vector<std::vector<uint8_t>> log;
  Counters counters;
  std::vector<uint8_t> out; // bytes for the line, whole packets only
  size_t outPos = 0;
  std::deque<std::pair<SteadyClock::time_point, std::vector<uint8_t>>> delayed;
  Survey survey;
  Rng noiseRng;
  bool streaming = false;
  SteadyClock::time_point nextRecord, nextPrompt;
  uint32_t records = 0;
  double simTime = 0;
  long lastSecond = -1;

  std::vector<uint8_t> in;
  SteadyClock::time_point lastInput;
  SteadyClock::time_point hangupUntil;

  int master = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::string path;

  void Wake() {
    if (wake[1] >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = write(wake[1], &c, 1);
    }
  }
  size_t Backlog() const { return out.size() - outPos; }
  uint8_t Address() const { return uint8_t(state.sensorId & 0x0F); }

  void Loop();
  void ReadInput();
  void FrameInput();
  void HandleCommand(std::vector<uint8_t> packet);
  std::vector<uint8_t> Execute(const std::vector<uint8_t>& p);
  void Tick(SteadyClock::time_point now);
  void StreamRecord(bool send);
  void Emit(const std::vector<uint8_t>& packet);
  void Flush();
  int Timeout(SteadyClock::time_point now);

  // Reply builders (lock held).
  std::vector<uint8_t> Ack(uint8_t status, uint8_t second = 0) {
    return MakePacket(Address(), kAck, second, status, nullptr, 0);
  }
  std::vector<uint8_t> Reply(uint8_t type, uint8_t status, const void* payload, size_t size) {
    return MakePacket(Address(), type, 0, status, payload, size);
  }
  void StatusPayload(uint8_t* p);
  std::vector<uint8_t> FreqPage(const std::vector<uint16_t>& table, uint8_t swmode, uint8_t first,
                                uint8_t status);
  std::vector<uint8_t> PairPage(uint8_t type, const std::vector<IQPair>& table, uint8_t which,
                                uint16_t value, uint8_t first, uint8_t status);
  uint8_t StoreFreqPage(uint8_t which, const uint8_t* pl, size_t size);
  uint8_t StoreCorrPage(uint8_t which, const uint8_t* pl, size_t size);
  uint8_t ConfigCommand(uint8_t sub, uint8_t arg);
  uint8_t ProgramControl(const uint8_t* pl, size_t size);
  uint8_t ProgramData(const uint8_t* pl, size_t size);
};

// ---------------------------------------------------------------------------
// Commands

void Instrument::Impl::StatusPayload(uint8_t* p) {
  const StatusRecord& s = state.status;
  Wr32(p + 0, state.statusWord);
  Wr32(p + 4, s.mdTime);
  Wr16(p + 8, s.logSeqNum);
  Wr16(p + 10, s.gpsDate);
  Wr16(p + 12, s.gpsStat);
  p[14] = s.gpsFixQ;
  p[15] = s.gpsSatN;
  p[16] = s.txtMode;
  p[17] = s.logError;
  std::memcpy(p + 18, s.logSurname, 5);
  p[23] = 0;
}

std::vector<uint8_t> Instrument::Impl::FreqPage(const std::vector<uint16_t>& table, uint8_t swmode,
                                                uint8_t first, uint8_t status) {
  size_t total = std::min<size_t>(table.size(), 255);
  size_t n = first < total ? std::min(kPageEntries, total - first) : 0;
  uint8_t p[4 + 2 * kPageEntries] = {};
  p[0] = first;
  p[1] = uint8_t(total);
  p[2] = state.active.freqbase;
  p[3] = uint8_t(n | (swmode << 5));
  for (size_t i = 0; i < n; ++i) Wr16(p + 4 + 2 * i, table[first + i]);
  return Reply(kGetFreq, status, p, 4 + 2 * n);
}

std::vector<uint8_t> Instrument::Impl::PairPage(uint8_t type, const std::vector<IQPair>& table,
                                                uint8_t which, uint16_t value, uint8_t first,
                                                uint8_t status) {
  size_t total = std::min<size_t>(table.size(), 255);
  size_t n = first < total ? std::min(kPageEntries, total - first) : 0;
  uint8_t p[8 + 8 * kPageEntries] = {};
  p[0] = first;
  p[1] = uint8_t(total);
  p[2] = which;
  p[3] = uint8_t(n);
  Wr16(p + 4, value);
  for (size_t i = 0; i < n; ++i) {
    WrF(p + 8 + 8 * i, table[first + i].ip);
    WrF(p + 12 + 8 * i, table[first + i].qd);
  }
  return Reply(type, status, p, 8 + 8 * n);
}

// One SFREQ page: first index, total, freqbase, count byte (n | swmode << 5), entries.
uint8_t Instrument::Impl::StoreFreqPage(uint8_t which, const uint8_t* pl, size_t size) {
  if (which > 2 || size < 4) return kStatusPageRefused;
  size_t first = pl[0], total = pl[1], n = pl[3] & 0x1F;
  uint8_t swmode = pl[3] >> 5;
  if (n > kPageEntries || size < 4 + 2 * n || first + n > total) return kStatusPageRefused;
  Config& c = state.active;
  c.freqbase = pl[2];
  auto store = [&](std::vector<uint16_t>& t) {
    t.resize(total);
    for (size_t i = 0; i < n; ++i) t[first + i] = Rd16(pl + 4 + 2 * i);
  };
  if (which != 2) {
    store(c.tx);
    c.txSwmode = swmode;
  }
  if (which != 1) {
    store(c.rx);
    c.rxSwmode = swmode;
  }
  return kStatusOk;
}

// One SCORR page: first index, total, selector, n, table id, spare, pairs.
uint8_t Instrument::Impl::StoreCorrPage(uint8_t which, const uint8_t* pl, size_t size) {
  if (which < 1 || which > 2 || size < 8) return kStatusPageRefused;
  size_t first = pl[0], total = pl[1], n = pl[3];
  if (n > kPageEntries || size < 8 + 8 * n || first + n > total) return kStatusPageRefused;
  Config& c = state.active;
  std::vector<IQPair>& t = which == 1 ? c.quot : c.offs;
  (which == 1 ? c.quotId : c.offsId) = Rd16(pl + 4);
  t.resize(total);
  for (size_t i = 0; i < n; ++i) t[first + i] = {RdF(pl + 8 + 8 * i), RdF(pl + 12 + 8 * i)};
  return kStatusOk;
}

// 0x0A: configuration sets (sub-codes 1-3) and the core kinds (4, 0x11-0x22).
uint8_t Instrument::Impl::ConfigCommand(uint8_t sub, uint8_t arg) {
  switch (sub) {
  case 1: // RECCFG
    if (arg > 7) return kStatusBadArgument;
    if (!state.sets[arg]) return kStatusNoSet;
    state.active = *state.sets[arg];
    return kStatusOk;
  case 2: // SAVCFG
    if (arg > 7) return kStatusBadArgument;
    state.sets[arg] = state.active;
    return kStatusOk;
  case 3: // DELCFG
    if (arg == 255) {
      for (auto& s : state.sets) s.reset();
      return kStatusOk;
    }
    if (arg > 7) return kStatusBadArgument;
    state.sets[arg].reset();
    return kStatusOk;
  case 0x04: case 0x11: case 0x12: case 0x21: case 0x22:
    break;
  default:
    return kStatusUnknown;
  }
  if (arg != kCoreCode) return kStatusLocked;
  switch (sub) {
  case 0x04: state.coreUnlocked = true; break;
  case 0x11: state.bauds = state.coreCom; break;
  case 0x12: state.coreCom = state.bauds; break;
  case 0x21: state.anc = state.coreInfo; break;
  case 0x22: state.coreInfo = state.anc; break;
  }
  return kStatusOk;
}

// PROGC: block count, image checksum, image size. A count above 0 announces an
// image; 0 finishes the programming.
uint8_t Instrument::Impl::ProgramControl(const uint8_t* pl, size_t size) {
  if (size < 8) return kStatusBadArgument;
  uint16_t blocks = Rd16(pl), checksum = Rd16(pl + 2);
  uint32_t bytes = Rd32(pl + 4);
  Programming& g = state.prog;
  if (blocks > 0) {
    if (bytes > kMaxImageSize) return kStatusMemory;
    if (blocks != (bytes + kProgBlockSize - 1) / kProgBlockSize) return kStatusBadArgument;
    g = Programming{};
    g.active = true;
    g.blockCount = blocks;
    g.imageChecksum = checksum;
    g.imageSize = bytes;
    g.image.assign(bytes, 0xFF);
    return kStatusOk;
  }
  if (!g.active) return kStatusProgLock;
  g.active = false;
  uint8_t status = kStatusOk;
  if (g.lastBlock != g.blockCount) {
    status = kStatusSequence;
  } else {
    // Firmware before 220726 sums the image size modulo 64 KiB.
    size_t words = FirmwareNumber(state.fwVersion) < 220726 ? (g.imageSize % 65536) / 2 : g.imageSize / 2;
    if (Checksum(g.image.data(), 2 * words) != g.imageChecksum) status = kStatusProgramCS;
  }
  g.finalStatus = status;
  g.done = status == kStatusOk;
  // The sensor restarts into the new firmware, which reports its own version.
  if (g.done) {
    if (std::string v = ImageVersion(state.fwVersion, g.image); !v.empty()) state.fwVersion = v;
  }
  return status;
}

// PROGD: block number (from 1), block checksum, byte count, 0xEEEE, bytes.
uint8_t Instrument::Impl::ProgramData(const uint8_t* pl, size_t size) {
  Programming& g = state.prog;
  uint8_t status = kStatusOk;
  uint16_t block = size >= 8 ? Rd16(pl) : 0, n = size >= 8 ? Rd16(pl + 4) : 0;
  size_t offset = block > 0 ? size_t(block - 1) * kProgBlockSize : 0;
  if (!g.active) {
    status = kStatusProgLock;
  } else if (size < 8 || n > kProgBlockSize || size < 8 + size_t(n)) {
    status = kStatusBadArgument;
  } else if (Checksum(pl + 8, n) != Rd16(pl + 2)) {
    status = kStatusChecksum;
  } else if (block == 0 || (block != g.lastBlock + 1 && block != g.lastBlock)) {
    status = kStatusSequence; // a repeated last block (its ACK was lost) is taken again
  } else if (offset + n > g.imageSize || (block < g.blockCount && n != kProgBlockSize) ||
             (block == g.blockCount && offset + n != g.imageSize)) {
    status = kStatusMemory;
  }
  if (status != kStatusOk) {
    ++g.blockErrors;
    return status;
  }
  std::memcpy(g.image.data() + offset, pl + 8, n);
  g.lastBlock = block;
  ++g.blocksReceived;
  return kStatusOk;
}

std::vector<uint8_t> Instrument::Impl::Execute(const std::vector<uint8_t>& p) {
  const uint8_t type = p[3], sub = p[4], extra = p[5];
  const uint8_t* pl = p.data() + 8;
  const size_t size = p.size() - 8;
  Config& c = state.active;
  // Setters copy a fixed record from the payload; short packets are refused.
  auto set = [&](auto& record, size_t bytes = 0) {
    bytes = bytes ? bytes : sizeof record;
    if (size < bytes) return Ack(kStatusBadArgument);
    std::memcpy(&record, pl, bytes);
    return Ack(kStatusOk);
  };
  switch (type) {
  case kEcho:
    return Ack(kStatusOk, sub);
  case kStatusCmd: {
    uint8_t b[24];
    StatusPayload(b);
    return Reply(kStatusCmd, 0, b, sizeof b);
  }
  case kCurrents:
    return PairPage(kCurrents, state.currents, sub, state.currentsValue, extra, 0);
  case kCfg:
    return Ack(ConfigCommand(sub, extra));
  case kFwVersion: {
    uint8_t b[48] = {};
    std::memcpy(b, state.fwVersion.data(), std::min<size_t>(state.fwVersion.size(), 24));
    std::memcpy(b + 24, state.fwIdent.data(), std::min<size_t>(state.fwIdent.size(), 24));
    return Reply(kFwVersion, 0, b, sizeof b);
  }
  case kBaud: {
    uint8_t b[8] = {};
    Wr16(b, extra);
    auto it = state.bauds.find(extra);
    if (it == state.bauds.end()) return Reply(kBaud, kStatusBadArgument, b, sizeof b);
    Wr16(b + 2, it->second.second);
    Wr32(b + 4, it->second.first);
    return Reply(kBaud, 0, b, sizeof b);
  }
  case kSetBaud: {
    if (size < 8) return Ack(kStatusBadArgument);
    uint16_t port = Rd16(pl);
    if (port < 1 || port > 4) return Ack(kStatusBadArgument);
    state.bauds[port] = {Rd32(pl + 4), Rd16(pl + 2)};
    return Ack(kStatusOk);
  }
  case kProgData:
    return Ack(ProgramData(pl, size));
  case kProgCtl:
    return Ack(ProgramControl(pl, size));
  case kGetAnc:
    return Reply(kGetAnc, 0, &state.anc, sizeof state.anc);
  case kSetAnc:
    return set(state.anc);
  case kGetId:
    return Reply(kGetId, 0, state.idBlock, sizeof state.idBlock);
  case kSetId: // sent with 3 payload bytes
    std::memcpy(state.idBlock, pl, std::min<size_t>(size, sizeof state.idBlock));
    return Ack(kStatusOk);
  case kGetHw: { // the record, then 8 zero bytes
    uint8_t b[48] = {};
    std::memcpy(b, &c.hw, sizeof c.hw);
    return Reply(kGetHw, 0, b, sizeof b);
  }
  case kSetHw:
    return set(c.hw);
  case kGetOper:
    return Reply(kGetOper, 0, &c.oper, sizeof c.oper);
  case kSetOper:
    return set(c.oper);
  case kGetBasic:
    return Reply(kGetBasic, 0, &c.basic, sizeof c.basic);
  case kSetBasic:
    return set(c.basic);
  case kGetFreq:
    if (sub > 2) return FreqPage({}, 0, extra, kStatusBadArgument);
    return sub == 2 ? FreqPage(c.rx, c.rxSwmode, extra, 0) : FreqPage(c.tx, c.txSwmode, extra, 0);
  case kSetFreq:
    return Ack(StoreFreqPage(sub, pl, size));
  case kGetCorr:
    if (sub < 1 || sub > 2) return PairPage(kGetCorr, {}, sub, 0, extra, kStatusBadArgument);
    return sub == 1 ? PairPage(kGetCorr, c.quot, sub, c.quotId, extra, 0)
                    : PairPage(kGetCorr, c.offs, sub, c.offsId, extra, 0);
  case kSetCorr:
    return Ack(StoreCorrPage(sub, pl, size));
  case kLogUsb:
    state.logUsb = sub != 0;
    state.statusWord = (state.statusWord & ~(1u << 3)) | (state.logUsb ? 1u << 3 : 0);
    return Ack(kStatusOk);
  case kEm:
    if (sub > 1) return Ack(kStatusBadArgument);
    state.emRunning = sub == 1;
    state.statusWord = (state.statusWord & ~1u) | (state.emRunning ? 1u : 0);
    return Ack(kStatusOk);
  case kRt:
    state.relays[extra] = sub != 0;
    return Ack(kStatusOk);
  case kRtMsg: {
    if (size < 2) return Ack(kStatusBadArgument);
    size_t n = std::min<size_t>(Rd16(pl), size - 2);
    state.rtMessages.emplace_back(extra, std::string(reinterpret_cast<const char*>(pl + 2), n));
    return Ack(kStatusOk);
  }
  case kTsc: {
    if (size < 8) return Ack(kStatusBadArgument);
    for (int i = 0; i < 4; ++i) state.tsc[i] = Rd16(pl + 2 * i);
    uint16_t samples = state.tsc[2] ? std::min<uint16_t>(state.tsc[2], 4096) : 256;
    survey.StartSeries(samples, state.tsc[1] ? state.tsc[1] : 1);
    return Ack(kStatusOk);
  }
  case kTime:
    return set(state.timeBlock);
  case kCmd2B:
    state.last2B = sub;
    return Ack(kStatusOk);
  case kTxReset:
    state.txReset = sub;
    return Ack(kStatusOk);
  case kDebug: {
    const DebugRecord& d = state.debug;
    uint8_t b[16 + sizeof d.items] = {};
    Wr32(b + 0, d.value[0]);
    Wr32(b + 4, d.value[1]);
    std::memcpy(b + 12, d.byte, 4);
    size_t items = 0;
    switch (d.byte[2]) {
    case 1: items = d.byte[3] ? d.byte[3] : strnlen(d.items.text, 127) + 1; break;
    case 2: items = 2 * size_t(d.byte[3]); break;
    case 3: items = 4 * size_t(d.byte[3]); break;
    }
    items = std::min<size_t>(items, 248 - 24); // the longest packet
    std::memcpy(b + 16, &d.items, items);
    return Reply(kDebug, 0, b, 16 + items);
  }
  case kGetTac:
    return Reply(kGetTac, 0, &c.tac, sizeof c.tac);
  case kSetTac:
    state.lastTacMode = sub;
    return set(c.tac);
  case kAdas:
    state.adas[0] = sub != 0;
    state.adas[1] = extra != 0;
    return Ack(kStatusOk);
  case kPowerOff:
    state.poweredOff = true;
    state.emRunning = false;
    state.statusWord &= ~1u;
    return Ack(kStatusOk);
  default:
    return Ack(kStatusUnknown);
  }
}

void Instrument::Impl::HandleCommand(std::vector<uint8_t> packet) {
  std::vector<uint8_t> reply;
  std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)> edit;
  {
    std::lock_guard lock(mu);
    log.push_back(packet);
    ++counters.commands;
    logCv.notify_all();
    if (boot) return;
    uint8_t id = packet[2] & 0x0F;
    if (id != 0 && id != Address()) return;
    reply = Execute(packet);
    if (auto it = forced.find(packet[3]); it != forced.end()) {
      reply[5] = it->second;
      Rechecksum(reply);
    }
    if (drop != 0) {
      if (drop > 0) --drop;
      return;
    }
    edit = filter;
  }
  if (edit) {
    uint16_t before = Rd16(reply.data() + 6);
    if (!edit(packet, reply)) return;
    // A filter that leaves the checksum alone gets it recomputed.
    if (reply.size() >= 8 && Rd16(reply.data() + 6) == before) Rechecksum(reply);
  }
  std::lock_guard lock(mu);
  if (delayMs == 0 && delayed.empty()) {
    Emit(reply);
  } else {
    delayed.emplace_back(SteadyClock::now() + milliseconds(delayMs), std::move(reply));
  }
}

// ---------------------------------------------------------------------------
// Line

// Commands: start byte, length byte (at least 8, any value), that many bytes,
// a correct checksum. Anything else costs one byte and the scan resumes.
void Instrument::Impl::FrameInput() {
  size_t pos = 0;
  while (pos < in.size()) {
    const uint8_t* p = in.data() + pos;
    size_t avail = in.size() - pos;
    bool skip = p[0] != 0x47 || (avail >= 2 && p[1] < 8);
    if (!skip && (avail < 2 || avail < p[1])) {
      // Incomplete: wait for more, unless the line went quiet on it.
      if (SteadyClock::now() - lastInput < kPartialTimeout) break;
      skip = true;
    }
    if (!skip) {
      size_t length = p[1];
      uint8_t head[2] = {p[6], p[7]};
      std::vector<uint8_t> packet(p, p + length);
      packet[6] = packet[7] = 0;
      if (Checksum(packet.data(), length) == Rd16(head)) {
        packet[6] = head[0];
        packet[7] = head[1];
        pos += length;
        HandleCommand(std::move(packet));
        continue;
      }
      skip = true;
    }
    if (opt.verbose) std::fprintf(stderr, "tavsim: skipped input byte 0x%02X\n", p[0]);
    std::lock_guard lock(mu);
    ++counters.rejected;
    ++pos;
  }
  in.erase(in.begin(), in.begin() + ptrdiff_t(pos));
}

void Instrument::Impl::ReadInput() {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      in.insert(in.end(), buf, buf + n);
      lastInput = SteadyClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) hangupUntil = SteadyClock::now() + kHangupBackoff; // no slave open
    return;
  }
}

// Queues one packet (or raw bytes) for the line; with noise on, an idle line
// gets a few random bytes first.
void Instrument::Impl::Emit(const std::vector<uint8_t>& packet) {
  if (noise && Backlog() == 0 && noiseRng.Uniform() < 0.3) {
    int count = 1 + int(noiseRng.Uniform() * 8);
    for (int i = 0; i < count; ++i) {
      uint8_t b;
      do b = uint8_t(noiseRng.Next() >> 56);
      while (b == 0x47 || b == 'C');
      out.push_back(b);
    }
  }
  out.insert(out.end(), packet.begin(), packet.end());
  if (packet.size() >= 8 && packet[0] == 0x47 && !(packet[2] & kStreamFlag)) ++counters.replies;
}

void Instrument::Impl::Flush() {
  while (outPos < out.size()) {
    ssize_t n = write(master, out.data() + outPos, out.size() - outPos);
    if (n > 0) {
      outPos += size_t(n);
      counters.bytesOut += uint64_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break; // EAGAIN: wait for POLLOUT
    }
  }
  if (outPos == out.size()) {
    out.clear();
    outPos = 0;
  } else if (outPos > 65536) {
    out.erase(out.begin(), out.begin() + ptrdiff_t(outPos));
    outPos = 0;
  }
}

// One electromagnetic record, and the once-a-second records of the instrument
// time it crosses. `send` false keeps the sequence and the generator in step
// while the line is too slow to take the record.
void Instrument::Impl::StreamRecord(bool send) {
  const uint8_t addr = kStreamFlag | Address();
  const double t = simTime;
  simTime += rate > 0 ? 1.0 / rate : 0.1;
  const Config& c = state.active;
  size_t n = opt.streamFreqs ? opt.streamFreqs : c.rx.size();
  n = std::min<size_t>(n, TAV_MAX_FREQS);
  std::vector<double> freqs(n);
  double base = c.freqbase ? c.freqbase : 30;
  for (size_t i = 0; i < n; ++i) freqs[i] = base * (i < c.rx.size() ? c.rx[i] : 33 + 66 * i);
  std::vector<uint8_t> nemd = survey.Nemd(addr, records++, t, freqs, c.hw.powerln);
  ++counters.nemd;
  state.status.mdTime = uint32_t(t * 1000.0);
  if (send) {
    Emit(nemd);
  } else {
    ++counters.streamDropped;
  }
  long second = long(std::floor(t + 1e-9));
  if (second == lastSecond) return;
  lastSecond = second;
  std::vector<std::vector<uint8_t>> extra{survey.Ggad(addr, t), survey.Zdad(addr, t),
                                          survey.Vtgd(addr, t)};
  if (second % 5 == 0) extra.push_back(survey.Gsvd(addr, t));
  if (second % 10 == 3) extra.push_back(survey.Rtd(addr, t, 1));
  if (state.adas[0]) extra.push_back(survey.Radas(addr, t));
  uint8_t b[24];
  StatusPayload(b);
  extra.push_back(MakePacket(addr, kStatusCmd, 0, 0, b, sizeof b));
  for (const auto& packet : extra) {
    if (send) Emit(packet);
  }
}

void Instrument::Impl::Tick(SteadyClock::time_point now) {
  while (!delayed.empty() && delayed.front().first <= now) {
    Emit(delayed.front().second);
    delayed.pop_front();
  }
  if (boot) {
    streaming = false;
    if (now >= nextPrompt) {
      out.push_back('C');
      nextPrompt = now + milliseconds(1000);
    }
    return;
  }
  bool em = state.emRunning && !state.poweredOff;
  if (em && !streaming) nextRecord = now;
  streaming = em;
  if (streaming && rate > 0) {
    auto period = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / rate));
    if (now - nextRecord > milliseconds(1000)) nextRecord = now; // fell far behind: resume from now
    while (nextRecord <= now) {
      StreamRecord(Backlog() < kStreamBacklog);
      nextRecord += period;
    }
  } else if (streaming) {
    while (Backlog() < kFastBacklog) StreamRecord(true);
  }
  uint8_t addr = kStreamFlag | Address();
  while (survey.SeriesPending() && Backlog() < kFastBacklog) Emit(survey.NextSeriesBlock(addr));
}

int Instrument::Impl::Timeout(SteadyClock::time_point now) {
  auto until = now + milliseconds(500);
  if (!delayed.empty()) until = std::min(until, delayed.front().first);
  if (boot) until = std::min(until, nextPrompt);
  if (!boot && streaming && rate > 0) until = std::min(until, nextRecord);
  if (!in.empty()) until = std::min(until, lastInput + kPartialTimeout);
  if (now < hangupUntil) until = std::min(until, hangupUntil);
  if (until <= now) return 0;
  return int(std::chrono::duration_cast<milliseconds>(until - now).count()) + 1;
}

void Instrument::Impl::Loop() {
  while (!stop.load()) {
    auto now = SteadyClock::now();
    int timeout;
    bool pending;
    {
      std::lock_guard lock(mu);
      timeout = Timeout(now);
      pending = Backlog() > 0;
      // As-fast-as-possible streaming and time series refill as soon as the line takes bytes.
      if (!pending && !boot && ((streaming && rate <= 0) || survey.SeriesPending())) timeout = 0;
    }
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {master, short(POLLIN | (pending ? POLLOUT : 0)), 0}};
    bool hungUp = now < hangupUntil;
    int ready = poll(fds, hungUp ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (read(wake[0], buf, sizeof buf) > 0) {
      }
    }
    if (!hungUp) {
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput();
      if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN))
        hangupUntil = SteadyClock::now() + kHangupBackoff;
    }
    FrameInput();
    std::lock_guard lock(mu);
    Tick(SteadyClock::now());
    Flush();
  }
}

// ---------------------------------------------------------------------------
// Instrument

Instrument::Instrument() : Instrument(Options{}) {}
Instrument::Instrument(Options options) : impl_(std::make_unique<Impl>(options)) {}
Instrument::~Instrument() { Stop(); }

bool Instrument::Start() {
  Impl& m = *impl_;
  if (m.thread.joinable()) return true;
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char name[128];
  termios tio{};
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
      tcgetattr(fd, &tio) != 0) {
    close(fd);
    return false;
  }
  cfmakeraw(&tio); // applies to the slave side: no echo, no line editing
  tcsetattr(fd, TCSANOW, &tio);
  if (pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  m.master = fd;
  m.path = name;
  m.stop = false;
  m.in.clear();
  {
    std::lock_guard lock(m.mu);
    m.out.clear();
    m.outPos = 0;
    m.delayed.clear();
    m.nextPrompt = SteadyClock::now();
  }
  try {
    m.thread = std::thread([&m] { m.Loop(); });
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void Instrument::Stop() {
  Impl& m = *impl_;
  m.stop = true;
  m.Wake();
  if (m.thread.joinable()) m.thread.join();
  for (int* fd : {&m.master, &m.wake[0], &m.wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  m.path.clear();
}

const std::string& Instrument::PortPath() const { return impl_->path; }

State Instrument::GetState() {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

void Instrument::SetState(const State& state) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->state = state;
  }
  impl_->Wake();
}

void Instrument::ModifyState(const std::function<void(State&)>& f) {
  {
    std::lock_guard lock(impl_->mu);
    f(impl_->state);
  }
  impl_->Wake();
}

void Instrument::SetReplyDelayMs(uint32_t ms) {
  std::lock_guard lock(impl_->mu);
  impl_->delayMs = ms;
}

void Instrument::DropReplies(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->drop = count;
}

void Instrument::ForceStatus(uint8_t type, uint8_t status) {
  std::lock_guard lock(impl_->mu);
  impl_->forced[type] = status;
}

void Instrument::ClearForcedStatus() {
  std::lock_guard lock(impl_->mu);
  impl_->forced.clear();
}

void Instrument::SetReplyFilter(
    std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)> filter) {
  std::lock_guard lock(impl_->mu);
  impl_->filter = std::move(filter);
}

void Instrument::SetNoise(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->noise = on;
}

std::vector<std::vector<uint8_t>> Instrument::Commands() {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Instrument::ClearCommands() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

bool Instrument::WaitForCommands(size_t n, uint32_t timeoutMs) {
  std::unique_lock lock(impl_->mu);
  return impl_->logCv.wait_for(lock, milliseconds(timeoutMs), [&] { return impl_->log.size() >= n; });
}

void Instrument::SendRaw(const void* data, size_t size) {
  {
    std::lock_guard lock(impl_->mu);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    impl_->out.insert(impl_->out.end(), p, p + size);
  }
  impl_->Wake();
}

void Instrument::SetBootMode(bool on) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->boot = on;
    impl_->nextPrompt = SteadyClock::now();
  }
  impl_->Wake();
}

void Instrument::SetStreamRate(double hz) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->rate = hz;
    impl_->nextRecord = SteadyClock::now();
  }
  impl_->Wake();
}

Instrument::Counters Instrument::GetCounters() {
  std::lock_guard lock(impl_->mu);
  return impl_->counters;
}

} // namespace tavsim
