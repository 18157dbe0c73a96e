/*
 * Maps the instrument's configuration records to and from an IniDocument, one section at a time,
 * and wraps these mappings into whole-file and whole-text reads and writes. Scalar keys are read
 * with a default, so absent or unparsable values fall back to it. Frequency and correction lists
 * are checked for their counts and for agreement between columns, and failures are reported
 * through TAV_ERROR. Frequencies are converted between hertz in the text and freqbase units in the
 * tables. ReadDocument and WriteDocument fix the section order, and each public entry point builds
 * its own IniDocument, so calls share no state.
 */
#include "config/config.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/ini.h"
#include "transport/report.h"

namespace tav {
namespace {

constexpr const char* kSource = "config";
constexpr std::string_view kSysInfo = "SYSINFO";
constexpr std::string_view kInstrument = "INSTRUMENT";
constexpr std::string_view kOperation = "OPERATION";
constexpr std::string_view kFreqs = "FREQS";
constexpr std::string_view kCalibration = "CALIBRATION";

// kMaxEntries bounds every list that is read or written, so loops over freqs and pair stop at it.
constexpr size_t kMaxEntries = TAV_MAX_FREQS;
constexpr uint16_t kFileCorrId = 100; // id of working correction tables read from a file

// Sci and Fixed keep six digits after the point: Sci(3.15e-6f) gives "3.150000e-06" and
// Fixed(15.0f) gives "15.000000".
std::string Dec(uint32_t value) { return std::to_string(value); }
std::string Sci(float value) { return FormatFloat(value, std::chars_format::scientific, 6); }
std::string Fixed(float value) { return FormatFloat(value, std::chars_format::fixed, 6); }

// A text field's content up to its first zero byte (or the whole field).
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // Without a zero byte all N characters are taken, so a completely filled field still yields its
  // text.
  return std::string(field, std::find(field, field + N, '\0'));
}

// Copies at most N - 1 characters and zero-fills the rest of the field.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // Zero-filling first keeps the last byte zero and clears leftovers of a longer previous value.
  // For N = 4, "AK5385B" becomes "AK5" followed by a zero.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A missing key reads as 0, and anything other than 25 or 30 falls back to 30; for example, 40
// gives 30.
uint8_t FreqBase(const IniDocument& doc, std::string_view section) {
  uint8_t base = uint8_t(doc.GetUInt(section, "freqbase", 0));
  return base == 25 || base == 30 ? base : 30;
}

// Count field of a table that holds a list of n values; a bad count stays
// visibly bad (above 20) instead of wrapping into the valid range.
uint16_t CountOf(size_t n) { return uint16_t(std::min<size_t>(n, UINT16_MAX)); }

// Frequencies in hertz (n <= 20) into units of the table's freqbase.
void StoreFreqs(FreqTable& table, const std::vector<uint32_t>& hz) {
  // Division truncates: with freqbase 25, 1000 Hz becomes 40, but 1010 Hz also becomes 40 and is
  // written back as 1000. Callers check hz.size() against kMaxEntries first, and freqbase always
  // comes from FreqBase, so it is never 0.
  table.count = CountOf(hz.size());
  for (size_t i = 0; i < hz.size(); ++i) table.freqs[i] = uint16_t(hz[i] / table.freqbase);
}

std::string JoinHertz(const FreqTable& table, uint8_t freqbase) {
  // The count is clamped, so a bad count kept by a failed read (such as 25) writes only the first
  // kMaxEntries entries. Each entry is multiplied back, so 40 at freqbase 25 gives 1000.
  std::vector<uint32_t> hz(std::min<size_t>(table.count, kMaxEntries));
  for (size_t i = 0; i < hz.size(); ++i) hz[i] = uint32_t(table.freqs[i]) * freqbase;
  return JoinUInt(hz);
}

// column is a member pointer that selects the ip or the qd value of each pair, so one routine
// writes both columns of a table.
std::string JoinColumn(const CorrTable& table, float IQPair::*column) {
  std::vector<float> values(std::min<size_t>(table.count, kMaxEntries));
  for (size_t i = 0; i < values.size(); ++i) values[i] = table.pair[i].*column;
  return JoinFloat(values);
}

// Reads a pair of correction columns. The count is the in-phase length; at
// most 20 values of each column are kept, one pair per frequency.
struct ColumnLengths {
  // These are the raw list lengths before clamping, so callers can detect columns of unequal
  // length or a length other than the frequency count.
  size_t ip;
  size_t qd;
};

ColumnLengths ReadCorr(const IniDocument& doc, std::string_view section, std::string_view ipKey,
                       std::string_view qdKey, CorrTable& table) {
  // Both vectors start empty because GetFloatList appends, so the returned lengths count only this
  // key's values.
  std::vector<float> ip;
  std::vector<float> qd;
  doc.GetFloatList(section, ipKey, ip);
  doc.GetFloatList(section, qdKey, qd);
  // With 3 in-phase and 5 quadrature values, count becomes 3, pairs 0-2 get both columns, pairs
  // 3-4 get only qd, and {3, 5} is returned. Pairs that are not written keep their previous
  // contents.
  table.count = uint16_t(std::min(ip.size(), kMaxEntries));
  for (size_t i = 0; i < std::min(ip.size(), kMaxEntries); ++i) table.pair[i].ip = ip[i];
  for (size_t i = 0; i < std::min(qd.size(), kMaxEntries); ++i) table.pair[i].qd = qd[i];
  return {ip.size(), qd.size()};
}

} // namespace

