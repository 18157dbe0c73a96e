#include "updater/cfg_transfer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "updater/cmdopt.h"
#include "updater/console_io.h"
#include "updater/status_display.h"

namespace tav::updater {
namespace {

constexpr uint8_t kEchoProbe = 111;
constexpr int kNoAnswer = -1; // a step not sent: the instrument stopped answering
constexpr int kBadArgument = 2;
constexpr int kFileRefused = 22;
constexpr int kLowerLimitHz = 1000;
constexpr int kUpperLimitHz = 96000;
constexpr int16_t kTacModelType = 21;
const char kIdentityDate[] = "2026-01-01";

// The set files: suffix, and how a download treats each set, in download order.
enum class Shown { Error, Warning };
struct SetFile {
  uint8_t set;
  const char* suffix;
  const char* recall;  // labels of the recall; null for the boot set (recalled first)
  Shown recallShown;   // a failed recall as an error or a warning line
  bool required;       // a failed recall is counted
  const char* write;   // labels of CfgFileWrite
  const char* missing; // the set recalled but not read
};
constexpr SetFile kSetFiles[] = {
    {SYS_CFG_BOOT, "def.txt", nullptr, Shown::Error, true, "DownloadAllCfgSets.CfgFileWrite(def)",
     "CFG not available GetCfgActive(SYS_CFG_BOOT)"},
    {SYS_CFG_CAL, "cal.txt", "DownloadAllCfgSets.CfgRecall(cal)", Shown::Error, true,
     "DownloadAllCfgSets.CfgFileWrite(cal)", "CFG not available GetCfgActive(SYS_CFG_CAL)"},
    {SYS_CFG_ALT, "alt.txt", "DownloadAllCfgSets.CfgRecall(alt)", Shown::Error, true,
     "DownloadAllCfgSets.CfgFileWrite(alt)", "CFG not available GetCfgActive(SYS_CFG_ALT)"},
    {SYS_CFG_FACT0, "fact.txt", "DownloadAllCfgSets.CfgRecall(fact)", Shown::Error, false,
     "DownloadAllCfgSets.CfgFileWrite(fact)", "CFG not available GetCfgActive(SYS_CFG_FACT0)"},
    {SYS_CFG_FACT1, "fact1.txt", "DownloadAllCfgSets.CfgRecall(fac1)", Shown::Warning, false,
     "DownloadAllCfgSets.CfgFileWrite(fac1)", "CFG not available GetCfgActive(SYS_CFG_FACT1)"},
    {SYS_CFG_FACT2, "fact2.txt", "DownloadAllCfgSets.CfgRecall(fac2)", Shown::Warning, false,
     "DownloadAllCfgSets.CfgFileWrite(fac2)", "CFG not available GetCfgActive(SYS_CFG_FACT2)"},
    {SYS_CFG_CALFAC, "calfac.txt", "DownloadAllCfgSets.CfgRecall(calfac)", Shown::Error, false,
     "DownloadAllCfgSets.CfgFileWrite(calfac)", "CFG not available GetCfgActive(SYS_CFG_CALFAC)"},
};

const char* Suffix(uint8_t set) {
  for (const SetFile& f : kSetFiles)
    if (f.set == set) return f.suffix;
  return "";
}

// What each model kind brings: the identity an upload gives the files, the
// factory folder's file prefix and default identity, the TAC defaults.
struct Model {
  int kind;
  const char* serialNo;   // replaces the files' serialNo ("%ld": the number); null: kept
  const char* devname;    // replaces the files' devname
  const char* filePrefix; // "<folder>/<prefix>" ("%s" folder, "%ld" number); null: no factory files
  const char* hw;
  const char* project;
  const char* adc;
  const char* identityDevname; // "%ld": the number modulo 1000
  uint16_t autoEnable;
  float height;     // m
  float separation; // m
};
constexpr Model kModels[] = {
    {kKindNone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1.0f, 1.7f},
    {kKindK2, "K2-000-%03ld", "K%03ld", "%s/K%03ld-", "VOVIZ3", "TAV2_GEN", "AK5385B", "K%3ld", 0, 1.0f, 1.7f},
    {kKindP2, "P2-000-%03ld", "P%03ld", "%s/P%03ld-", "VOVIZ3", "TAV2_PLOV", "AK5385B", "K%04ld", 1, 0.5f, 1.7f},
    {kKindKH, "KH-000-%03ld", "K%03ld", "%s/K%03ld-", "VERIR", "TAV2-HIPO", "AK5385B", "K%03ld", 0, 1.0f, 2.05f},
    {kKindPQ, "PQ-000-%03ld", "K%03ld", "%s/K%03ld-", "VERIR", "TAV2Q", "AK", "K%03ld", 1, 0.5f, 0.7f},
};

const Model* FindModel(int kind) {
  for (const Model& m : kModels)
    if (m.kind == kind) return &m;
  return nullptr;
}

std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// At most N - 1 characters of text, zero-filled.
template <size_t N> void SetField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string CollapseSlashes(const std::string& path) { return ReplaceAll(path, "//", "/"); }

// A folder as the messages show it.
std::string FolderText(const std::string& dir) { return dir.empty() ? "./" : CollapseSlashes(dir + "/"); }

std::string RunPrefix(int run) { return Format("%06d-", run); }

// Anything at path, a dangling link included.
bool Taken(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A sum of step results that never comes to 0 when a step failed: codes of
// both signs occur (-1 no answer, 100 + x refusals).
class Results {
public:
  Results& operator+=(int r) {
    if (first_ == 0) first_ = r;
    sum_ += r;
    return *this;
  }
  int Value() const { return sum_ != 0 ? sum_ : first_; }

private:
  int sum_ = 0;
  int first_ = 0;
};

// One flow's instrument. After a failed command an echo tells a refusal from
// an instrument that stopped answering; from then on nothing more is sent
// and every command "fails" at once with kNoAnswer.
class Transfer {
public:
  explicit Transfer(ITAV& instrument) : tav(instrument) {}

  int Call(const std::function<int(ITAV&)>& command) {
    if (silent_) return kNoAnswer;
    const int r = command(tav);
    if (r != 0) silent_ = tav.Echo(kEchoProbe) != 0;
    return r;
  }

  // A command between its progress line and its result line.
  int Step(const char* start, const char* result, const std::function<int(ITAV&)>& command,
           Shown shown = Shown::Error) {
    if (silent_) return kNoAnswer;
    LogStart(start);
    const int r = Call(command);
    return shown == Shown::Error ? LogResult(result, r) : LogWarning(result, r);
  }

  bool Silent() const { return silent_; }

  ITAV& tav;

private:
  bool silent_ = false;
};

// Writes a new file with write(path): "Outputs to:" line, then the write
// between its labels. A taken name is refused. False when no complete file
// was written (the error line says which).
bool WriteNewFile(const std::string& path, const char* label, const std::function<int(const char* path)>& write) {
  std::printf("Outputs to:%s      \n", path.c_str());
  if (Taken(path)) {
    std::printf("ERROR: %s exists already: not overwritten\r\n", path.c_str());
    return false;
  }
  LogStart(label);
  if (LogResult(label, write(path.c_str())) == 0) return true;
  std::printf("ERROR: %s not written completely\r\n", path.c_str());
  return false;
}

// --- Reading ------------------------------------------------------------------

struct ActiveRead {
  const char* start;
  const char* result;
  int (*read)(ITAV& tav, CfgRecord& cfg);
};
constexpr ActiveRead kActiveReads[] = {
    {"GetCfgActive.GetBasicPar", "GetCfgActive.GetBasicPar ",
     [](ITAV& tav, CfgRecord& c) { return tav.GetBasicPar(&c.basic); }},
    {"GetCfgActive.GetOperPar", "GetCfgActive.GetOperPar  ",
     [](ITAV& tav, CfgRecord& c) { return tav.GetOperPar(&c.oper); }},
    {"GetCfgActive.GetHWPar", "GetCfgActive.GetHWPar  ", [](ITAV& tav, CfgRecord& c) { return tav.GetHWPar(&c.hw); }},
    {"GetCfgActive.GetFreqsRx", "GetCfgActive.GetFreqsRx  ",
     [](ITAV& tav, CfgRecord& c) { return tav.GetFreqs(TAV_FREQ_RX, &c.rx); }},
    {"GetCfgActive.GetFreqsTx", "GetCfgActive.GetFreqsTx  ",
     [](ITAV& tav, CfgRecord& c) { return tav.GetFreqs(TAV_FREQ_TX, &c.tx); }},
    {"GetCfgActive.GetCorrQuoc", "GetCfgActive.GetCorrQuoc  ",
     [](ITAV& tav, CfgRecord& c) { return tav.GetCorr(TAV_CORR_QUOT, &c.quot); }},
    {"GetCfgActive.GetCorrOffs", "GetCfgActive.GetCorrOffs  ",
     [](ITAV& tav, CfgRecord& c) { return tav.GetCorr(TAV_CORR_OFFS, &c.offs); }},
};

int ReadActive(Transfer& t, CfgRecord& cfg) {
  Results results;
  for (const ActiveRead& step : kActiveReads)
    results += t.Step(step.start, step.result, [&](ITAV& tav) { return step.read(tav, cfg); });
  return results.Value();
}

std::function<int(ITAV&)> Recall(uint8_t set) {
  return [set](ITAV& tav) { return tav.CfgRecall(set); };
}

int ReadCal(Transfer& t, CalRecord& cal) {
  // Without the parking set the active configuration would be lost.
  if (const int r = t.Step("GetCfgCal.CfgSave(TMP)  ", "GetCfgCal.CfgSave(TMP)",
                           [](ITAV& tav) { return tav.CfgSave(SYS_CFG_TMP); });
      r != 0)
    return r;
  if (const int r = t.Step("GetCfgCal.CfgRecall(Cal)", "GetCfgCal.CfgRecall(Cal)", Recall(SYS_CFG_CAL)); r != 0)
    return r;
  Results results;
  results += t.Step("GetCfgCal.GetFreqs(Rx)  ", "GetCfgCal.GetFreqs(Rx)",
                    [&](ITAV& tav) { return tav.GetFreqs(TAV_FREQ_RX, &cal.freqs); });
  results += t.Step("GetCfgCal.GetCorr(Quo)  ", "GetCfgCal.GetCorr(Quo)",
                    [&](ITAV& tav) { return tav.GetCorr(TAV_CORR_QUOT, &cal.quot); });
  results += t.Step("GetCfgCal.GetCorr(Ofs)  ", "GetCfgCal.GetCorr(Ofs)",
                    [&](ITAV& tav) { return tav.GetCorr(TAV_CORR_OFFS, &cal.offs); });
  results += t.Step("GetCfgCal.CfgRecall(TMP)", "GetCfgCal.CfgRecall(TMP)", Recall(SYS_CFG_TMP));
  return results.Value();
}

// --- Writing the instrument -----------------------------------------------------

int Store(Transfer& t, const AncillaryPar& identity) {
  if (const int r = t.Step("SetAncillaryPar", "SetAncillaryPar",
                           [&](ITAV& tav) { return tav.SetAncillaryPar(&identity); });
      r != 0)
    return r;
  t.Step("CoreUnlock     ", "CoreUnlock     ", [](ITAV& tav) { return tav.CoreUnlock(); });
  return t.Step("CoreInfoSave   ", "CoreInfoSave   ", [](ITAV& tav) { return tav.CoreInfoSave(); });
}

int SetTac(Transfer& t, int kind) {
  const Model* model = FindModel(kind);
  if (model == nullptr) return kBadArgument;
  const TACPar tac{kTacModelType, model->autoEnable, kLowerLimitHz, kUpperLimitHz, model->height, model->separation, 0};
  return t.Step("SetTAC", "SetTAC", [&](ITAV& tav) { return tav.SetTAC(&tac, 1); });
}

// How far one set file got.
enum class Stage {
  Done,  // the set holds the file
  File,  // not read: nothing sent
  Sent,  // not accepted: the set is as it was
  Saved, // delete or save failed: the set may be gone or incomplete
};
struct Loaded {
  int result;
  Stage stage;
};

Loaded LoadSetFile(Transfer& t, const std::string& path, uint8_t set, long number, int kind) {
  AncillaryPar anc{};
  CfgRecord cfg{}; // fields no key carries (the spares) are sent as 0
  CalRecord cal{};
  if (const int r = t.tav.CfgFileRead(path.c_str(), &anc, &cfg, &cal); r != 0) {
    PrintColoured(ConsoleColour::Grey, " File: %s not available!", path.c_str());
    std::printf("\n");
    return {r, Stage::File};
  }
  if (const Model* model = FindModel(kind); number > 0 && model != nullptr && model->serialNo != nullptr) {
    SetField(anc.serialNo, Format(model->serialNo, number));
    SetField(anc.devname, Format(model->devname, number));
  }
  std::printf("\rUpdating TAV from file:%s\n", path.c_str());
  t.Call([&](ITAV& tav) { return tav.SetAncillaryPar(&anc); });
  t.Call([&](ITAV& tav) { return tav.SetBasicPar(&cfg.basic); });
  t.Call([&](ITAV& tav) { return tav.SetOperPar(&cfg.oper); });
  t.Call([&](ITAV& tav) { return tav.SetHWPar(&cfg.hw); });
  t.Call([&](ITAV& tav) { return tav.SetFreqs(TAV_FREQ_RX, &cfg.rx); });
  Results sent;
  sent += t.Call([&](ITAV& tav) { return tav.SetFreqs(TAV_FREQ_TX, &cfg.tx); });
  sent += t.Call([&](ITAV& tav) { return tav.SetCorr(TAV_CORR_QUOT, &cfg.quot); });
  sent += t.Call([&](ITAV& tav) { return tav.SetCorr(TAV_CORR_OFFS, &cfg.offs); });
  if (sent.Value() != 0) {
    std::printf("ERROR: %s not accepted: set %d left as it was\r\n", path.c_str(), set);
    return {sent.Value(), Stage::Sent};
  }
  // Only now is the set cleared for its new content. The factory calibration
  // set is overwritten, never deleted.
  if (set != SYS_CFG_CALFAC && t.Step("CoreUnlock", "CoreUnlock  ", [](ITAV& tav) { return tav.CoreUnlock(); }) == 0) {
    LogStart("CfgDelete");
    t.Call([set](ITAV& tav) { return tav.CfgDelete(set); });
    LogResult("CfgDelete   ", 0);
  }
  t.Call([](ITAV& tav) { return tav.CoreUnlock(); });
  const int saved = t.Call([set](ITAV& tav) { return tav.CfgSave(set); });
  if (saved != 0) {
    std::printf("ERROR: CfgSave(%d):e%d\r\n", set, saved);
    return {saved, Stage::Saved};
  }
  return {0, Stage::Done};
}

// The line that ends an upload the instrument stopped answering.
void UploadStopped(const std::string& path, uint8_t set, Stage stage, int loaded) {
  std::printf("ERROR: TAV does not answer: upload stopped at %s after %d files; set %d %s\r\n", path.c_str(), loaded,
              set, stage == Stage::Saved ? "may be deleted or incomplete" : "left as it was");
}

} // namespace

int GetCfgActive(ITAV& tav, CfgRecord& cfg) {
  Transfer t(tav);
  return ReadActive(t, cfg);
}

int GetCfgCal(ITAV& tav, CalRecord& cal) {
  Transfer t(tav);
  return ReadCal(t, cal);
}

int DownloadAllCfgSets(ITAV& tav, const std::string& baseDir, int run) {
  Transfer t(tav);
  const std::string base = CollapseSlashes(baseDir);
  int errors = 0;
  int written = 0;

  // Without the parking set the configuration active now cannot come back;
  // the sets are still saved (before a firmware update they are what counts)
  // and the boot set is active afterwards.
  const bool parked = t.Call([](ITAV& i) { return i.CfgSave(SYS_CFG_TMP); }) == 0;
  if (!parked && !t.Silent()) {
    std::printf("ERROR: the active configuration cannot be parked in set %d: the boot set stays active\r\n",
                SYS_CFG_TMP);
    ++errors;
  }

  CalRecord cal{};
  if (!t.Silent()) {
    LogStart("GetCfgCal");
    if (LogResult("Calibration cfg not available GetCfgCal()", ReadCal(t, cal)) != 0) {
      ++errors;
      cal.freqs.count = cal.quot.count = cal.offs.count = 0;
    }
  }
  // A boot set that cannot be recalled is not read: the active configuration
  // would be written under its name.
  const bool bootActive =
      t.Step("DownloadAllCfgSets.GetCfgCal", "DownloadAllCfgSets.GetCfgCal", Recall(SYS_CFG_BOOT)) == 0;
  if (!bootActive && !t.Silent()) ++errors;

  for (const SetFile& f : kSetFiles) {
    if (t.Silent()) break;
    if (f.recall != nullptr) {
      if (t.Step(f.recall, f.recall, Recall(f.set), f.recallShown) != 0) {
        errors += f.required ? 1 : 0;
        continue;
      }
    } else if (!bootActive) {
      continue;
    }
    CfgRecord cfg{};
    if (const int r = ReadActive(t, cfg); r != 0) {
      LogResult(f.missing, r);
      ++errors;
      continue;
    }
    const std::string path = CollapseSlashes(base + RunPrefix(run) + f.suffix);
    if (WriteNewFile(path, f.write, [&](const char* p) { return tav.CfgFileWrite(&cfg, &cal, p); }))
      ++written;
    else
      ++errors;
  }

  if (!t.Silent()) {
    if (t.Step("DownloadAllCfgSets.CfgRecall(tmp)", "DownloadAllCfgSets.CfgRecall(tmp)",
               Recall(parked ? SYS_CFG_TMP : SYS_CFG_BOOT)) != 0)
      ++errors;
  }
  if (t.Silent()) {
    std::printf("ERROR: TAV does not answer: download stopped after %d files\r\n", written);
    ++errors;
  } else {
    ShowTACPar(tav);
  }
  std::printf("DONE DownloadAllCfgSets errors:%d\n", errors);
  return errors;
}

bool RunNumberFree(const std::string& baseDir, int run) {
  const std::string stem = CollapseSlashes(baseDir + RunPrefix(run));
  if (Taken(stem + "ancinfo.txt")) return false;
  for (const SetFile& f : kSetFiles)
    if (Taken(stem + f.suffix)) return false;
  return true;
}

int UploadCfgFile(ITAV& tav, const std::string& path, uint8_t set, long number, int kind) {
  Transfer t(tav);
  return LoadSetFile(t, path, set, number, kind).result;
}

int UploadCfgFiles(ITAV& tav, const std::string& prefix, const std::string& baseDir, long number, int kind,
                   const AncillaryPar* identity) {
  Transfer t(tav);
  const std::string base = CollapseSlashes(baseDir);
  const std::string stem = CollapseSlashes(baseDir + prefix);
  int loaded = 0;
  bool bootLoaded = false;
  std::vector<uint8_t> unused; // optional factory sets without a usable file

  // One file into one set; true when loaded. An instrument that stopped
  // answering ends the upload with a line saying what was left undone.
  auto load = [&](const std::string& path, uint8_t set) {
    const Loaded r = LoadSetFile(t, path, set, number, kind);
    loaded += r.result == 0 ? 1 : 0;
    if (t.Silent()) UploadStopped(path, set, r.stage, loaded);
    return r.result == 0;
  };

  // The factory calibration set from the first file that loads.
  const std::string calfac[] = {stem + Suffix(SYS_CFG_CALFAC), base + Suffix(SYS_CFG_CALFAC),
                                base + "Firmware/" + Suffix(SYS_CFG_CALFAC), stem + Suffix(SYS_CFG_CAL)};
  for (const std::string& path : calfac)
    if (load(path, SYS_CFG_CALFAC) || t.Silent()) break;
  if (t.Silent()) return 1;
  // The boot set last: it is the active configuration afterwards.
  static constexpr struct {
    uint8_t set;
    bool optional; // deleted when its file does not load
  } kOrder[] = {{SYS_CFG_CAL, false},   {SYS_CFG_ALT, false},   {SYS_CFG_FACT1, true},
                {SYS_CFG_FACT2, true},  {SYS_CFG_FACT0, false}, {SYS_CFG_BOOT, false}};
  for (const auto& o : kOrder) {
    const bool ok = load(stem + Suffix(o.set), o.set);
    if (t.Silent()) return 1;
    if (!ok && o.optional) unused.push_back(o.set);
    bootLoaded |= ok && o.set == SYS_CFG_BOOT;
  }

  // A folder that was missing, mistyped or nearly empty changes nothing more.
  if (loaded < 2) {
    std::printf("\nOnly %d files loaded from %s*: factory sets, boot set, identity and TAC settings left as they "
                "were\r\n",
                loaded, stem.c_str());
    return 1;
  }
  for (uint8_t set : unused) t.Call([set](ITAV& i) { return i.CfgDelete(set); });
  if (bootLoaded) {
    if (const int r = t.Call([](ITAV& i) { return i.CfgSave(SYS_CFG_BOOT); }); r != 0)
      std::printf("ERROR: CfgSave(%d):e%d\r\n", SYS_CFG_BOOT, r);
  } else {
    std::printf("No %s loaded: boot set left as it was\r\n", Suffix(SYS_CFG_BOOT));
  }
  if (identity != nullptr) Store(t, *identity);
  SetTac(t, kind);
  if (t.Silent()) {
    std::printf("ERROR: TAV does not answer: identity and TAC settings may not be stored\r\n");
    return 1;
  }
  return 0;
}

int StoreIdentity(ITAV& tav, const AncillaryPar& identity) {
  Transfer t(tav);
  return Store(t, identity);
}

int SetTacDefaults(ITAV& tav, int kind) {
  Transfer t(tav);
  return SetTac(t, kind);
}

int SaveIdentityFile(ITAV& tav, const std::string& baseDir, const std::string& fileName) {
  Transfer t(tav);
  AncillaryPar anc{};
  if (const int r = t.Step("GetAncillaryPar", "GetAncillaryPar", [&](ITAV& i) { return i.GetAncillaryPar(&anc); });
      r != 0)
    return r;
  const std::string path = CollapseSlashes(baseDir + fileName);
  return WriteNewFile(path, "AncFileWrite", [&](const char* p) { return tav.AncFileWrite(&anc, p); }) ? 0
                                                                                                   : kFileRefused;
}

int LoadConfigs(ITAV& tav, const std::string& baseDir, const std::string& folder, long number, int kind) {
  const Model* model = FindModel(kind);
  std::string missing; // the folder of the message, when nothing can be loaded
  if (model == nullptr || model->filePrefix == nullptr || folder.empty())
    missing = FolderText(baseDir);
  else if (std::error_code ec; !std::filesystem::is_directory(CollapseSlashes(baseDir + folder), ec))
    missing = FolderText(baseDir + folder);
  if (!missing.empty()) {
    std::printf("\nError-nothing was loaded! No valid files were found in %s\n", missing.c_str());
    return 1;
  }

  AncillaryPar identity{};
  SetField(identity.hw, model->hw);
  SetField(identity.project, model->project);
  SetField(identity.serialNo, folder);
  SetField(identity.date, kIdentityDate);
  SetField(identity.devname, Format(model->identityDevname, number % 1000));
  SetField(identity.adc, model->adc);
  return UploadCfgFiles(tav, Format(model->filePrefix, folder.c_str(), number), baseDir, number, kind, &identity);
}

} // namespace tav::updater
