// The files of one survey as tavsurvey reads and writes them:
//   BASE_em.csv     the library's measurement file: a column header, then
//                   one line per measurement, each starting with a line feed
//                   ("\n ID, Seq, Line, Mark, EmSt, mdtm, PwLn, I, Q, I, Q,...")
//   BASE_gps.csv    the library's side file (instrument text messages)
//   BASE_track.csv  written by tavsurvey: one line per measurement with the
//                   GPS fix that was the latest when it was logged
//
// Everything read here may be damaged or hostile: parsers check every field
// and return false instead of guessing. No call keeps state between calls
// except LineSplitter; none allocates per line beyond the text handed in.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "WcTAV32.h"

namespace survey {

// Column header of the measurement file: the receive frequencies in hertz.
struct EmHeader {
  int count = 0;
  double hz[TAV_MAX_FREQS] = {};
};

// One line of the measurement file.
struct Measurement {
  uint32_t seq = 0;
  int line = 0;  // survey line: counts the resumes after a pause
  int mark = 0;  // marker number
  uint32_t mdtm = 0; // instrument time, ms
  int count = 0;
  IQPair pair[TAV_MAX_FREQS] = {};
};

// "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,990Hz_Ip,990Hz_Qd,..." -> header.
// Fails (with the reason in why) unless the seven fixed columns come first
// and are followed by 1 to 20 pairs of matching "<n>Hz_Ip,<n>Hz_Qd" columns.
bool ParseEmHeader(std::string_view text, EmHeader& header, std::string& why);

// One measurement line (without its leading line feed) carrying `pairs`
// frequency pairs. Columns after the pairs are ignored: the logger appends
// other records' fields to a measurement line. Fails on a missing, empty,
// non-numeric or non-finite field, or a count out of range.
bool ParseEmLine(std::string_view text, int pairs, Measurement& m);

// A GPS fix as the track file holds it.
struct Fix {
  bool valid = false;  // time and position present
  uint32_t utcMs = 0;  // UTC time of day, ms
  double lat = 0, lon = 0; // degrees, north and east positive
  int quality = 0;     // 0 no fix, 1 GPS, 2 differential, ...
  int satellites = 0;
  double altM = std::numeric_limits<double>::quiet_NaN(); // above mean sea level; NaN: not given
  double hdop = std::numeric_limits<double>::quiet_NaN(); // NaN: not given
  int64_t dayMs = -1;  // 00:00 UTC of the fix's date (ms since 1970); -1: not known
};

// 00:00 UTC of the date of a fix taken at time of day utcMs and handed in at
// nowMs (ms since 1970, the host's clock): today's, or yesterday's when the
// fix's time of day lies more than 12 hours ahead of the clock's (a fix from
// just before midnight, handed in just after).
int64_t FixDay(uint32_t utcMs, int64_t nowMs);

struct TrackRow {
  uint32_t seq = 0;
  uint32_t mdtm = 0;
  Fix fix;
};

// First line of the track file. Files of earlier versions end after
// "satellites" (kTrackHeaderShort); readers take both.
inline constexpr std::string_view kTrackHeader =
    "seq,mdtm_ms,utc,latitude,longitude,quality,satellites,altitude_m,hdop,date";
inline constexpr std::string_view kTrackHeaderShort = "seq,mdtm_ms,utc,latitude,longitude,quality,satellites";
inline bool IsTrackHeader(std::string_view text) { return text == kTrackHeader || text == kTrackHeaderShort; }

// Formats row as one track line (with its line feed) into out; returns the
// length, 0 when size is too small (128 bytes always suffice).
size_t FormatTrackLine(char* out, size_t size, const TrackRow& row);
// Reads one track line (without its line feed), of seven fields or ten. A
// line without a fix (empty time and position) is valid, with fix.valid
// false; an empty altitude, HDOP or date leaves it unknown.
bool ParseTrackLine(std::string_view text, TrackRow& row);

// Cuts bytes into lines at "\n". Lines longer than kMaxLine are dropped and
// counted as damaged instead of growing without bound. Feed may be called
// with any split of the input; Finish hands on what follows the last "\n".
// TakeEarly hands on the line still being written once it holds enough
// fields; the rest of that line is then skipped.
class LineSplitter {
public:
  static constexpr size_t kMaxLine = 16384;