// --- Whole files ---------------------------------------------------------------

namespace {

// All five sections, as ReadFile and ReadText return them.
int ReadDocument(const IniDocument& doc, AncillaryPar& anc, CfgRecord& cfg, CalRecord& cal) {
  // The four section readers before IniReadWrk return 0, so the sum is IniReadWrk's result.
  int result = CONFIG::ReadSysInfo(doc, anc);
  result += CONFIG::ReadInstrument(doc, cfg.hw);
  result += CONFIG::ReadOperation(doc, cfg.oper);
  result += CONFIG::ReadBasic(doc, cfg.basic);
  result += CONFIG::IniReadWrk(doc, cfg.rx, cfg.tx, cfg.quot, cfg.offs);
  // A calibration failure is not added to the result. Zeroing the three counts hides tables that
  // IniReadCalib may have partly filled before it stopped.
  if (CONFIG::IniReadCalib(doc, cal) != 0) {
    cal.freqs.count = 0;
    cal.quot.count = 0;
    cal.offs.count = 0;
  }
  return result;
}

// All five sections, as WriteFile and WriteText make them.
int WriteDocument(IniDocument& doc, const AncillaryPar& anc, const CfgRecord& cfg, const CalRecord& cal) {
  // WriteOperation and WriteBasic both fill OPERATION. Calling WriteBasic second puts its keys
  // after the operation keys, because a section keeps keys in insertion order.
  CONFIG::WriteSysInfo(doc, anc);
  CONFIG::WriteInstrument(doc, cfg.hw);
  CONFIG::WriteOperation(doc, cfg.oper);
  CONFIG::WriteBasic(doc, cfg.basic);
  // The four writers above return 0, so the result is IniWriteWrk's plus IniWriteCalib's; for
  // example, 2 when both report mismatched counts.
  int result = CONFIG::IniWriteWrk(doc, cfg.rx, cfg.tx, cfg.quot, cfg.offs);
  result += CONFIG::IniWriteCalib(doc, cal);
  return result;
}

} // namespace

int CONFIG::ReadFile(const char* path, AncillaryPar* anc, CfgRecord* cfg, CalRecord* cal) {
  // A null record yields 2 before path is opened.
  if (anc == nullptr || cfg == nullptr || cal == nullptr) return 2;
  IniDocument doc;
  // On a failed load nothing is read, and all three records keep their previous contents.
  if (!doc.Load(path)) return 22;
  return ReadDocument(doc, *anc, *cfg, *cal);
}

int CONFIG::ReadText(std::string_view text, AncillaryPar* anc, CfgRecord* cfg, CalRecord* cal) {
  if (anc == nullptr || cfg == nullptr || cal == nullptr) return 2;
  IniDocument doc;
  // Parse cannot fail. Text without a FREQS list still fills scalar defaults, and IniReadWrk then
  // returns 2.
  doc.Parse(text);
  return ReadDocument(doc, *anc, *cfg, *cal);
}

