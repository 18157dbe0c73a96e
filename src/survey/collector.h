// The collector of tavsurvey record: pairs the measurements of the survey
// log with GPS fixes.
//
// It reads what the library's logger appends to the measurement file (the
// column header, then one line per measurement, each starting with its line
// feed) and answers every measurement with one track line that carries the
// latest fix handed in. It counts the measurements, the sequence numbers
// missing within a survey line and the lines that cannot be read, and keeps
// the survey line and mark of the last measurement.
//
// No library call: the caller polls the library and hands in the fixes. One
// thread uses an object at a time (tavsurvey's collector thread, then the
// main thread after the join).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "WcTAV32.h"
#include "survey_files.h"

namespace survey {

// The fix as the track file keeps it; position and time only when the
// receiver reports a fix and the numbers make sense.
Fix FixOf(const GPSGGA& gga);

class Collector {
public:
  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // The measurement file to follow; false when it cannot be opened.
  bool Open(const std::string& emPath) { return tail_.Open(emPath); }
  // Where the track lines go (open, its header written; the caller closes
  // it). Without one, measurements are counted but not answered.
  void WriteTrackTo(std::FILE* track) { track_ = track; }
  // The latest fix: the measurements that follow carry it.
  void SetFix(const Fix& fix) {
    fix_ = fix;
    haveFix_ = true;
  }

  // Answers the lines appended since the last call, and the measurement
  // still being written as soon as its fixed columns are there: the last one
  // before a pause must not wait for the end of the pause. false when the
  // measurement file cannot be read or a track line cannot be written.
  bool Poll();
  // Reads to the end and answers the last line too (the logger is done).
  bool Finish();
  // One line of the measurement file, without its leading line feed.
  void OnLogLine(std::string_view line);

  uint64_t Logged() const { return logged_; }   // measurement lines
  uint64_t Lost() const { return lost_; }       // sequence numbers missing within a survey line
  uint64_t Damaged() const { return damaged_ + tail_.Damaged(); } // lines that cannot be read
  int Line() const { return line_; }            // of the last measurement
  int Mark() const { return mark_; }
  bool HaveFix() const { return haveFix_; }
  const Fix& LatestFix() const { return fix_; }
  uint64_t Bytes() const { return tail_.Bytes(); } // of the measurement file, read so far

private:
  // Seven commas end a measurement's fixed columns.
  FileTail tail_{7};
  std::FILE* track_ = nullptr;
  bool trackFailed_ = false; // since the last Poll or Finish
  bool headerSeen_ = false;
  bool haveLast_ = false;
  uint32_t lastSeq_ = 0;
  int lastLine_ = 0;
  uint64_t logged_ = 0, lost_ = 0, damaged_ = 0;
  int line_ = 0, mark_ = 0;
  bool haveFix_ = false;
  Fix fix_;
};

} // namespace survey
