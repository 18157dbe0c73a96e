#include "updater/calibration_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "updater/console_io.h"

namespace tav::updater {
namespace {

constexpr uint32_t kPollMs = 10;   // key and reading poll while the dialogue runs
// The progress text starts in this column, behind the "CAL: " of the
// library's acquisition lines and within their "ACQUIRING ... DATA ...."
// text (columns 16 to 45): the next such line covers it whole, so the
// progress stays one line, rewritten in place, below the library's lines.
constexpr int kProgressColumn = 28;
constexpr double kApartScatters = 3; // ON and OFF apart: more than this many scatters
constexpr int kFewestReadings = 3;   // fewer readings seen: no judgement
// Results from 100 on are the instrument's own refusals: the command was not
// carried out. Below, a time-out may hide a command that was.
constexpr int kInstrumentFailure = TAV_REFUSED;

int ReadKey() { return platform::ConsoleReadChar(); }

// One instrument operation between its log lines; returns its result.
template <class F> int Logged(const char* label, F&& operation) {
  LogStart(label);
  return LogResult(label, operation());
}

// Step through the operation log lines; returns the step's result.
int Run(ITAV& tav, int step) {
  return Logged("Calibrate", [&] { return tav.Calibrate(step, nullptr, nullptr); });
}

bool Running(ITAV& tav, int& on, int& off) { return tav.Calibrate(TAV_CAL_PROGRESS, &on, &off) == 0; }

void Error(const char* text) { std::printf("\rERROR: %s\r\n", text); }

bool SameFreqs(const FreqTable& a, const FreqTable& b) {
  if (a.count != b.count || a.freqbase != b.freqbase || a.count > TAV_MAX_FREQS) return false;
  return std::equal(a.freqs, a.freqs + a.count, b.freqs);
}

bool SameTable(const CorrTable& a, const CorrTable& b) {
  if (a.count != b.count || a.id != b.id || a.count > TAV_MAX_FREQS) return false;
  for (int i = 0; i < a.count; ++i)
    if (a.pair[i].ip != b.pair[i].ip || a.pair[i].qd != b.pair[i].qd) return false;
  return true;
}

int Park(ITAV& tav) { return Logged("ParkActive(TMP)", [&] { return tav.CfgSave(SYS_CFG_TMP); }); }
int Unpark(ITAV& tav) { return Logged("CfgRecall(TMP)", [&] { return tav.CfgRecall(SYS_CFG_TMP); }); }

// After the active configuration was parked and a later step failed: the
// parked one is recalled. Prints what the active configuration is then.
void Unparked(ITAV& tav, const char* ifBack) {
  if (Unpark(tav) == 0) {
    std::printf("\r%s\r\n", ifBack);
    return;
  }
  Error("the configuration active before could not be recalled: the active configuration may be the "
        "calibration set now. The one active before is kept in set 4 (tmp): recall it before measuring.");
}

// What the dialogue needs before the start: the active offsets (to put them
// back) and the proof that the calibration set can take the result.
struct Before {
  CorrTable offsets{};
  FreqTable rx{};
};

bool ReadBefore(ITAV& tav, Before& before) {
  FreqTable& rx = before.rx;
  if (Logged("GetCorr(Ofs)", [&] { return tav.GetCorr(TAV_CORR_OFFS, &before.offsets); }) != 0 ||
      Logged("GetFreqs(Rx)", [&] { return tav.GetFreqs(TAV_FREQ_RX, &rx); }) != 0) {
    Error("the active configuration cannot be read: calibration not started, nothing was changed.");
    return false;
  }
  if (Park(tav) != 0) {
    Error("the calibration set cannot be read (the active configuration cannot be parked in set 4): "
          "calibration not started, nothing was changed.");
    return false;
  }
  FreqTable calRx{};
  CorrTable calQuot{}, calOffs{};
  const bool read = Logged("CfgRecall(Cal)", [&] { return tav.CfgRecall(SYS_CFG_CAL); }) == 0 &&
                    Logged("GetFreqs(Rx)", [&] { return tav.GetFreqs(TAV_FREQ_RX, &calRx); }) == 0 &&
                    Logged("GetCorr(Quo)", [&] { return tav.GetCorr(TAV_CORR_QUOT, &calQuot); }) == 0 &&
                    Logged("GetCorr(Ofs)", [&] { return tav.GetCorr(TAV_CORR_OFFS, &calOffs); }) == 0;
  if (!read) {
    Error("the calibration set cannot be read: calibration not started, the calibration set was not changed.");
    Unparked(tav, "The active configuration is as it was.");
    return false;
  }
  if (Unpark(tav) != 0) {
    Error("the configuration active before could not be recalled: the active configuration is the calibration "
          "set now. The one active before is kept in set 4 (tmp): recall it before measuring. Calibration not "
          "started.");
    return false;
  }
  if (!SameFreqs(rx, calRx)) {
    Error("the calibration set has other receive frequencies than the active configuration: a result could not "
          "be saved into it. Calibration not started, nothing was changed.");
    return false;
  }
  return true;
}

// The dialogue ended without saving. When the active offsets are no longer
// those from before (the start cleared them), says so and offers to put
// them back.
void EndedUnsaved(ITAV& tav, const Before& before) {
  CorrTable now{};
  if (Logged("GetCorr(Ofs)", [&] { return tav.GetCorr(TAV_CORR_OFFS, &now); }) == 0 &&
      SameTable(now, before.offsets))
    return;
  PrintColoured(ConsoleColour::Yellow,
                "\rThe instrument now measures without offset correction (the calibration start cleared it), "
                "until a free-air calibration or the recall of a configuration set.\r\n"
                "\rPut the previous offsets back? [y/n]\r\n");
  if (!ReadYesKey()) return;
  if (Logged("SetCorr(Ofs)", [&] { return tav.SetCorr(TAV_CORR_OFFS, &before.offsets); }) == 0)
    std::printf("\rThe previous offsets are back in the active configuration.\r\n");
  else
    Error("the previous offsets could not be put back: the instrument still measures without offset correction.");
}

// Saves the calibration set as it was plus the new table, which the accept
// wrote into the active configuration. After a ferrite calibration the
// previous offsets go back into the active configuration first.
void SaveIntoCalibrationSet(ITAV& tav, bool freeAir, const Before& before) {
  const int which = freeAir ? TAV_CORR_OFFS : TAV_CORR_QUOT;
  const char* table = freeAir ? "offsets" : "quotient factors";
  CorrTable produced{};
  if (Logged(freeAir ? "GetCorr(Ofs)" : "GetCorr(Quo)", [&] { return tav.GetCorr(which, &produced); }) != 0) {
    std::printf("\rERROR: the new %s cannot be read back: the calibration set was not changed; they are in the "
                "active configuration only.\r\n",
                table);
    if (!freeAir) EndedUnsaved(tav, before);
    return;
  }
  if (!freeAir && Logged("SetCorr(Ofs)", [&] { return tav.SetCorr(TAV_CORR_OFFS, &before.offsets); }) != 0) {
    Error("the previous offsets could not be put back: the calibration set was not changed; the active "
          "configuration holds the new quotient factors and measures without offset correction, until a "
          "free-air calibration or the recall of a configuration set.");
    return;
  }
  const char* activeNow = freeAir ? "The active configuration holds the new offsets."
                                  : "The active configuration holds the new quotient factors and its previous offsets.";
  if (Park(tav) != 0) {
    std::printf("\rERROR: the active configuration cannot be parked: the calibration set was not changed. %s\r\n",
                activeNow);
    return;
  }
  if (Logged("CfgRecall(Cal)", [&] { return tav.CfgRecall(SYS_CFG_CAL); }) != 0 ||
      Logged(freeAir ? "SetCorr(Ofs)" : "SetCorr(Quo)", [&] { return tav.SetCorr(which, &produced); }) != 0) {
    std::printf("\rERROR: the new %s could not be put into the calibration set: it was not changed.\r\n", table);
    Unparked(tav, activeNow);
    return;
  }
  Logged("CoreUnlock", [&] { return tav.CoreUnlock(); });
  const int saved = Logged("CfgSave(Cal)", [&] { return tav.CfgSave(SYS_CFG_CAL); });
  if (saved != 0) {
    if (saved >= kInstrumentFailure)
      Error("the instrument refused to save the calibration set: it was not changed.");
    else
      std::printf("\rERROR: the save of the calibration set got no answer: it may or may not hold the new %s; "
                  "check it (I key, or a download) before relying on it.\r\n",
                  table);
    Unparked(tav, activeNow);
    return;
  }
  if (Unpark(tav) != 0) {
    std::printf("\rThe calibration set now holds the new %s.\r\n", table);
    Error("the configuration active before could not be recalled: the active configuration is the calibration "
          "set now. The one active before is kept in set 4 (tmp): recall it before measuring.");
    return;
  }
  std::printf("\rThe calibration set now holds the new %s; the rest of it is as it was. %s\r\n", table, activeNow);
}

void OfferSave(ITAV& tav, bool freeAir, const Before& before) {
  PrintColoured(ConsoleColour::Yellow, "\rSave the new %s into the calibration set? [y/n]\r\n",
                freeAir ? "offsets" : "quotient factors");
  if (ReadYesKey()) {
    SaveIntoCalibrationSet(tav, freeAir, before);
    return;
  }
  if (freeAir) {
    std::printf("\rThe new offsets are in the active configuration only: the calibration set keeps its own.\r\n");
  } else {
    std::printf("\rThe new quotient factors are in the active configuration only: the calibration set keeps its "
                "own.\r\n");
    EndedUnsaved(tav, before);
  }
}

// The readings of one acquisition as the updater sees them (the latest
// record at each poll): per frequency, the sums for the mean and the
// scatter of the in-phase and quadrature values.
class Readings {
public:
  void Clear() { *this = Readings(); }
  void Add(const float* ip, const float* qd, unsigned count) {
    count_ = std::min<unsigned>(count, TAV_MAX_FREQS);
    ++n_;
    for (unsigned i = 0; i < count_; ++i) {
      sum_[i][0] += ip[i];
      sum_[i][1] += qd[i];
      squares_[i] += double(ip[i]) * ip[i] + double(qd[i]) * qd[i];
    }
  }
  int Seen() const { return n_; }
  unsigned Count() const { return count_; }
  double MeanIp(unsigned i) const { return sum_[i][0] / n_; }
  double MeanQd(unsigned i) const { return sum_[i][1] / n_; }
  // Variance of the readings around their mean (both parts together).
  double Variance(unsigned i) const {
    const double v = squares_[i] / n_ - MeanIp(i) * MeanIp(i) - MeanQd(i) * MeanQd(i);
    return std::max(v, 0.0);
  }

private:
  int n_ = 0;
  unsigned count_ = 0;
  double sum_[TAV_MAX_FREQS][2] = {};
  double squares_[TAV_MAX_FREQS] = {};
};

// The frequencies (in Hz, as text) at which the ON and OFF means lie within
// the scatter of the readings: there the target made no difference. Empty
// when they are apart at every frequency, or too few readings were seen.
std::string NotApart(const Readings& on, const Readings& off, const FreqTable& rx) {
  std::string where;
  if (on.Seen() < kFewestReadings || off.Seen() < kFewestReadings) return where;
  for (unsigned i = 0; i < std::min(on.Count(), off.Count()); ++i) {
    const double d = std::hypot(on.MeanIp(i) - off.MeanIp(i), on.MeanQd(i) - off.MeanQd(i));
    const double scatter = std::sqrt(on.Variance(i) + off.Variance(i));
    const double size = std::max(std::hypot(on.MeanIp(i), on.MeanQd(i)), std::hypot(off.MeanIp(i), off.MeanQd(i)));
    if (d > kApartScatters * scatter && d > 1e-6 * size) continue;
    const unsigned hz = i < rx.count && i < TAV_MAX_FREQS ? unsigned(rx.freqs[i]) * rx.freqbase : 0;
    where += (where.empty() ? "" : ", ") + (hz > 0 ? std::to_string(hz) + " Hz" : "frequency " + std::to_string(i + 1));
  }
  return where;
}

// The dialogue's one progress line; any other line of the dialogue first
// clears it (Line()).
class Progress {
public:
  explicit Progress(bool freeAir) : freeAir_(freeAir) {}
  void Show(int on, int off, int air) {
    if (on == on_ && off == off_ && air == air_) return;
    on_ = on;
    off_ = off;
    air_ = air;
    if (freeAir_)
      std::printf("\r%*sfree air %3d/%d", kProgressColumn, "", air, TAV_CAL_FREE_AIR_RECORDS);
    else
      std::printf("\r%*sON %2d/%d OFF %2d/%d", kProgressColumn, "", on, TAV_CAL_FERRITE_RECORDS, off,
                  TAV_CAL_FERRITE_RECORDS);
    open_ = true;
  }
  // Clears the progress line for a line of the dialogue.
  void Line() {
    if (open_) std::printf("\r%*s\r", kProgressColumn + 20, "");
    open_ = false;
  }

private:
  bool freeAir_;
  bool open_ = false;
  int on_ = -1, off_ = -1, air_ = -1;
};

// Keys until the calibration ends; true when it ended with an accept that
// wrote the table.
bool Dialogue(ITAV& tav, bool freeAir, const Before& before) {
  const char* keys = freeAir ? "\r Keys: S or s - acquire free air, A - accept, c - cancel\r\n"
                             : "\r Keys: S - target ON, s - target OFF, A - accept, c - cancel\r\n";
  std::fputs(keys, stdout);
  Progress progress(freeAir);
  Readings readings[3]; // by acquisition kind: free air in 1, ON in 1, OFF in 2
  int acquiring = 0;    // the kind whose readings are being taken
  int air = 0;          // free-air records received (the library counts ON and OFF only)
  for (;;) {
    // The reading first, then the counts: a reading taken while its
    // acquisition was still short of its target is one of its own (the
    // operator may move the target as soon as the target is reached).
    float sum = 0, ip[TAV_MAX_FREQS] = {}, qd[TAV_MAX_FREQS] = {};
    uint32_t time = 0;
    uint16_t count = 0, a = 0, b = 0, received = 0;
    const bool reading = tav.GetSigIPQValues(&sum, ip, qd, &time, &count, &a, &b, &received) == 0;
    int on = 0, off = 0;
    if (!Running(tav, on, off)) {
      progress.Line();
      std::printf("\rThe calibration ended: no result was written.\r\n");
      return false;
    }
    if (!freeAir && ((acquiring == TAV_CAL_ON && on >= TAV_CAL_FERRITE_RECORDS) ||
                     (acquiring == TAV_CAL_OFF && off >= TAV_CAL_FERRITE_RECORDS)))
      acquiring = 0;
    if (reading && acquiring != 0) {
      readings[acquiring].Add(ip, qd, count);
      if (freeAir) air = std::min(air + std::max<int>(received, 1), TAV_CAL_FREE_AIR_RECORDS);
    }
    if (freeAir && air >= TAV_CAL_FREE_AIR_RECORDS) acquiring = 0;
    progress.Show(on, off, air);
    if (!platform::ConsoleKeyWaiting()) {
      platform::SleepMs(kPollMs);
      continue;
    }
    const int key = ReadKey();
    switch (key) {
    case 'S':
    case 's': {
      const int step = key == 'S' ? TAV_CAL_ON : TAV_CAL_OFF;
      acquiring = freeAir ? TAV_CAL_ON : step;
      readings[acquiring].Clear();
      air = 0;
      tav.Calibrate(step, nullptr, nullptr);
      break;
    }
    case 'A': {
      progress.Line();
      if (!freeAir) {
        if (const std::string where = NotApart(readings[TAV_CAL_ON], readings[TAV_CAL_OFF], before.rx);
            !where.empty()) {
          PrintColoured(ConsoleColour::BrightRed,
                        "\rWARNING: ON and OFF cannot be told apart at %s: their difference lies within the scatter "
                        "of the readings (no target near the coils?). Quotient factors from them would be "
                        "wrong.\r\n",
                        where.c_str());
          PrintColoured(ConsoleColour::Yellow, "\rAccept anyway? [y/n]\r\n");
          if (!ReadYesKey()) {
            std::printf("\rNot accepted: repeat ON (S) or OFF (s) with the target placed right, or cancel (c).\r\n");
            std::fputs(keys, stdout);
            break;
          }
        }
      }
      const int r = Run(tav, TAV_CAL_ACCEPT);
      if (r == 0) return true;
      if (r == TAV_CAL_REFUSED && Running(tav, on, off)) std::fputs(keys, stdout);
      break;
    }
    case 'c':
    case -1: // the end of the input
      progress.Line();
      Run(tav, TAV_CAL_END);
      std::printf("\rCalibration cancelled: nothing was written into the calibration set.\r\n");
      return false;
    default:
      break;
    }
  }
}

} // namespace

int CalibrationKey(RunState& run) {
  if (!run.instrument) {
    std::printf("ERROR: TAV not Connected!\r\n");
    ShowMenu(run);
    return 1;
  }
  ITAV& tav = *run.instrument;
  PrintColoured(ConsoleColour::Yellow,
                "\rCalibration: F - with the ferrite target, A - in free air, other keys - back\r\n");
  const int mode = ReadKey();
  Before before;
  if ((mode == 'F' || mode == 'f' || mode == 'A' || mode == 'a') && ReadBefore(tav, before)) {
    const bool freeAir = mode == 'A' || mode == 'a';
    Run(tav, freeAir ? TAV_CAL_FREE_AIR : TAV_CAL_FERRITE);
    int on = 0, off = 0;
    if (Running(tav, on, off) && Dialogue(tav, freeAir, before))
      OfferSave(tav, freeAir, before);
    else
      EndedUnsaved(tav, before);
  } else if (mode != 'F' && mode != 'f' && mode != 'A' && mode != 'a') {
    std::printf("\rCalibration not started.\r\n");
  }
  ShowMenu(run);
  return 1;
}

} // namespace tav::updater