int CONFIG::WriteFile(const char* path, const AncillaryPar* anc, const CfgRecord* cfg,
                      const CalRecord* cal) {
  if (anc == nullptr || cfg == nullptr || cal == nullptr) return 2;
  IniDocument doc;
  const int result = WriteDocument(doc, *anc, *cfg, *cal);
  // A failed save returns 22 and discards the mismatch result.
  return doc.Save(path) ? result : 22;
}

int CONFIG::WriteText(std::string& text, const AncillaryPar* anc, const CfgRecord* cfg, const CalRecord* cal) {
  if (anc == nullptr || cfg == nullptr || cal == nullptr) return 2;
  IniDocument doc;
  const int result = WriteDocument(doc, *anc, *cfg, *cal);
  // text is replaced in every non-null case, even when result reports a mismatch.
  text = doc.Text();
  return result;
}

int CONFIG::AncFileRead(const char* path, AncillaryPar* anc) {
  if (anc == nullptr) return 2;
  IniDocument doc;
  // Load clears doc before trying the file, so on failure ReadSysInfo reads an empty document and
  // fills every field with its default.
  bool loaded = doc.Load(path);
  ReadSysInfo(doc, *anc); // a missing file yields the defaults
  return loaded ? 0 : 1;
}

int CONFIG::AncFileWrite(const AncillaryPar* anc, const char* path) {
  if (anc == nullptr) return 2;
  IniDocument doc;
  // Only SYSINFO goes into the fresh document, so the saved file loses any other sections it held.
  WriteSysInfo(doc, *anc);
  return doc.Save(path) ? 0 : 22;
}

// --- SYSINFO, INSTRUMENT, OPERATION ------------------------------------------

int CONFIG::ReadSysInfo(const IniDocument& doc, AncillaryPar& anc) {
  // GetString also returns the default for a key that is present with an empty value.
  CopyText(anc.hw, doc.GetString(kSysInfo, "hw", "VOVIZ3"));
  CopyText(anc.project, doc.GetString(kSysInfo, "project", "PLOV2"));
  CopyText(anc.serialNo, doc.GetString(kSysInfo, "serialNo", "000001"));
  CopyText(anc.devname, doc.GetString(kSysInfo, "devname", "K000"));
  CopyText(anc.adc, doc.GetString(kSysInfo, "adc", "AK5385B"));
  CopyText(anc.date, doc.GetString(kSysInfo, "date", "20220303"));
  return 0;
}

int CONFIG::WriteSysInfo(IniDocument& doc, const AncillaryPar& anc) {
  doc.Set(kSysInfo, {{"hw", FieldText(anc.hw)},
                     {"project", FieldText(anc.project)},
                     {"serialNo", FieldText(anc.serialNo)},
                     {"devname", FieldText(anc.devname)},
                     {"adc", FieldText(anc.adc)},
                     {"date", FieldText(anc.date)}});
  return 0;
}

int CONFIG::ReadInstrument(const IniDocument& doc, HWPar& hw) {
  // The uint16_t cast keeps the low 16 bits, so an nfs of 70000 reads as 4464.
  hw.nfs = uint16_t(doc.GetUInt(kInstrument, "nfs", 4));
  hw.fs = doc.GetUInt(kInstrument, "fs", 192000);
  hw.LH = doc.GetFloat(kInstrument, "LH", 3.15e-6f);
  hw.Rcoil = doc.GetFloat(kInstrument, "Rcoil", 0.08f);
  hw.Rfet = doc.GetFloat(kInstrument, "Rfet", 0.00501f);
  hw.Rbatt = doc.GetFloat(kInstrument, "Rbatt", 0.0021f);
  hw.Volt = doc.GetFloat(kInstrument, "Volt", 15.0f);
  hw.Imax = doc.GetFloat(kInstrument, "Imax", 5.0f);
  hw.geometry = doc.GetFloat(kInstrument, "geometry", 1.1e6f);
  hw.powerln = doc.GetFloat(kInstrument, "powerln", 1e-7f);
  return 0;
}

