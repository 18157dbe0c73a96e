// Configuration files of the TAV object: reading and writing them, and the
// jobs that save the instrument's configuration into one (SaveCfgToFile) or
// load one into the instrument (LoadCfgFromFile).
#include "instrument/tav.h"

#include "config/config.h"
#include "instrument/tavcom.h"
#include "transport/report.h"

namespace tav {

namespace {

constexpr const char* kSource = "tav";

// Runs the steps in order up to the first that fails; its result, or 0 when
// all succeeded. Results are never added up: a time-out (-1) and a refusal
// (100 + status) of two steps must not cancel into a success.
template <class... Step> int InOrder(Step&&... step) {
  int result = 0;
  static_cast<void>((((result = step()) == 0) && ...));
  return result;
}

// A rule-B result (CfgRecall, CfgSave) of a command the instrument answered
// with a refusal: it was not carried out.
constexpr int kRefused = 100;
// CfgRecall of a set the instrument does not keep (status 2).
constexpr int kSetMissing = kRefused + 2;

} // namespace

int TAV::CfgFileRead(const char* path, AncillaryPar* anc, CfgRecord* cfg, CalRecord* cal) {
  return CONFIG::ReadFile(path, anc, cfg, cal);
}

int TAV::CfgFileWrite(const CfgRecord* cfg, const CalRecord* cal, const char* path) {
  // A file without the instrument's identity is no copy of this instrument.
  AncillaryPar anc{};
  if (const int r = GetAncillaryPar(&anc); r != 0) {
    TAV_ERROR(kSource, "TAV::CfgFileWrite", "Identity not read (%d): no file written", r);
    return r;
  }
  return CONFIG::WriteFile(path, &anc, cfg, cal);
}

int TAV::AncFileRead(const char* path, AncillaryPar* anc) { return CONFIG::AncFileRead(path, anc); }

int TAV::AncFileWrite(const AncillaryPar* anc, const char* path) { return CONFIG::AncFileWrite(anc, path); }

int TAV::RestoreParked() {
  // Once more after a failure: a refused recall is not carried out.
  int r = CfgRecall(SYS_CFG_TMP);
  if (r != 0) r = CfgRecall(SYS_CFG_TMP);
  return r;
}

int TAV::SaveCfgToFile(const char* path) {
  if (com_ == nullptr) return kNotConnected;
  constexpr const char* kWhere = "TAV::SaveCfgToFile";
  CfgRecord cfg{};
  const int read = InOrder([&] { return GetBasicPar(&cfg.basic); }, [&] { return GetOperPar(&cfg.oper); },
                           [&] { return GetHWPar(&cfg.hw); }, [&] { return GetFreqs(TAV_FREQ_RX, &cfg.rx); },
                           [&] { return GetFreqs(TAV_FREQ_TX, &cfg.tx); },
                           [&] { return GetCorr(TAV_CORR_QUOT, &cfg.quot); },
                           [&] { return GetCorr(TAV_CORR_OFFS, &cfg.offs); });
  if (read != 0) return read;

  // The calibration set is read by recalling it into the active
  // configuration, which waits in SYS_CFG_TMP meanwhile. Without the park
  // the recall would lose the active configuration.
  if (const int parked = CfgSave(SYS_CFG_TMP); parked != 0) {
    TAV_ERROR(kSource, kWhere, "Active cfg not parked in set %d (%d): calibration cfg not read, no file written",
              SYS_CFG_TMP, parked);
    return parked;
  }
  CalRecord cal{};
  const int recalled = CfgRecall(SYS_CFG_CAL);
  int calResult = recalled;
  if (recalled == 0)
    calResult = InOrder([&] { return GetFreqs(TAV_FREQ_RX, &cal.freqs); },
                        [&] { return GetCorr(TAV_CORR_QUOT, &cal.quot); },
                        [&] { return GetCorr(TAV_CORR_OFFS, &cal.offs); });
  // A recall without an answer may have been carried out all the same.
  const int restored = recalled < kRefused ? RestoreParked() : 0;
  if (restored != 0)
    TAV_ERROR(kSource, kWhere, "Active cfg not recalled from set %d (%d): the calibration set %s active now",
              SYS_CFG_TMP, restored, recalled == 0 ? "is" : "may be");
  if (calResult != 0) {
    Say(TAV_DIAG_WARNING, Stream::Out, "Calibration cfg not available!\n");
    // Only an instrument without a calibration set gives a complete file
    // with an empty calibration part.
    if (recalled != kSetMissing) {
      TAV_ERROR(kSource, kWhere, "Calibration cfg not read (%d): no file written", calResult);
      return calResult;
    }
    cal = CalRecord{};
  }
  // Without the way back the file is still complete; the instrument is not
  // as it was.
  const int written = CfgFileWrite(&cfg, &cal, path);
  return written != 0 ? written : restored;
}

int TAV::LoadCfgFromFile(const char* path) {
  if (com_ == nullptr) return kNotConnected;
  constexpr const char* kWhere = "TAV::LoadCfgFromFile";
  // Fields that no key carries keep the instrument's values, so a record
  // that cannot be read is not sent either.
  CfgRecord cfg{};
  const int read = InOrder([&] { return GetBasicPar(&cfg.basic); }, [&] { return GetOperPar(&cfg.oper); },
                           [&] { return GetHWPar(&cfg.hw); });
  if (read != 0) return read;
  AncillaryPar anc{};
  CalRecord cal{};
  if (const int r = CfgFileRead(path, &anc, &cfg, &cal); r != 0) return r;

  // The active configuration waits in SYS_CFG_TMP: a load that fails part
  // way recalls it.
  if (const int parked = CfgSave(SYS_CFG_TMP); parked != 0) {
    TAV_ERROR(kSource, kWhere, "Active cfg not parked in set %d (%d): nothing loaded", SYS_CFG_TMP, parked);
    return parked;
  }
  // A set is saved only after every send of its part was accepted.
  bool calSaved = false;
  int result = InOrder([&] { return SetBasicPar(&cfg.basic); }, [&] { return SetOperPar(&cfg.oper); },
                       [&] { return SetHWPar(&cfg.hw); });
  if (result == 0 && cal.freqs.count > 0) {
    result = InOrder([&] { return SetFreqs(0, &cal.freqs); }, [&] { return SetCorr(TAV_CORR_QUOT, &cal.quot); },
                     [&] { return SetCorr(TAV_CORR_OFFS, &cal.offs); }, [&] { return CoreUnlock(); },
                     [&] { return CfgSave(SYS_CFG_CAL); });
    calSaved = result == 0;
  }
  if (result == 0)
    result = InOrder([&] { return SetFreqs(TAV_FREQ_RX, &cfg.rx); }, [&] { return SetFreqs(TAV_FREQ_TX, &cfg.tx); },
                     [&] { return SetCorr(TAV_CORR_QUOT, &cfg.quot); },
                     [&] { return SetCorr(TAV_CORR_OFFS, &cfg.offs); }, [&] { return CfgSave(SYS_CFG_BOOT); });
  if (result == 0) return 0;

  TAV_ERROR(kSource, kWhere, "Cfg not loaded (%d): boot set not saved, calibration set %s", result,
            calSaved ? "saved from the file" : "left as it was");
  if (const int restored = RestoreParked(); restored != 0)
    TAV_ERROR(kSource, kWhere, "Active cfg not recalled from set %d (%d): it may hold part of the file", SYS_CFG_TMP,
              restored);
  return result;
}

} // namespace tav
