/*
 * Runs one calibration procedure between the data node's queue and the survey logger. Start claims
 * the process-wide flag, and Begin reads the instrument configuration, zeroes its offset table,
 * points the logger at the output queue and starts a worker that runs Relay. Each Relay call moves
 * one buffer from input to output; a matching record is first fed to Take. Take adds the record to
 * the acquisition chosen by the client's last ON/OFF step, under lock_. Once that acquisition
 * completes, Complete computes offsets or factors into result_, which Accept checks with Sound and
 * writes. End and Abandon stop the thread and give the logger back its input.
 */
#include "instrument/calibration.h"

#include "instrument/datalogger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "transport/ffq.h"
#include "transport/report.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <new>

namespace tav {

namespace {

using Complex = std::complex<double>;
using platform::ConsoleColour;

constexpr int kBusy = 1;        // another calibration of the process runs
constexpr int kNoQueue = 12;    // a queue of the relay is missing
constexpr uint8_t kSensor = 1;  // as the data node: sensor 1's records only
// Pair i sits at kPairsAt + 8 * i, as two 32-bit floats: ip, then qd.
constexpr size_t kPairsAt = kPayloadOffset + 24; // NEMD pair 0 in the packet
constexpr uint32_t kDrainMs = 1000; // for the logger to write what was passed on

// One calibration per process.
std::atomic<bool> claimed{false};

// What the calibration thread prints for the free-air (0), ON (1) and OFF (2)
// acquisitions.
struct Phase {
  const char* acquiring;
  const char* done;
};
constexpr Phase kPhases[] = {
    {"\rCAL: \r\t\t ACQUIRING FREE-AIR DATA .... \t\t\r\n", "\rCAL: CALIB FA DONE!\r\n"},
    {"\rCAL: \r\t\t ACQUIRING FERRITE-ON DATA .... \t\t\r\n", "\rCAL: CALIB FERRITE-ON DONE!\r\n"},
    {"\rCAL: \r\t\t ACQUIRING FERRITE-OFF DATA .... \t\t\r\n", "\rCAL: CALIB FERRITE-OFF DONE!\r\n"},
};
constexpr char kPromptFreeAir[] = "\rCAL: \r\n  A-ACCEPT?     sS-Repeat?     c-Cancel?  \t\t\r\n";
constexpr char kPromptAccept[] = "\rCAL: \r\n A-ACCEPT?  S-RepeatON?  s-RepeatOFF? c-Cancel?  \t\t\r\n";
constexpr char kPromptOff[] = "\rCAL: \r\n Press 's' when target oFF              \t\t\t\r\n";
constexpr char kPromptOn[] = "\rCAL: \r\n Press 'S' when target ON              \t\t\t\r\n";

constexpr size_t kLineSize = 512; // room for eight "%.5f" of any float

// A line in a colour, then the normal colour again (on the console; a
// client's diagnostics handler gets the text alone). Red lines are
// refusals.
void PrintLine(ConsoleColour colour, const char* line) {
  // The colour also sets the diagnostic level: BrightRed lines are warnings, the others info.
  const int level = colour == ConsoleColour::BrightRed ? TAV_DIAG_WARNING : TAV_DIAG_INFO;
  // Diverted diagnostics get the text alone, so the console attribute is not touched.
  if (DiagnosticsDiverted()) {
    Say(level, Stream::Out, line);
    return;
  }
  platform::ConsoleSetAttribute(colour);
  Say(level, Stream::Out, line);
  platform::ConsoleSetAttribute(ConsoleColour::Normal);
}

Complex ToComplex(IQPair p) { return {p.ip, p.qd}; }
IQPair ToPair(Complex c) { return {float(c.real()), float(c.imag())}; }
IQPair Minus(IQPair a, IQPair b) { return {a.ip - b.ip, a.qd - b.qd}; }

void Rechecksum(uint8_t* packet) {
  // The checksum field is cleared first, so the new sum does not include the stale one.
  packet[6] = packet[7] = 0;
  PutU16(packet + 6, PacketChecksum(packet, packet[1]));
}

} // namespace

Calibration::Calibration(const CalibrationLinks& links, bool freeAir) : links_(links), freeAir_(freeAir) {}

Calibration::~Calibration() {
  Abandon();
  // The flag is released only after Abandon has joined the thread, so a new calibration cannot
  // overlap this one.
  claimed = false;
}

std::unique_ptr<Calibration> Calibration::Start(int step, const CalibrationLinks& links, int& result) {
  result = kBusy;
  // exchange tests and claims in one atomic step. A non-start step returns kBusy without claiming
  // the flag.
  if (!IsStart(step) || claimed.exchange(true)) return nullptr;
  std::unique_ptr<Calibration> calibration(new (std::nothrow) Calibration(links, step == TAV_CAL_FREE_AIR));
  if (calibration == nullptr) {
    claimed = false;
    return nullptr;
  }
  result = calibration->Begin();
  // When Begin failed, the object is destroyed here and its destructor releases the flag. result
  // keeps Begin's code.
  if (!calibration->relaying_) return nullptr;
  return calibration;
}

int Calibration::Begin() {
  if (links_.input == nullptr || links_.output == nullptr || links_.pool == nullptr) {
    ended_ = true;
    return kNoQueue;
  }
  ITAV& tav = links_.instrument;
  // Acquisition is held with RunEM(0) while the configuration is read and the offsets are zeroed.
  // It resumes with RunEM(1) only once the relay runs.
  tav.RunEM(0);
  const int reads[] = {tav.GetBasicPar(&basic_),        tav.GetOperPar(&oper_),
                       tav.GetHWPar(&hw_),              tav.GetFreqs(TAV_FREQ_RX, &rx_),
                       tav.GetFreqs(TAV_FREQ_TX, &tx_), tav.GetCorr(TAV_CORR_QUOT, &quot_),
                       tav.GetCorr(TAV_CORR_OFFS, &offs_)};
  // The acquisitions run without offset correction.
  std::fill_n(offs_.pair, std::min<unsigned>(offs_.count, TAV_MAX_FREQS), IQPair{});
  const int zeroed = tav.SetCorr(TAV_CORR_OFFS, &offs_);
  // Failed reads are only reported; the calibration goes on with whatever was read.
  if (zeroed != 0 || std::any_of(std::begin(reads), std::end(reads), [](int r) { return r != 0; }))
    TAV_ERROR("tav", "TAV::Calibrate", "Getting Config");

  // The logger is stopped before its input changes, and restarted after.
  links_.logger.Stop();
  links_.logger.SetInput(links_.output);
  links_.logger.Start();
  const int started = worker_.Start([this] { Relay(); }, platform::Priority::Normal);
  // If the thread cannot start, the logger goes back to the input queue and no relay is recorded.
  if (started != 0) {
    RestoreLogger();
    ended_ = true;
    return started;
  }
  relaying_ = true;
  return tav.RunEM(1);
}

// ---------------------------------------------------------------------------
// Calibration thread.

void Calibration::Relay() {
  // Pop blocks until a buffer arrives or StopRelay's Wake makes it return null.
  uint8_t* packet = links_.input->Pop(kFfqWaitForever);
  if (packet == nullptr) return;
  // Only type-NEMD packets whose byte 2 has sensor 1 in its low nibble and that parse are
  // averaged. Every popped buffer is passed on either way.
  if (packet[3] == NEMD::kType && (packet[2] & 0x0F) == kSensor && record_.Parse(packet) == kParseOk) Take(packet);
  links_.output->Push(packet);
}

void Calibration::Take(uint8_t* packet) {
  std::lock_guard<platform::Lock> g(lock_);
  const uint8_t kind = kind_;
  // kind_ is 0 between acquisitions, so records are relayed unchanged.
  if (kind == 0) return;
  // In free air, both step 1 and step 2 accumulate into air_.
  Accumulator& acc = freeAir_ ? air_ : kind == TAV_CAL_ON ? on_ : off_;
  const char* line = kPhases[freeAir_ ? 0 : kind].acquiring;
  // The first record of an acquisition is printed in colour; later ones go out as progress lines.
  if (acc.count == 0)
    PrintLine(ConsoleColour::BrightYellow, line);
  else
    Say(TAV_DIAG_PROGRESS, Stream::Out, line);

  ++acc.count;
  // The running mean replaces the record's pairs: after three records whose ip values sum to 3.0,
  // the packet carries 1.0.
  const float m = float(acc.count);
  uint8_t* at = packet + kPairsAt;
  for (unsigned i = 0; i < record_.count; ++i, at += 8) {
    IQPair& sum = acc.sum[i];
    sum.ip += record_.pair[i].ip;
    sum.qd += record_.pair[i].qd;
    PutF32(at, sum.ip / m);
    PutF32(at + 4, sum.qd / m);
  }
  Rechecksum(packet);
  // Completion happens on the record that reaches Target(). Complete resets kind_, so later
  // records are no longer added.
  if (Done(acc)) Complete(acc, kind);
}

void Calibration::Complete(Accumulator& acc, uint8_t kind) {
  PrintLine(ConsoleColour::BrightYellow, kPhases[freeAir_ ? 0 : kind].done);
  kind_ = 0;
  acc.pairs = record_.count;
  const float m = float(acc.count);
  // Sums become means in place. count is kept, so Done stays true for this accumulator.
  for (IQPair& p : acc.sum) p = {p.ip / m, p.qd / m};

  if (freeAir_) {
    ComputeOffsets();
    Say(TAV_DIAG_INFO, Stream::Out, kPromptFreeAir);
    return;
  }
  // Factors need both ON and OFF complete. Restarting one of them clears its count until it
  // completes again.
  if (Done(on_) && Done(off_)) ComputeFactors();
  if (kind == TAV_CAL_ON)
    Say(TAV_DIAG_INFO, Stream::Out, Done(off_) ? kPromptAccept : kPromptOff);
  else
    Say(TAV_DIAG_INFO, Stream::Out, Done(on_) ? kPromptAccept : kPromptOn);
}

void Calibration::ComputeOffsets() {
  result_.ready = true;
  result_.count = air_.pairs;
  for (unsigned i = 0; i < air_.pairs; ++i) {
    // Complex division by the quotient pair: a mean of (2, 0) over a quotient of (1, 1) gives (1,
    // -1).
    const IQPair offset = ToPair(ToComplex(air_.sum[i]) / ToComplex(quot_.pair[i]));
    result_.pair[i] = offset;
    char line[kLineSize];
    std::snprintf(line, sizeof line, "\rCAL: OFFCOR[%.5f, %.5f]  \t\t\t\t\t\t\t\t\t\r\n", double(offset.ip),
                  double(offset.qd));
    PrintLine(ConsoleColour::BrightYellow, line);
  }
}

void Calibration::ComputeFactors() {
  // Scale from the lowest receive frequency (the first of equal ones).
  unsigned a = 0;
  const unsigned frequencies = std::min<unsigned>(rx_.count, TAV_MAX_FREQS);
  for (unsigned i = 1; i < frequencies; ++i)
    if (rx_.freqs[i] < rx_.freqs[a]) a = i;
  // K = |ON_a - OFF_a| / |Q_a|, so factor a has magnitude 1: with |Q_a| = 2 and |d_a| = 4, K = 2
  // and |2 / 4 x 2| = 1.
  const double k = std::abs(ToComplex(Minus(on_.sum[a], off_.sum[a]))) / std::abs(ToComplex(quot_.pair[a]));

  result_.ready = true;
  result_.count = on_.pairs;
  for (unsigned i = 0; i < on_.pairs; ++i) {
    const IQPair on = on_.sum[i], off = off_.sum[i], d = Minus(on, off);
    const IQPair factor = ToPair(ToComplex(quot_.pair[i]) / ToComplex(d) * k);
    result_.pair[i] = factor;
    char line[kLineSize];
    std::snprintf(line, sizeof line,
                  "\rCAL: QFact[%.5f, %.5f] ON[%.3f, %.3f]  OFF[%.3f, %.3f]  ON-OFF[%.3f, %.3f]  \t\t\t\r\n",
                  double(factor.ip), double(factor.qd), double(on.ip), double(on.qd), double(off.ip), double(off.qd),
                  double(d.ip), double(d.qd));
    PrintLine(ConsoleColour::BrightYellow, line);
  }
}

// ---------------------------------------------------------------------------
// Steps.

int Calibration::Step(int step, int* first, int* second) {
  // Once ended, every step returns kBusy.
  if (ended_) return kBusy;
  switch (step) {
  case TAV_CAL_PROGRESS: {
    std::lock_guard<platform::Lock> g(lock_);
    // In free air on_ and off_ are never filled, so both counts stay 0.
    if (first != nullptr) *first = on_.count;
    if (second != nullptr) *second = off_.count;
    return 0;
  }
  case TAV_CAL_ON:
  case TAV_CAL_OFF: {
    std::lock_guard<platform::Lock> g(lock_);
    kind_ = uint8_t(step);
    (freeAir_ ? air_ : step == TAV_CAL_ON ? on_ : off_) = Accumulator{};
    return 0;
  }
  case TAV_CAL_ACCEPT:
    return Accept();
  case TAV_CAL_END:
    return End();
  default:
    return 0;
  }
}

bool Calibration::Sound(const Result& result) const {
  char line[kLineSize];
  // Only ComputeOffsets and ComputeFactors set ready.
  if (!result.ready || result.count == 0) {
    std::snprintf(line, sizeof line, "\rCAL: NOT ACCEPTED! No complete %s result yet; nothing written.\r\n",
                  freeAir_ ? "free-air" : "ferrite ON/OFF");
    PrintLine(ConsoleColour::BrightRed, line);
    return false;
  }
  for (unsigned i = 0; i < result.count; ++i) {
    const IQPair p = result.pair[i];
    if (!std::isfinite(p.ip) || !std::isfinite(p.qd)) {
      std::snprintf(line, sizeof line,
                    "\rCAL: NOT ACCEPTED! %s[%u] is not a finite number (%s); nothing written.\r\n",
                    freeAir_ ? "OFFCOR" : "QFact", i,
                    freeAir_ ? "a zero quotient pair" : "equal ON and OFF readings, or a zero quotient pair");
      PrintLine(ConsoleColour::BrightRed, line);
      return false;
    }
    // A zero gain would wipe out that frequency's readings.
    if (!freeAir_ && p.ip == 0 && p.qd == 0) {
      std::snprintf(line, sizeof line,
                    "\rCAL: NOT ACCEPTED! QFact[%u] is zero (no ON/OFF difference at the scaling frequency, or a "
                    "zero quotient pair); nothing written.\r\n",
                    i);
      PrintLine(ConsoleColour::BrightRed, line);
      return false;
    }
  }
  return true;
}

int Calibration::Accept() {
  Result result;
  {
    std::lock_guard<platform::Lock> g(lock_);
    // The result is copied under the lock, so the thread cannot change it while it is checked and
    // written.
    result = result_;
  }
  if (!Sound(result)) return TAV_CAL_REFUSED;

  ITAV& tav = links_.instrument;
  tav.RunEM(0);
  platform::SleepMs(1);
  // The table keeps the configuration read at the start and only takes new pairs and an id. In
  // free air that copy has its offsets zeroed.
  CorrTable table = freeAir_ ? offs_ : quot_;
  table.count = result.count;
  table.id = TAV_CAL_TABLE_ID;
  std::copy_n(result.pair, result.count, table.pair);
  const int written = tav.SetCorr(freeAir_ ? TAV_CORR_OFFS : TAV_CORR_QUOT, &table);
  // Accept ends the calibration whatever SetCorr returned, and reports SetCorr's result rather
  // than End's.
  End();
  return written;
}

int Calibration::End() {
  // The order is fixed: stop acquisition, join the thread, then restore the logger.
  const int stopped = links_.instrument.RunEM(0);
  platform::SleepMs(1);
  StopRelay();
  platform::SleepMs(1);
  RestoreLogger();
  relaying_ = false;
  ended_ = true;
  return stopped;
}

void Calibration::Abandon() {
  // This check makes Abandon a no-op after End, so the destructor does not restore the logger
  // twice.
  if (!relaying_) return;
  StopRelay();
  RestoreLogger();
  relaying_ = false;
  ended_ = true;
}

void Calibration::StopRelay() {
  // Wake unblocks a Pop waiting forever, so the current Relay call can return.
  worker_.Stop([this] { links_.input->Wake(); });
}

void Calibration::RestoreLogger() {
  DataLogger& logger = links_.logger;
  // The logger first writes what the calibration thread passed on; a buffer
  // it leaves behind goes back to the pool.
  for (uint32_t waited = 0; waited < kDrainMs && logger.Running() && links_.output->Count() > 0; ++waited)
    platform::SleepMs(1);
  logger.Stop();
  while (uint8_t* buffer = links_.output->Pop(0)) links_.pool->Push(buffer);
  logger.SetInput(links_.input);
  logger.Start();
}

} // namespace tav