int CONFIG::WriteInstrument(IniDocument& doc, const HWPar& hw) {
  // GetFloat reads both the scientific and the fixed form back. Seven significant digits need not
  // reproduce every bit of a float.
  doc.Set(kInstrument, {{"nfs", Dec(hw.nfs)},
                        {"fs", Dec(hw.fs)},
                        {"LH", Sci(hw.LH)},
                        {"Rcoil", Sci(hw.Rcoil)},
                        {"Rfet", Sci(hw.Rfet)},
                        {"Rbatt", Sci(hw.Rbatt)},
                        {"Volt", Fixed(hw.Volt)},
                        {"Imax", Fixed(hw.Imax)},
                        {"geometry", Sci(hw.geometry)},
                        {"powerln", Sci(hw.powerln)}});
  return 0;
}

int CONFIG::ReadOperation(const IniDocument& doc, OperPar& oper) {
  oper.txical = doc.GetFloat(kOperation, "txical", 1.2e-4f);
  oper.txerrthres = doc.GetFloat(kOperation, "txerrthres", 0.7f);
  oper.bpmeansz = uint16_t(doc.GetUInt(kOperation, "bpmeansz", 5));
  oper.bpmediansz = uint16_t(doc.GetUInt(kOperation, "bpmediansz", 3));
  oper.smoothfact = uint16_t(doc.GetUInt(kOperation, "smoothfact", 100));
  oper.smoothres = uint16_t(doc.GetUInt(kOperation, "smoothres", 1));
  oper.opermode = uint16_t(doc.GetUInt(kOperation, "opermode", 0));
  oper.rushmode = uint16_t(doc.GetUInt(kOperation, "rushmode", 0));
  oper.outform = uint16_t(doc.GetUInt(kOperation, "outform", 0));
  oper.gainrx = uint16_t(doc.GetUInt(kOperation, "gainrx", 1));
  oper.gainref = uint16_t(doc.GetUInt(kOperation, "gainref", 1));
  return 0;
}

int CONFIG::WriteOperation(IniDocument& doc, const OperPar& oper) {
  doc.Set(kOperation, {{"txical", Sci(oper.txical)},
                       {"txerrthres", Sci(oper.txerrthres)},
                       {"bpmeansz", Dec(oper.bpmeansz)},
                       {"bpmediansz", Dec(oper.bpmediansz)},
                       {"smoothfact", Dec(oper.smoothfact)},
                       {"smoothres", Dec(oper.smoothres)},
                       {"opermode", Dec(oper.opermode)},
                       {"rushmode", Dec(oper.rushmode)},
                       {"outform", Dec(oper.outform)},
                       {"gainrx", Dec(oper.gainrx)},
                       {"gainref", Dec(oper.gainref)}});
  return 0;
}

int CONFIG::ReadBasic(const IniDocument& doc, BasicPar& basic) {
  // BasicPar shares the OPERATION section with OperPar, but the two read disjoint keys.
  basic.bpfiltersz = uint16_t(doc.GetUInt(kOperation, "bpfiltersz", 3));
  basic.tavtype = uint16_t(doc.GetUInt(kOperation, "tavtype", 2));
  CopyText(basic.cfgname, doc.GetString(kOperation, "cfgname", "FACTORY"));
  return 0;
}

int CONFIG::WriteBasic(IniDocument& doc, const BasicPar& basic) {
  doc.Set(kOperation, {{"bpfiltersz", Dec(basic.bpfiltersz)},
                       {"tavtype", Dec(basic.tavtype)},
                       {"cfgname", FieldText(basic.cfgname)}});
  return 0;
}

// --- FREQS ---------------------------------------------------------------------

