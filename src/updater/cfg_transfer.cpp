#include "updater/cfg_transfer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "updater/cmdopt.h"
#include "updater/console_io.h"
#include "updater/folder_code.h"
#include "updater/status_display.h"

namespace tav::updater {
namespace {

constexpr uint8_t kEchoProbe = 111;
constexpr int kNoAnswer = TAV_ERR_NO_REPLY; // a step not sent: the instrument stopped answering
constexpr int kBadArgument = TAV_ERR_BAD_ARGUMENT;
constexpr int kFileRefused = TAV_ERR_FILE;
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

// What a download left on disk.
struct SetsCopy {
  int written = 0;
  bool calibration = false; // the calibration data went into the files (or there is none)
  std::vector<uint8_t> missing; // sets that are (or may be) in the instrument and have no file
};

// A set whose recall failed is asked for once more before it counts as
// absent: a set that is there but was refused once must not pass for one the
// instrument never had.
bool Absent(Transfer& t, uint8_t set) { return t.Call(Recall(set)) != 0 && !t.Silent(); }

int Download(Transfer& t, const std::string& baseDir, int run, SetsCopy& copy) {
  ITAV& tav = t.tav;
  const std::string base = CollapseSlashes(baseDir);
  int errors = 0;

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
      // Empty calibration parts are a true copy of an instrument without a
      // calibration set.
      copy.calibration = Absent(t, SYS_CFG_CAL);
    } else {
      copy.calibration = true;
    }
  }
  // A boot set that cannot be recalled is not read: the active configuration
  // would be written under its name.
  const bool bootActive =
      t.Step("DownloadAllCfgSets.GetCfgCal", "DownloadAllCfgSets.GetCfgCal", Recall(SYS_CFG_BOOT)) == 0;
  if (!bootActive && !t.Silent()) ++errors;

  for (const SetFile& f : kSetFiles) {
    if (t.Silent()) {
      copy.missing.push_back(f.set);
      continue;
    }
    if (f.recall != nullptr) {
      if (t.Step(f.recall, f.recall, Recall(f.set), f.recallShown) != 0) {
        if (Absent(t, f.set)) {
          errors += f.required ? 1 : 0;
          continue;
        }
        if (t.Silent()) {
          copy.missing.push_back(f.set);
          continue;
        }
      }
    } else if (!bootActive) {
      copy.missing.push_back(f.set);
      continue;
    }
    CfgRecord cfg{};
    if (const int r = ReadActive(t, cfg); r != 0) {
      LogResult(f.missing, r);
      ++errors;
      copy.missing.push_back(f.set);
      continue;
    }
    const std::string path = CollapseSlashes(base + RunPrefix(run) + f.suffix);
    if (WriteNewFile(path, f.write, [&](const char* p) { return tav.CfgFileWrite(&cfg, &cal, p); })) {
      ++copy.written;
    } else {
      ++errors;
      copy.missing.push_back(f.set);
    }
  }

  if (!t.Silent()) {
    if (t.Step("DownloadAllCfgSets.CfgRecall(tmp)", "DownloadAllCfgSets.CfgRecall(tmp)",
               Recall(parked ? SYS_CFG_TMP : SYS_CFG_BOOT)) != 0)
      ++errors;
  }
  if (t.Silent()) {
    std::printf("ERROR: TAV does not answer: download stopped after %d files\r\n", copy.written);
    ++errors;
  } else {
    ShowTACPar(tav);
  }
  std::printf("DONE DownloadAllCfgSets errors:%d\n", errors);
  return errors;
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
  Done,    // the set holds the file
  Absent,  // no such file: nothing sent
  File,    // the file exists but cannot be read: nothing sent
  Sent,    // not accepted: the set is as it was
  Saved,   // delete or save failed: the set may be gone or incomplete
};
struct Loaded {
  int result;
  Stage stage;
  bool partial = false; // saved, but a record of the file was refused (named on the screen)
};