  template <class OnLine> void Feed(const char* data, size_t size, OnLine&& onLine) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n') {
        if (overlong_) {
          ++damaged_;
        } else if (!taken_) {
          onLine(std::string_view(pending_));
        }
        Reset();
      } else if (!overlong_ && !taken_) {
        if (pending_.size() < kMaxLine) {
          pending_ += c;
          commas_ += c == ',';
        } else {
          overlong_ = true;
          pending_.clear();
        }
      }
    }
  }
  template <class OnLine> void TakeEarly(size_t minCommas, OnLine&& onLine) {
    if (taken_ || overlong_ || commas_ < minCommas) return;
    onLine(std::string_view(pending_));
    taken_ = true;
  }
  template <class OnLine> void Finish(OnLine&& onLine) {
    if (overlong_) ++damaged_;
    else if (!taken_ && !pending_.empty()) onLine(std::string_view(pending_));
    Reset();
  }
  // Overlong lines dropped so far.
  size_t Damaged() const { return damaged_; }

private:
  void Reset() {
    pending_.clear();
    commas_ = 0;
    overlong_ = taken_ = false;
  }

  std::string pending_;
  size_t commas_ = 0;
  bool overlong_ = false;
  bool taken_ = false; // handed on by TakeEarly
  size_t damaged_ = 0;
};

// Calls onLine for every line of path (the last one without its line feed
// too) until it returns false; false with why when the file cannot be read.
// *damaged counts lines too long to be genuine.
template <class OnLine> bool ReadLines(const std::string& path, OnLine&& onLine, size_t* damaged, std::string& why) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  LineSplitter splitter;
  char buffer[65536];
  bool stopped = false;
  size_t n;
  while (!stopped && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    splitter.Feed(buffer, n, [&](std::string_view line) {
      if (!stopped && !onLine(line)) stopped = true;
    });
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    why = "cannot read " + path;
    return false;
  }
  if (!stopped) splitter.Finish([&](std::string_view line) { onLine(line); });
  *damaged += splitter.Damaged();
  return true;
}

// Reads what was appended to a file that another thread (the library's
// logger) is writing, and passes on each line once it is complete, or once
// it holds earlyCommas commas (0: only complete lines). The measurement
// file starts each line with its line feed, so a line is otherwise only
// known complete when the next one begins.
class FileTail {
public:
  explicit FileTail(size_t earlyCommas = 0) : earlyCommas_(earlyCommas) {}
  ~FileTail();
  FileTail(const FileTail&) = delete;
  FileTail& operator=(const FileTail&) = delete;

  bool Open(const std::string& path);
  // Hands on the lines completed since the last call. False on a read error.
  template <class OnLine> bool Poll(OnLine&& onLine) {
    char buffer[65536];
    for (;;) {
      const size_t n = Read(buffer, sizeof buffer);
      if (n == 0) {
        if (earlyCommas_ > 0) splitter_.TakeEarly(earlyCommas_, onLine);
        return !failed_;
      }
      splitter_.Feed(buffer, n, onLine);
    }
  }
  // Reads to the end and hands on the last line too (the writer is done).
  template <class OnLine> bool Finish(OnLine&& onLine) {
    const bool ok = Poll(onLine);
    splitter_.Finish(onLine);
    return ok;
  }
  size_t Damaged() const { return splitter_.Damaged(); }
  // Bytes read so far.
  uint64_t Bytes() const { return bytes_; }

private:
  size_t Read(char* buffer, size_t size);

  size_t earlyCommas_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  uint64_t bytes_ = 0;
  LineSplitter splitter_;
};

// Text without the spaces and tabs around it.
std::string_view Trim(std::string_view text);

// The rows of a track file in order, at most limit (the rest is not read);
// damaged lines are skipped and counted in *damaged. why is set for
// kUnreadable only.
enum class TrackFile { kRead, kEmpty, kNoHeader, kUnreadable };
TrackFile ReadTrack(const std::string& path, size_t limit, std::vector<TrackRow>& rows, size_t* damaged,
                    std::string& why);

} // namespace survey