int CONFIG::IniReadWrk(const IniDocument& doc, FreqTable& rx, FreqTable& tx, CorrTable& quot,
                       CorrTable& offs) {
  // The file's swmode and freqbase apply to both tables; tx copies them below.
  rx.swmode = uint8_t(doc.GetUInt(kFreqs, "swmode", 0));
  rx.freqbase = FreqBase(doc, kFreqs);

  std::vector<uint32_t> hz;
  bool shared = false;
  // GetUIntList appends and returns the list's size, so 0 means nothing was added and hz is still
  // empty for the next key. A missing or empty rxfreqs makes the list shared: rxtxfreqs is tried,
  // then txfreqs, and tx becomes a copy of rx.
  if (doc.GetUIntList(kFreqs, "rxfreqs", hz) == 0) {
    shared = true;
    if (doc.GetUIntList(kFreqs, "rxtxfreqs", hz) == 0) doc.GetUIntList(kFreqs, "txfreqs", hz);
  }
  // On a bad count, rx.count records the size (25 for a 25-element list). rx.freqs, tx and both
  // correction tables are left unchanged.
  if (hz.empty() || hz.size() > kMaxEntries) {
    rx.count = CountOf(hz.size());
    TAV_ERROR(kSource, "CONFIG::IniReadWrk", "Freq cnt: %u", unsigned(hz.size()));
    return hz.empty() ? 2 : 3;
  }
  StoreFreqs(rx, hz);

  tx.freqbase = rx.freqbase;
  tx.swmode = rx.swmode;
  if (shared) {
    tx.count = rx.count;
    std::copy_n(rx.freqs, rx.count, tx.freqs);
  } else {
    // With a separate rxfreqs, an absent or empty txfreqs is accepted and gives tx.count 0. Only
    // an overlong list fails.
    hz.clear();
    doc.GetUIntList(kFreqs, "txfreqs", hz);
    if (hz.size() > kMaxEntries) {
      tx.count = CountOf(hz.size());
      TAV_ERROR(kSource, "CONFIG::IniReadWrk", "Freq cnt: %u", unsigned(hz.size()));
      return 3;
    }
    StoreFreqs(tx, hz);
  }

  int result = 0;
  // The file's qid and oid are not read here; working tables always get kFileCorrId. The
  // correction columns are compared only with each other, not with the frequency count.
  quot.id = kFileCorrId;
  ColumnLengths q = ReadCorr(doc, kFreqs, "quocient_ip", "quocient_qd", quot);
  if (q.ip != q.qd) {
    TAV_ERROR(kSource, "CONFIG::IniReadWrk", "QuocientsCorr count mismatch: %u vs %u", unsigned(q.ip),
              unsigned(q.qd));
    // A quotient mismatch gives 2 and an offset mismatch adds 1, so both give 3. The tables are
    // filled in every case.
    result = 2;
  }
  offs.id = kFileCorrId;
  ColumnLengths o = ReadCorr(doc, kFreqs, "offset_ip", "offset_qd", offs);
  if (o.ip != o.qd) {
    TAV_ERROR(kSource, "CONFIG::IniReadWrk", "OffsetCorr count mismatch: %u vs %u", unsigned(o.ip),
              unsigned(o.qd));
    result += 1;
  }
  return result;
}

int CONFIG::IniWriteWrk(IniDocument& doc, const FreqTable& rx, const FreqTable& tx,
                        const CorrTable& quot, const CorrTable& offs) {
  size_t n = std::min<size_t>(rx.count, kMaxEntries);
  // Stored freqbase units are compared, the count first and then the first n entries.
  bool equal = rx.count == tx.count && std::equal(rx.freqs, rx.freqs + n, tx.freqs);

  doc.Set(kFreqs, {{"swmode", Dec(rx.swmode)},
                   {"qid", Dec(quot.id)},
                   {"oid", Dec(offs.id)},
                   {"freqbase", Dec(rx.freqbase)}});
  // Equal tables are written once, as rxtxfreqs, which IniReadWrk reads as a shared list. Erasing
  // the other form keeps a reused document from holding both, since rxfreqs is looked up first.
  if (equal) {
    doc.Set(kFreqs, "rxtxfreqs", JoinHertz(rx, rx.freqbase));
    doc.Erase(kFreqs, "rxfreqs");
    doc.Erase(kFreqs, "txfreqs");
  } else {
    // tx is converted with rx.freqbase, matching IniReadWrk, which gives tx the freqbase of rx.
    doc.Set(kFreqs, {{"rxfreqs", JoinHertz(rx, rx.freqbase)}, {"txfreqs", JoinHertz(tx, rx.freqbase)}});
    doc.Erase(kFreqs, "rxtxfreqs");
  }

  // The frequency keys are already set when this check fails, so the section ends up without
  // correction keys.
  if (quot.count != offs.count) {
    TAV_ERROR(kSource, "CONFIG::IniWriteWrk", "QuocientsCorr count vs OffsetCorr count mismatch");
    return 1;
  }
  // JoinFloat keeps five significant digits, so 1.234567 is stored as 1.2346. A count of 0 gives
  // an empty value, which reads back as an empty list.
  doc.Set(kFreqs, {{"quocient_ip", JoinColumn(quot, &IQPair::ip)},
                   {"quocient_qd", JoinColumn(quot, &IQPair::qd)},
                   {"offset_ip", JoinColumn(offs, &IQPair::ip)},
                   {"offset_qd", JoinColumn(offs, &IQPair::qd)}});
  return 0;
}