// Why a set file that exists was not read (r: CfgFileRead's result).
std::string FileTrouble(const std::string& path, int r) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return "a link to nothing";
  if (fs::is_directory(status)) return "a folder, not a file";
  if (!fs::is_regular_file(status)) return "not a regular file";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  if (fs::file_size(path, ec) == 0) return "the file is empty";
  return Format("the file is damaged: its content was refused (error %d; the ERROR line above names the part)", r);
}

bool NoIdentity(const AncillaryPar& anc) {
  static const AncillaryPar kNone{};
  return std::memcmp(&anc, &kNone, sizeof anc) == 0;
}

// The records of a set file that the set may be saved without: each refusal
// is named and counted, the set is still saved.
struct RecordSend {
  const char* name;
  int (*send)(ITAV& tav, const AncillaryPar& anc, const CfgRecord& cfg);
};
constexpr RecordSend kRecordSends[] = {
    {"identity", [](ITAV& tav, const AncillaryPar& a, const CfgRecord&) { return tav.SetAncillaryPar(&a); }},
    {"basic parameters", [](ITAV& tav, const AncillaryPar&, const CfgRecord& c) { return tav.SetBasicPar(&c.basic); }},
    {"operating parameters", [](ITAV& tav, const AncillaryPar&, const CfgRecord& c) { return tav.SetOperPar(&c.oper); }},
    {"hardware parameters", [](ITAV& tav, const AncillaryPar&, const CfgRecord& c) { return tav.SetHWPar(&c.hw); }},
};

// The tables a set is never saved without.
struct TableSend {
  const char* name;
  int (*send)(ITAV& tav, const CfgRecord& cfg);
};
constexpr TableSend kTableSends[] = {
    {"Rx frequencies", [](ITAV& tav, const CfgRecord& c) { return tav.SetFreqs(TAV_FREQ_RX, &c.rx); }},
    {"Tx frequencies", [](ITAV& tav, const CfgRecord& c) { return tav.SetFreqs(TAV_FREQ_TX, &c.tx); }},
    {"quotient corrections", [](ITAV& tav, const CfgRecord& c) { return tav.SetCorr(TAV_CORR_QUOT, &c.quot); }},
    {"offset corrections", [](ITAV& tav, const CfgRecord& c) { return tav.SetCorr(TAV_CORR_OFFS, &c.offs); }},
};

