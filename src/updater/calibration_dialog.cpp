#include "updater/calibration_dialog.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "updater/console_io.h"

namespace tav::updater {
namespace {

constexpr int kProgressEvery = 10; // records
// Results from 100 on are the instrument's own refusals: the command was not
// carried out. Below, a time-out may hide a command that was.
constexpr int kInstrumentFailure = 100;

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
};

bool ReadBefore(ITAV& tav, Before& before) {
  FreqTable rx{};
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
  if (freeAir)
    std::printf("\rThe new offsets are in the active configuration only: the calibration set keeps its own.\r\n");
  else
    EndedUnsaved(tav, before);
}

// Keys until the calibration ends; true when it ended with an accept that
// wrote the table.
bool Dialogue(ITAV& tav, bool freeAir) {
  const char* keys = freeAir ? "\r Keys: S or s - acquire free air, A - accept, c - cancel\r\n"
                             : "\r Keys: S - target ON, s - target OFF, A - accept, c - cancel\r\n";
  std::fputs(keys, stdout);
  int shownOn = 0, shownOff = 0;
  for (;;) {
    int on = 0, off = 0;
    if (!Running(tav, on, off)) return false;
    if (on / kProgressEvery != shownOn / kProgressEvery || off / kProgressEvery != shownOff / kProgressEvery) {
      std::printf("\rCalibration progress: ON %2d/%d  OFF %2d/%d\r\n", on, TAV_CAL_FERRITE_RECORDS, off,
                  TAV_CAL_FERRITE_RECORDS);
      shownOn = on;
      shownOff = off;
    }
    if (!platform::ConsoleKeyWaiting()) {
      platform::SleepMs(50);
      continue;
    }
    switch (ReadKey()) {
    case 'S':
      tav.Calibrate(TAV_CAL_ON, nullptr, nullptr);
      break;
    case 's':
      tav.Calibrate(TAV_CAL_OFF, nullptr, nullptr);
      break;
    case 'A': {
      const int r = Run(tav, TAV_CAL_ACCEPT);
      if (r == 0) return true;
      if (r == TAV_CAL_REFUSED && Running(tav, on, off)) std::fputs(keys, stdout);
      break;
    }
    case 'c':
    case -1: // the end of the input
      Run(tav, TAV_CAL_END);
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
    if (Running(tav, on, off) && Dialogue(tav, freeAir))
      OfferSave(tav, freeAir, before);
    else
      EndedUnsaved(tav, before);
  }
  ShowMenu(run);
  return 1;
}

} // namespace tav::updater