// --- CALIBRATION -----------------------------------------------------------------

int CONFIG::IniReadCalib(const IniDocument& doc, CalRecord& cal) {
  FreqTable& freqs = cal.freqs;
  // The lookup order is rxfreqs, then rxtxfreqs, then freqs. There is one table, and txfreqs is
  // never read.
  freqs.freqbase = FreqBase(doc, kCalibration);
  freqs.swmode = uint8_t(doc.GetUInt(kCalibration, "swmode", 0));

  std::vector<uint32_t> hz;
  if (doc.GetUIntList(kCalibration, "rxfreqs", hz) == 0 &&
      doc.GetUIntList(kCalibration, "rxtxfreqs", hz) == 0)
    doc.GetUIntList(kCalibration, "freqs", hz);
  // This is the same count check as in IniReadWrk, made before any correction table is touched.
  if (hz.empty() || hz.size() > kMaxEntries) {
    freqs.count = CountOf(hz.size());
    TAV_ERROR(kSource, "CONFIG::IniReadCalib", "Rx-Freq cnt: %u", unsigned(hz.size()));
    return hz.empty() ? 2 : 3;
  }
  StoreFreqs(freqs, hz);

  // Calibration tables keep the ids stored in the file, or 0 when absent.
  cal.quot.id = uint16_t(doc.GetUInt(kCalibration, "qid", 0));
  ColumnLengths q = ReadCorr(doc, kCalibration, "quocient_ip", "quocient_qd", cal.quot);
  // Both columns need one value per frequency. 4 frequencies with 4 in-phase and 3 quadrature
  // values give 5, and offs is then not read at all.
  if (q.ip != q.qd || q.ip != hz.size()) {
    TAV_ERROR(kSource, "CONFIG::IniReadCalib", "Calib: Q-Corrs or Freq count mismatch");
    return 5;
  }
  cal.offs.id = uint16_t(doc.GetUInt(kCalibration, "oid", 0));
  ColumnLengths o = ReadCorr(doc, kCalibration, "offset_ip", "offset_qd", cal.offs);
  if (o.ip != o.qd || o.ip != hz.size()) {
    TAV_ERROR(kSource, "CONFIG::IniReadCalib", "Calib: O-Corrs or Freq count mismatch");
    return 4;
  }
  return 0;
}

int CONFIG::IniWriteCalib(IniDocument& doc, const CalRecord& cal) {
  // Nothing is written on a mismatch. A document built by WriteDocument then lacks CALIBRATION,
  // and reading it back yields 2 and zeroed calibration counts.
  if (cal.quot.count != cal.offs.count || cal.offs.count != cal.freqs.count) {
    TAV_ERROR(kSource, "CONFIG::IniWriteCalib", "Calib. CorrCount vs FreqCount mismatch");
    return 1;
  }
  // Only switching modes 0 to 4 are valid in a calibration set.
  uint8_t swmode = cal.freqs.swmode < 5 ? cal.freqs.swmode : 0;
  doc.Set(kCalibration, {{"swmode", Dec(swmode)},
                         {"qid", Dec(cal.quot.id)},
                         {"oid", Dec(cal.offs.id)},
                         {"freqbase", Dec(cal.freqs.freqbase)},
                         {"rxfreqs", JoinHertz(cal.freqs, cal.freqs.freqbase)}});
  // Erasing these keys leaves rxfreqs as the only list key of this form in a reused document.
  doc.Erase(kCalibration, "freqs");
  doc.Erase(kCalibration, "txfreqs");
  doc.Set(kCalibration, {{"quocient_ip", JoinColumn(cal.quot, &IQPair::ip)},
                         {"quocient_qd", JoinColumn(cal.quot, &IQPair::qd)},
                         {"offset_ip", JoinColumn(cal.offs, &IQPair::ip)},
                         {"offset_qd", JoinColumn(cal.offs, &IQPair::qd)}});
  return 0;
}

} // namespace tav