Loaded LoadSetFile(Transfer& t, const std::string& path, uint8_t set, long number, int kind) {
  AncillaryPar anc{};
  CfgRecord cfg{}; // fields no key carries (the spares) are sent as 0
  CalRecord cal{};
  if (const int r = t.tav.CfgFileRead(path.c_str(), &anc, &cfg, &cal); r != 0) {
    PrintColoured(ConsoleColour::Grey, " File: %s not available!", path.c_str());
    std::printf("\n");
    if (!Taken(path)) return {r, Stage::Absent};
    std::printf("  %s exists but cannot be used: %s\n", path.c_str(), FileTrouble(path, r).c_str());
    return {r, Stage::File};
  }
  if (const Model* model = FindModel(kind); number > 0 && model != nullptr && model->serialNo != nullptr) {
    SetField(anc.serialNo, Format(model->serialNo, number));
    SetField(anc.devname, Format(model->devname, number));
  }
  std::printf("\rUpdating TAV from file:%s\n", path.c_str());
  // A file without a SYSINFO part leaves the instrument's identity alone.
  std::string refused;
  for (const RecordSend& r : kRecordSends) {
    if (&r == &kRecordSends[0] && NoIdentity(anc)) continue;
    if (t.Call([&](ITAV& tav) { return r.send(tav, anc, cfg); }) != 0)
      refused += (refused.empty() ? "" : ", ") + std::string(r.name);
  }
  Results sent;
  std::string tables;
  for (const TableSend& r : kTableSends) {
    const int result = t.Call([&](ITAV& tav) { return r.send(tav, cfg); });
    sent += result;
    if (result != 0) tables += (tables.empty() ? "" : ", ") + std::string(r.name);
  }
  if (sent.Value() != 0) {
    std::printf("ERROR: %s not accepted: set %d left as it was\r\n", path.c_str(), set);
    std::printf("ERROR: refused: %s\r\n", tables.c_str());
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
  if (!refused.empty())
    std::printf("ERROR: %s: %s not accepted: set %d saved with the instrument's previous values of them\r\n",
                path.c_str(), refused.c_str(), set);
  return {0, Stage::Done, !refused.empty()};
}

// The line that ends an upload the instrument stopped answering.
void UploadStopped(const std::string& path, uint8_t set, Stage stage, int loaded) {
  std::printf("ERROR: TAV does not answer: upload stopped at %s after %d files; set %d %s\r\n", path.c_str(), loaded,
              set, stage == Stage::Saved ? "may be deleted or incomplete" : "left as it was");
}

// Sets in the order an upload loads them: the boot set last, so that it is
// the active configuration afterwards.
constexpr struct {
  uint8_t set;
  bool optional; // deleted by a factory upload when its file is absent
} kUploadOrder[] = {{SYS_CFG_CAL, false},  {SYS_CFG_ALT, false},   {SYS_CFG_FACT1, true},
                    {SYS_CFG_FACT2, true}, {SYS_CFG_FACT0, false}, {SYS_CFG_BOOT, false}};

std::string SetName(uint8_t set) { return Format("%d (%s)", set, Suffix(set)); }

std::string List(const std::vector<uint8_t>& sets) {
  std::string text;
  for (uint8_t set : sets) text += (text.empty() ? "" : ", ") + SetName(set);
  return text;
}

// The files the factory calibration set is loaded from, the first that
// loads: the folder's calfac file, the base folder's, the one in the base
// folder's "Firmware" folder (any letter case; each such folder), and last
// the folder's cal file.
std::vector<std::string> CalfacFiles(const std::string& stem, const std::string& base) {
  std::vector<std::string> files{stem + Suffix(SYS_CFG_CALFAC), base + Suffix(SYS_CFG_CALFAC)};
  std::vector<std::string> folders = FoldersAnyCase(base, "Firmware");
  if (folders.empty()) folders.push_back(base + "Firmware");
  for (const std::string& folder : folders) files.push_back(folder + "/" + Suffix(SYS_CFG_CALFAC));
  files.push_back(stem + Suffix(SYS_CFG_CAL));
  return files;
}

// What an upload of the folder at stem will do to each set, from the files
// that are there: shown before the operator confirms.
struct UploadPlan {
  int files = 0; // files found (the calfac set's counted once)
  std::vector<std::pair<uint8_t, std::string>> replaced; // set, file
  std::vector<uint8_t> deleted, kept;
};

UploadPlan PlanUpload(const std::string& stem, const std::string& base) {
  UploadPlan plan;
  for (const std::string& path : CalfacFiles(stem, base))
    if (Taken(path)) {
      plan.replaced.emplace_back(SYS_CFG_CALFAC, path);
      break;
    }
  if (plan.replaced.empty()) plan.kept.push_back(SYS_CFG_CALFAC);
  for (const auto& o : kUploadOrder) {
    const std::string path = stem + Suffix(o.set);
    if (Taken(path))
      plan.replaced.emplace_back(o.set, path);
    else
      (o.optional ? plan.deleted : plan.kept).push_back(o.set);
  }
  plan.files = int(plan.replaced.size());
  // Fewer than two files change nothing beyond their own sets.
  if (plan.files < 2) {
    plan.kept.insert(plan.kept.end(), plan.deleted.begin(), plan.deleted.end());
    plan.deleted.clear();
  }
  return plan;
}

// Shows the plan and where the copy is; true when the operator answers Y.
bool ConfirmUpload(const UploadPlan& plan, const std::string& stem, const std::string& copy, int copyRun) {
  std::printf("\rThe upload from %s* will change TAV as follows:\r\n", stem.c_str());
  for (const auto& [set, path] : plan.replaced)
    std::printf("  set %-12s replaced from %s\r\n", SetName(set).c_str(), path.c_str());
  for (uint8_t set : plan.deleted) std::printf("  set %-12s deleted (no file)\r\n", SetName(set).c_str());
  for (uint8_t set : plan.kept) std::printf("  set %-12s left as it is (no file)\r\n", SetName(set).c_str());
  if (plan.files >= 2) std::printf("  identity and TAC settings rewritten for the model\r\n");
  std::printf("The settings TAV has now are saved in %s* (L with %06d puts them back).\r\n", copy.c_str(), copyRun);
  std::printf("Press Y to change TAV, any other key to stop: ");
  const bool yes = ReadYesKey();
  std::printf("\n");
  if (!yes) std::printf("Stopped: TAV was not changed. The copy stays in %s*\r\n", copy.c_str());
  return yes;
}

// 0 to 32767, a number whose files do not exist in baseDir yet (an earlier
// run's are never reused); -1 when none was found.
int NewRunNumber(const std::string& baseDir) {
  static bool seeded = false;
  if (!seeded) {
    std::srand(unsigned(std::time(nullptr)));
    seeded = true;
  }
  for (int tries = 0; tries < 100; ++tries) {
    // 0 to 32767 whatever RAND_MAX is: six digits in "%06d".
    const int number = std::rand() % 32768;
    if (RunNumberFree(baseDir, number)) return number;
  }
  return -1;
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
  SetsCopy copy;
  return Download(t, baseDir, run, copy);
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
  std::vector<uint8_t> unused;  // optional factory sets without a file
  std::vector<uint8_t> refused; // sets whose file exists but did not load: left as they were
  bool partial = false;         // a set saved with a refused record

  // One file into one set; true when loaded. An instrument that stopped
  // answering ends the upload with a line saying what was left undone.
  auto load = [&](const std::string& path, uint8_t set) {
    const Loaded r = LoadSetFile(t, path, set, number, kind);
    loaded += r.result == 0 ? 1 : 0;
    partial |= r.partial;
    if (t.Silent()) UploadStopped(path, set, r.stage, loaded);
    return r;
  };

  // The factory calibration set from the first file that loads.
  std::vector<uint8_t> done;
  const std::vector<std::string> calfac = CalfacFiles(stem, base);
  for (const std::string& path : calfac) {
    if (&path == &calfac.back())
      std::printf("No calfac file: the factory calibration set %s is loaded from %s, which is loaded into the "
                  "calibration set %s as well\r\n",
                  SetName(SYS_CFG_CALFAC).c_str(), path.c_str(), SetName(SYS_CFG_CAL).c_str());
    const Loaded r = load(path, SYS_CFG_CALFAC);
    if (r.result == 0) done.push_back(SYS_CFG_CALFAC);
    if (r.result == 0 || t.Silent()) break;
    // A file that is there but was refused is not replaced by a fall-back.
    if (r.stage != Stage::Absent) {
      refused.push_back(SYS_CFG_CALFAC);
      break;
    }
  }
  if (t.Silent()) return 1;
  for (const auto& o : kUploadOrder) {
    const Loaded r = load(stem + Suffix(o.set), o.set);
    if (t.Silent()) return 1;
    if (r.result == 0) done.push_back(o.set);
    if (r.result != 0 && r.stage == Stage::Absent) {
      if (o.optional) unused.push_back(o.set);
    } else if (r.result != 0) {
      refused.push_back(o.set);
    }
    bootLoaded |= r.result == 0 && o.set == SYS_CFG_BOOT;
  }

  // A folder that was missing, mistyped or nearly empty changes nothing more.
  if (loaded < 2) {
    std::printf("\nOnly %d files loaded from %s*: factory sets, boot set, identity and TAC settings left as they "
                "were\r\n",
                loaded, stem.c_str());
    return 1;
  }
  for (uint8_t set : unused) t.Call([set](ITAV& i) { return i.CfgDelete(set); });
  int saveError = 0;
  if (bootLoaded) {
    if (saveError = t.Call([](ITAV& i) { return i.CfgSave(SYS_CFG_BOOT); }); saveError != 0)
      std::printf("ERROR: CfgSave(%d):e%d\r\n", SYS_CFG_BOOT, saveError);
  } else {
    std::printf("No %s loaded: boot set left as it was\r\n", Suffix(SYS_CFG_BOOT));
  }
  const int stored = identity != nullptr ? Store(t, *identity) : 0;
  const int tac = SetTac(t, kind);
  if (t.Silent()) {
    std::printf("ERROR: TAV does not answer: identity and TAC settings may not be stored\r\n");
    return 1;
  }
  if (!refused.empty())
    std::printf("ERROR: files not loaded, sets left as they were: %s\r\n", List(refused).c_str());
  if (stored != 0) std::printf("ERROR: identity not stored (error %d)\r\n", stored);
  if (tac != 0) std::printf("ERROR: TAC settings not written (error %d)\r\n", tac);
  std::printf("Sets loaded: %s; deleted: %s\r\n", List(done).c_str(), unused.empty() ? "none" : List(unused).c_str());
  return refused.empty() && !partial && saveError == 0 && stored == 0 && tac == 0 ? 0 : 1;
}

bool SavedRunNumber(const std::string& name, int& run) {
  const size_t digits = name.size() == 7 && name[6] == '-' ? 6 : name.size();
  if (digits != 6) return false;
  for (size_t i = 0; i < digits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  run = std::atoi(name.substr(0, 6).c_str());
  return true;
}

int RestoreSavedRun(ITAV& tav, const std::string& baseDir, int run) {
  Transfer t(tav);
  const std::string stem = CollapseSlashes(baseDir + RunPrefix(run));
  if (RunNumberFree(baseDir, run)) {
    std::printf("ERROR: no saved settings %s* found: nothing restored\r\n", stem.c_str());
    return 1;
  }
  std::printf("Restoring the settings saved as %s*\r\n", stem.c_str());
  // Only this run's files: a set without one stays as it is (the instrument
  // did not have it when the run was saved).
  std::vector<uint8_t> left;
  std::vector<uint8_t> order{SYS_CFG_CALFAC};
  for (const auto& o : kUploadOrder) order.push_back(o.set);
  bool partial = false;
  for (uint8_t set : order) {
    const std::string path = stem + Suffix(set);
    if (!Taken(path)) continue;
    if (t.Silent()) {
      left.push_back(set);
      continue;
    }
    const Loaded r = LoadSetFile(t, path, set, 0, kKindNone);
    partial |= r.partial;
    if (r.result != 0) left.push_back(set);
  }
  if (left.empty() && !partial) {
    std::printf("All saved sets restored from %s*\r\n", stem.c_str());
    return 0;
  }
  PrintColoured(ConsoleColour::BrightRed, "ERROR: settings not restored completely%s\r\n",
                t.Silent() ? ": TAV does not answer" : "");
  if (!left.empty()) std::printf("Sets not restored: %s\r\n", List(left).c_str());
  if (partial) std::printf("Sets restored without some of their records: see the lines above\r\n");
  std::printf("The saved settings are kept in %s*\r\n", stem.c_str());
  std::printf("To restore them: check the connection, then press L and enter %06d (or run with --setcfg %06d)\r\n",
              run, run);
  return 1;
}

bool CopyBeforeChange(ITAV& tav, const std::string& baseDir, const char* change, int& run) {
  run = NewRunNumber(baseDir);
  if (run < 0) {
    std::printf("ERROR: no free run number for a copy of the settings in %s\r\n", FolderText(baseDir).c_str());
    return false;
  }
  const std::string stem = CollapseSlashes(baseDir + RunPrefix(run));
  std::printf("Saving the instrument's settings to %s* before they are changed\r\n", stem.c_str());
  const int identity = SaveIdentityFile(tav, baseDir, RunPrefix(run) + "ancinfo.txt");
  Transfer t(tav);
  SetsCopy copy;
  const int errors = Download(t, baseDir, run, copy);
  if (identity == 0 && copy.missing.empty() && copy.calibration && !t.Silent()) {
    std::printf("Settings saved: %s* (identity and %d sets)\r\n", stem.c_str(), copy.written);
    return true;
  }
  PrintColoured(ConsoleColour::BrightRed,
                "WARNING: not all settings were saved (identity %d, set errors %d); %s the instrument's "
                "configuration sets.\n",
                identity, errors, change);
  if (!copy.missing.empty()) std::printf("Sets without a copy: %s\r\n", List(copy.missing).c_str());
  if (!copy.calibration) std::printf("The files hold no calibration data\r\n");
  if (t.Silent()) {
    std::printf("ERROR: TAV does not answer: nothing was changed. Check the connection and try again.\r\n");
    return false;
  }
  std::printf("Press Y to go on anyway, any other key to stop: ");
  const bool yes = ReadYesKey();
  std::printf("\n");
  if (!yes) std::printf("Stopped: nothing was changed. What was saved is in %s*\r\n", stem.c_str());
  return yes;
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
  std::string why;     // what the message does not say
  if (folder.empty()) {
    missing = FolderText(baseDir);
    why = "No folder was searched: no usable factory folder name was given (the base folder itself is never "
          "searched); a name begins with K, P, H or Q (eg. K2-000-7087).";
  } else if (model == nullptr || model->filePrefix == nullptr) {
    missing = FolderText(baseDir);
    why = "No folder was searched: there are factory files only for names beginning with K, P, H or Q "
          "(eg. K2-000-7087).";
  } else if (std::error_code ec; !std::filesystem::is_directory(CollapseSlashes(baseDir + folder), ec)) {
    missing = FolderText(baseDir + folder);
    why = "The folder " + missing + " does not exist.";
  }
  if (!missing.empty()) {
    std::printf("\nError-nothing was loaded! No valid files were found in %s\n", missing.c_str());
    std::printf("%s\r\n", why.c_str());
    return 1;
  }

  int saved = 0;
  if (!CopyBeforeChange(tav, baseDir, "the upload rewrites", saved)) return 1;
  const std::string copy = CollapseSlashes(baseDir + RunPrefix(saved));
  const std::string prefix = Format(model->filePrefix, folder.c_str(), number);
  const UploadPlan plan = PlanUpload(CollapseSlashes(baseDir + prefix), CollapseSlashes(baseDir));
  if (plan.files > 0 && !ConfirmUpload(plan, CollapseSlashes(baseDir + prefix), copy, saved)) return 1;

  AncillaryPar identity{};
  SetField(identity.hw, model->hw);
  SetField(identity.project, model->project);
  SetField(identity.serialNo, folder);
  SetField(identity.date, kIdentityDate);
  SetField(identity.devname, Format(model->identityDevname, number % 1000));
  SetField(identity.adc, model->adc);
  const int r = UploadCfgFiles(tav, prefix, baseDir, number, kind, &identity);
  if (r != 0)
    std::printf("The settings the instrument had are saved in %s*: press L and enter %06d to put them back\r\n",
                copy.c_str(), saved);
  else
    std::printf("Upload done: TAV holds the settings of %s; the ones it had are saved in %s*\r\n",
                FolderText(baseDir + folder).c_str(), copy.c_str());
  return r;
}

int RestoreConfigs(ITAV& tav, const std::string& baseDir, int run) {
  if (RunNumberFree(baseDir, run)) {
    std::printf("ERROR: no saved settings %s* found: nothing restored\r\n",
                CollapseSlashes(baseDir + RunPrefix(run)).c_str());
    return 1;
  }
  int saved = 0;
  if (!CopyBeforeChange(tav, baseDir, "the restore rewrites", saved)) return 1;
  return RestoreSavedRun(tav, baseDir, run);
}

} // namespace tav::updater
