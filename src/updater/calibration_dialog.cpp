#include "updater/calibration_dialog.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "updater/console_io.h"

namespace tav::updater {
namespace {

constexpr int kProgressEvery = 10; // records

int ReadKey() { return platform::ConsoleReadChar(); }

// Step through the operation log lines; returns the step's result.
int Run(ITAV& tav, int step) {
  LogStart("Calibrate");
  return LogResult("Calibrate", tav.Calibrate(step, nullptr, nullptr));
}

bool Running(ITAV& tav, int& on, int& off) { return tav.Calibrate(TAV_CAL_PROGRESS, &on, &off) == 0; }

void OfferSave(ITAV& tav) {
  PrintColoured(ConsoleColour::Yellow, "\rSave the active configuration into the calibration set? [y/n]\r\n");
  if (!ReadYesKey()) return;
  LogStart("CfgSave");
  LogResult("CfgSave", tav.CfgSave(SYS_CFG_CAL));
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
  if (mode == 'F' || mode == 'f' || mode == 'A' || mode == 'a') {
    const bool freeAir = mode == 'A' || mode == 'a';
    Run(tav, freeAir ? TAV_CAL_FREE_AIR : TAV_CAL_FERRITE);
    int on = 0, off = 0;
    if (Running(tav, on, off) && Dialogue(tav, freeAir)) OfferSave(tav);
  }
  ShowMenu(run);
  return 1;
}

} // namespace tav::updater
