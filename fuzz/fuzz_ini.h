// Fuzz entry for the INI reader and the configuration sections.
//
// Input: the bytes of a configuration file. Checked always: every section and
// key the parser stored is found again through the indexes; the saved text
// parses back to the same document; a list getter converts at most one
// element per character (plus one at the end); tables a section reader
// accepts fit the records; the writers take whatever the readers left (counts
// included) and working frequency tables written and read again are the same.
// As a whole file (in memory: CONFIG::ReadText and WriteText, which are
// ReadFile and WriteFile without the file system), the same bytes read into
// the same records as the sections did (a calibration part that does not
// hold together reads as empty), and a file written from cleanly read
// records reads back into records that write the same file again.
// The section checks print their messages: run the harness with
// -close_fd_mask=1 to keep them off the terminal.
#pragma once
#include "check.h"
#include "config/config.h"
#include "config/ini.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tav::fuzz {

constexpr size_t kMaxIniInput = 1 << 16;

inline void IniCheck(bool ok, const char* what) { Check(ok, "ini", what); }

inline bool SameFreqs(const FreqTable& a, const FreqTable& b) {
  return a.count == b.count && a.freqbase == b.freqbase && a.swmode == b.swmode &&
         std::equal(a.freqs, a.freqs + std::min<int>(a.count, TAV_MAX_FREQS), b.freqs);
}

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Records as a caller may hand them over: garbage.
struct FileRecords {
  FileRecords() {
    std::memset(&anc, 0xA5, sizeof anc);
    std::memset(&cfg, 0xA5, sizeof cfg);
    std::memset(&cal, 0xA5, sizeof cal);
  }
  int Read(std::string_view text) { return CONFIG::ReadText(text, &anc, &cfg, &cal); }
  int Write(std::string& text) const {
    const int r = CONFIG::WriteText(text, &anc, &cfg, &cal);
    IniCheck(r >= 0 && r <= 2, "file writer gives an unknown result"); // two writers' results, 0 or 1 each
    return r;
  }

  AncillaryPar anc;
  CfgRecord cfg;
  CalRecord cal;
};

// bytes as a file: read against what the section readers made of them
// (sections: their summed results; cal null when the calibration part did
// not hold together); then, when every part read cleanly and the writer
// takes all of it, write, read, write: the same file twice.
inline void FileRoundTrip(std::string_view bytes, int sections, const AncillaryPar& anc, const CfgRecord& cfg,
                          const CalRecord* cal) {
  FileRecords file;
  IniCheck(file.Read(bytes) == sections, "file reads with another result");
  IniCheck(SameBytes(file.anc, anc) && SameBytes(file.cfg, cfg), "file reads into other records");
  if (cal != nullptr) {
    IniCheck(SameBytes(file.cal, *cal), "file reads another calibration");
  } else {
    IniCheck(file.cal.freqs.count == 0 && file.cal.quot.count == 0 && file.cal.offs.count == 0,
             "broken calibration part not read as empty");
  }
  if (sections != 0 || cal == nullptr) return;
  std::string first;
  std::string second;
  if (file.Write(first) != 0) return; // a part refused (correction counts differ) is left out
  FileRecords back;
  back.Read(first);
  back.Write(second);
  IniCheck(first == second, "a written file does not read back as written");
}

inline int FuzzIni(const uint8_t* data, size_t size) {
  if (size > kMaxIniInput) return 0;
  IniDocument doc;
  doc.Parse(std::string_view(reinterpret_cast<const char*>(data), size));

  for (const auto& [name, section] : doc.Sections()) {
    IniCheck(doc.FindSection(name) == &section, "section not found through the index");
    for (const auto& [key, value] : section.Entries()) {
      IniCheck(section.Find(key) == &value, "key not found through the index");
      IniCheck(doc.GetString(name, key, "") == value, "stored value differs");
      std::vector<uint32_t> u;
      std::vector<float> f;
      IniCheck(doc.GetUIntList(name, key, u) <= value.size() + 1, "unsigned list too long");
      IniCheck(doc.GetFloatList(name, key, f) <= value.size() + 1, "float list too long");
      doc.GetUInt(name, key, 0);
      doc.GetFloat(name, key, 0.0f);
    }
  }
  const std::string text = doc.Text();
  IniDocument back;
  back.Parse(text);
  IniCheck(back.Text() == text, "saved text does not read back the same");

  // Records start as garbage, as the caller's may.
  AncillaryPar anc;
  CfgRecord cfg;
  CalRecord cal;
  std::memset(&anc, 0xA5, sizeof anc);
  std::memset(&cfg, 0xA5, sizeof cfg);
  std::memset(&cal, 0xA5, sizeof cal);
  int sections = CONFIG::ReadSysInfo(doc, anc);
  sections += CONFIG::ReadInstrument(doc, cfg.hw);
  sections += CONFIG::ReadOperation(doc, cfg.oper);
  sections += CONFIG::ReadBasic(doc, cfg.basic);
  const int wrk = CONFIG::IniReadWrk(doc, cfg.rx, cfg.tx, cfg.quot, cfg.offs);
  sections += wrk;
  if (wrk == 0) {
    IniCheck(cfg.rx.count >= 1 && cfg.rx.count <= TAV_MAX_FREQS, "accepted Rx count out of range");
    IniCheck(cfg.tx.count <= TAV_MAX_FREQS, "accepted Tx count out of range");
    IniCheck(cfg.quot.count <= TAV_MAX_FREQS && cfg.offs.count <= TAV_MAX_FREQS,
             "accepted correction count out of range");
  }
  const bool calOk = CONFIG::IniReadCalib(doc, cal) == 0;
  if (calOk) {
    IniCheck(cal.freqs.count >= 1 && cal.freqs.count <= TAV_MAX_FREQS &&
                 cal.quot.count == cal.freqs.count && cal.offs.count == cal.freqs.count,
             "accepted calibration counts inconsistent");
  }
  IniCheck(anc.hw[11] == '\0' && anc.adc[11] == '\0' && cfg.basic.cfgname[23] == '\0',
           "text field not terminated");

  IniDocument out;
  CONFIG::WriteSysInfo(out, anc);
  CONFIG::WriteInstrument(out, cfg.hw);
  CONFIG::WriteOperation(out, cfg.oper);
  CONFIG::WriteBasic(out, cfg.basic);
  CONFIG::IniWriteWrk(out, cfg.rx, cfg.tx, cfg.quot, cfg.offs);
  CONFIG::IniWriteCalib(out, cal);
  if (wrk == 0) {
    FreqTable rx{};
    FreqTable tx{};
    CorrTable quot{};
    CorrTable offs{};
    IniDocument again;
    again.Parse(out.Text());
    CONFIG::IniReadWrk(again, rx, tx, quot, offs);
    IniCheck(SameFreqs(rx, cfg.rx) && SameFreqs(tx, cfg.tx), "frequency tables change on the way back");
  }
  FileRoundTrip(std::string_view(reinterpret_cast<const char*>(data), size), sections, anc, cfg,
                calOk ? &cal : nullptr);
  return 0;
}

} // namespace tav::fuzz
