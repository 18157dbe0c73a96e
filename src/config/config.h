// Configuration files: the text image of one instrument configuration.
//
// A file holds five sections: SYSINFO (AncillaryPar), INSTRUMENT (HWPar),
// OPERATION (OperPar and BasicPar), FREQS (working frequency and correction
// tables) and CALIBRATION (the calibration set's tables). Frequencies are
// kept in hertz in the file and in units of freqbase in the records.
//
// Every operation works on a document of its own; nothing is kept between
// calls, so CONFIG has no state and its operations may run concurrently on
// different files. Check failures are printed on the standard output as
// "ERROR:[config|<line>|<function>] ...".
#pragma once

#include "WcTAV32.h"

#include <string>
#include <string_view>

namespace tav {

class IniDocument;

class CONFIG {
public:
  // Reads all sections of the file at path. 22 when the file cannot be read
  // (records untouched); otherwise the result of IniReadWrk. A missing or
  // inconsistent calibration part is not an error: cal's counts become 0.
  // 2 for a null argument.
  static int ReadFile(const char* path, AncillaryPar* anc, CfgRecord* cfg, CalRecord* cal);

  // Writes all five sections into the file at path, replacing its content.
  // 22 when the file cannot be created or written completely; otherwise the
  // sum of IniWriteWrk and IniWriteCalib. 2 for a null argument.
  static int WriteFile(const char* path, const AncillaryPar* anc, const CfgRecord* cfg,
                       const CalRecord* cal);

  // ReadFile on the file's bytes, and WriteFile into text (the bytes the
  // file would get): the same sections and results, without the file (so no
  // 22).
  static int ReadText(std::string_view text, AncillaryPar* anc, CfgRecord* cfg, CalRecord* cal);
  static int WriteText(std::string& text, const AncillaryPar* anc, const CfgRecord* cfg, const CalRecord* cal);

  // Reads only the SYSINFO section; a file that cannot be read yields the
  // defaults and the result 1, else 0. 2 for a null record.
  static int AncFileRead(const char* path, AncillaryPar* anc);

  // Replaces the file's content with the SYSINFO section alone. 0 when saved,
  // 22 when the file cannot be created or written, 2 for a null record.
  static int AncFileWrite(const AncillaryPar* anc, const char* path);

  // Section mappings. Readers fill only the fields that keys carry (spares are
  // left as they were); writers set their keys in a fixed order.
  static int ReadSysInfo(const IniDocument& doc, AncillaryPar& anc);
  static int WriteSysInfo(IniDocument& doc, const AncillaryPar& anc);
  static int ReadInstrument(const IniDocument& doc, HWPar& hw);
  static int WriteInstrument(IniDocument& doc, const HWPar& hw);
  static int ReadOperation(const IniDocument& doc, OperPar& oper);
  static int WriteOperation(IniDocument& doc, const OperPar& oper);
  static int ReadBasic(const IniDocument& doc, BasicPar& basic);
  static int WriteBasic(IniDocument& doc, const BasicPar& basic);

  // FREQS: 0 when consistent; 2/3 for a frequency count of 0/above 20, else 2
  // for a quotient column mismatch plus 1 for an offset column mismatch.
  static int IniReadWrk(const IniDocument& doc, FreqTable& rx, FreqTable& tx, CorrTable& quot,
                        CorrTable& offs);
  // 1 (no correction keys written) when the quotient and offset counts differ.
  static int IniWriteWrk(IniDocument& doc, const FreqTable& rx, const FreqTable& tx,
                         const CorrTable& quot, const CorrTable& offs);

  // CALIBRATION: 0 when consistent; 2/3 bad frequency count, 5 quotient
  // columns, 4 offset columns not matching the frequency count.
  static int IniReadCalib(const IniDocument& doc, CalRecord& cal);
  // 1 (section not written) when the three counts are not equal.
  static int IniWriteCalib(IniDocument& doc, const CalRecord& cal);
};

} // namespace tav

