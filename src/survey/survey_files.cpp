/*
 * Parses and formats the text lines of the survey files: the measurement file's column header and
 * rows, and the track file's rows. Fields splits a line at commas and trims each field. The Parse
 * functions check each field with from_chars and range limits, and any error fails the whole line.
 * FormatTrackLine writes a row through Appender into a caller's buffer, in the ten-column form
 * that ParseTrackLine reads back, and the date helpers convert between civil dates and day counts
 * for both. FileTail reads a file that is still being written, and ReadTrack loads a whole track
 * file through ReadLines.
 */
#include "survey_files.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace survey {

namespace {

constexpr std::string_view kFixedColumns[] = {"ID", "Seq", "Line", "Mark", "EmSt", "mdtm", "PwLn"};
// This must equal the number of kFixedColumns, since ParseEmLine reads this many leading fields.
constexpr int kFixed = 7;
constexpr double kMaxHz = 1e10; // 16-bit frequency times a 16-bit multiplier fits well below

// Splits text at commas, one field per Next().
class Fields {
public:
  explicit Fields(std::string_view text) : rest_(text) {}
  // Yields one field per comma plus the last one: empty text gives one empty field, and a trailing
  // comma gives a final empty field.
  bool Next(std::string_view& field) {
    if (done_) return false;
    const size_t comma = rest_.find(',');
    field = Trim(rest_.substr(0, comma));
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(comma + 1);
    }
    return true;
  }
  // True when nothing but white space (or a CR) is left.
  bool AtEnd() const { return done_ || Trim(rest_).empty(); }

private:
  std::string_view rest_;
  bool done_ = false;
};

// The whole text must be the number: trailing characters, a leading plus sign, a minus sign for
// unsigned T, or overflow of T all fail.
template <class T> bool ParseInteger(std::string_view text, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool ParseFinite(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // Only the fixed format is accepted, so an exponent form such as 1e3 leaves characters unread
  // and fails; isfinite drops infinity and NaN.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool ParseFloat(std::string_view text, float& value) {
  double v = 0;
  // Values beyond the float range are refused rather than becoming infinity in the cast.
  if (!ParseFinite(text, v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
  value = float(v);
  return true;
}

// "990Hz_Ip" -> 990 with suffix "Hz_Ip".
bool ParseFrequencyColumn(std::string_view column, std::string_view suffix, double& hz) {
  // The number part must not be empty, so a bare suffix fails.
  if (column.size() <= suffix.size() || column.substr(column.size() - suffix.size()) != suffix) return false;
  uint64_t value = 0;
  if (!ParseInteger(column.substr(0, column.size() - suffix.size()), value)) return false;
  if (value == 0 || double(value) > kMaxHz) return false;
  hz = double(value);
  return true;
}

// "hh:mm:ss.sss" -> ms of the day.
constexpr int64_t kDayMs = 86400000;
constexpr double kHighestAltitudeM = 100000;
constexpr double kLargestHdop = 99.9;

// Days since 1970-01-01 and the civil date, both ways (proleptic Gregorian).
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // The year is counted from March so the leap day falls at its end; an era is 400 years of 146097
  // days, and 719468 moves the zero from 0000-03-01 to 1970-01-01. Example: 1970-01-01 gives year
  // 1969, doy 306, era 4 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// This inverts DaysFromCivil using the same March-based year.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

// "YYYY-MM-DD" -> 00:00 UTC of that date, ms since 1970.
bool ParseDate(std::string_view text, int64_t& dayMs) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  y = unsigned((text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0'));
  m = unsigned((text[5] - '0') * 10 + (text[6] - '0'));
  d = unsigned((text[8] - '0') * 10 + (text[9] - '0'));
  if (y < 1980 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  int cy = 0;
  unsigned cm = 0, cd = 0;
  const int64_t days = DaysFromCivil(int(y), m, d);
  // A day past the end of its month maps to a date in the next month, so the round trip catches
  // it.
  CivilFromDays(days, cy, cm, cd);
  if (cm != m || cd != d) return false; // 2026-02-30
  dayMs = days * kDayMs;
  return true;
}

bool ParseTimeOfDay(std::string_view text, uint32_t& ms) {
  unsigned h = 0, m = 0;
  double s = 0;
  // Seconds may carry a fraction, so the text may be longer than eight characters.
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return false;
  if (!ParseInteger(text.substr(0, 2), h) || !ParseInteger(text.substr(3, 2), m) ||
      !ParseFinite(text.substr(6), s))
    return false;
  if (h > 23 || m > 59 || s < 0 || s >= 60) return false;
  // Example: 12:34:56.789 gives 43200000 + 2040000 + 56789 = 45296789 ms.
  ms = uint32_t(h * 3600000u + m * 60000u + unsigned(std::lround(s * 1000.0)));
  return true;
}

// Appends within [at, end); any overflow fails the whole text.
struct Appender {
  char* at;
  char* end;
  bool ok = true;
  // Once a write fails, ok stays false and every later write is skipped.
  void Put(std::string_view text) {
    if (size_t(end - at) < text.size()) ok = false;
    if (!ok) return;
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void Check(std::to_chars_result r) {
    if (r.ec != std::errc()) ok = false;
    // to_chars reports a buffer that is too small as an error, and at moves past the digits only
    // on success.
    if (ok) at = r.ptr;
  }
  template <class T> void Number(T v) { Check(std::to_chars(at, end, v)); }
  void Fixed(double v, int precision) { Check(std::to_chars(at, end, v, std::chars_format::fixed, precision)); }
};

} // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool ParseEmHeader(std::string_view text, EmHeader& header, std::string& why) {
  header = EmHeader{};
  Fields fields(text);
  std::string_view field;
  for (std::string_view expected : kFixedColumns) {
    if (!fields.Next(field) || field != expected) {
      why = "no measurement file column header (it starts \"ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,\")";
      return false;
    }
  }
  while (fields.Next(field)) {
    // Only an empty field with nothing after it ends the list; an empty field in the middle fails
    // as a damaged pair.
    if (field.empty() && fields.AtEnd()) break; // the header ends with a comma
    double ip = 0, qd = 0;
    std::string_view second;
    if (!ParseFrequencyColumn(field, "Hz_Ip", ip) || !fields.Next(second) ||
        !ParseFrequencyColumn(second, "Hz_Qd", qd) || ip != qd) {
      why = "damaged column header: expected <n>Hz_Ip,<n>Hz_Qd pairs, found \"" +
            std::string(field.substr(0, 40)) + "\"";
      return false;
    }
    if (header.count == TAV_MAX_FREQS) {
      why = "column header names more than 20 frequencies";
      return false;
    }
    header.hz[header.count++] = ip;
  }
  if (header.count == 0) {
    why = "column header names no frequency";
    return false;
  }
  return true;
}

bool ParseEmLine(std::string_view text, int pairs, Measurement& m) {
  if (pairs < 0 || pairs > TAV_MAX_FREQS) return false;
  Fields fields(text);
  std::string_view f[kFixed];
  for (auto& field : f) {
    if (!fields.Next(field)) return false;
  }
  unsigned id = 0, status = 0;
  double powerLine = 0;
  // The ID must be at most 15 and the status at most 255; the power-line value must parse, but it
  // is not kept.
  if (!ParseInteger(f[0], id) || id > 15 || !ParseInteger(f[1], m.seq) || !ParseInteger(f[2], m.line) ||
      !ParseInteger(f[3], m.mark) || !ParseInteger(f[4], status) || status > 255 || !ParseInteger(f[5], m.mdtm) ||
      !ParseFinite(f[6], powerLine))
    return false;
  m.count = pairs;
  // Each frequency takes two fields in header order, Ip then Qd.
  for (int i = 0; i < pairs; ++i) {
    std::string_view ip, qd;
    if (!fields.Next(ip) || !fields.Next(qd) || !ParseFloat(ip, m.pair[i].ip) || !ParseFloat(qd, m.pair[i].qd))
      return false;
  }
  return true;
}

size_t FormatTrackLine(char* out, size_t size, const TrackRow& row) {
  Appender line{out, out + size};

  line.Number(row.seq);
  line.Put(",");
  line.Number(row.mdtm);
  line.Put(",");
  const Fix& fix = row.fix;
  if (fix.valid) {
    // Only the time of day is written here; the date goes in the last column.
    const uint32_t ms = fix.utcMs % 86400000u;
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u:%02u.%03u,", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u,
                  ms % 1000u);
    line.Put(time);
    line.Fixed(fix.lat, 7);
    line.Put(",");
    line.Fixed(fix.lon, 7);
    line.Put(",");
  } else {
    // Three empty fields keep the column count the same when there is no fix.
    line.Put(",,,");
  }
  line.Number(fix.quality);
  line.Put(",");
  line.Number(fix.satellites);
  line.Put(",");
  // Altitude, HDOP and date are left empty when unknown, so the line still has ten fields.
  if (fix.valid && std::isfinite(fix.altM)) line.Fixed(fix.altM, 2);
  line.Put(",");
  if (fix.valid && std::isfinite(fix.hdop)) line.Fixed(fix.hdop, 1);
  line.Put(",");
  if (fix.valid && fix.dayMs >= 0) {
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(fix.dayMs / kDayMs, y, m, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", y, m, d);
    line.Put(date);
  }
  line.Put("\n");
  // Zero means the buffer was too small, and nothing in out should be used.
  return line.ok ? size_t(line.at - out) : 0;
}

int64_t FixDay(uint32_t utcMs, int64_t nowMs) {
  // today is the UTC midnight at or before nowMs; the double modulo keeps this true for times
  // before 1970 as well.
  const int64_t today = nowMs - ((nowMs % kDayMs) + kDayMs) % kDayMs;
  // A fix time more than twelve hours after the current time of day is taken as yesterday.
  // Example: at 00:05 (300000 ms into the day), a fix at 23:59:59 (86399000 ms) exceeds 300000 +
  // 43200000, so the previous midnight is returned.
  return int64_t(utcMs) > nowMs - today + kDayMs / 2 ? today - kDayMs : today;
}

bool ParseTrackLine(std::string_view text, TrackRow& row) {
  Fields fields(text);
  std::string_view f[10];
  for (size_t i = 0; i < 7; ++i) {
    if (!fields.Next(f[i])) return false;
  }
  // Seven fields is the short form; anything longer must be exactly ten fields.
  const bool longForm = !fields.AtEnd();
  for (size_t i = 7; longForm && i < 10; ++i) {
    if (!fields.Next(f[i])) return false;
  }
  if (!fields.AtEnd()) return false;
  row = TrackRow{};
  if (!ParseInteger(f[0], row.seq) || !ParseInteger(f[1], row.mdtm)) return false;
  Fix& fix = row.fix;
  if (!ParseInteger(f[5], fix.quality) || fix.quality < 0 || fix.quality > 9 ||
      !ParseInteger(f[6], fix.satellites) || fix.satellites < 0 || fix.satellites > 99)
    return false;
  // A row without a fix is accepted with fix.valid false, after quality and satellites have still
  // been checked.
  if (f[2].empty() && f[3].empty() && f[4].empty()) return true; // no fix yet
  if (!ParseTimeOfDay(f[2], fix.utcMs) || !ParseFinite(f[3], fix.lat) || !ParseFinite(f[4], fix.lon) ||
      std::fabs(fix.lat) > 90 || std::fabs(fix.lon) > 180)
    return false;
  // In the short form fields 7 to 9 stay empty, so these checks pass and altitude, HDOP and date
  // keep their defaults.
  if (!f[7].empty() && (!ParseFinite(f[7], fix.altM) || std::fabs(fix.altM) > kHighestAltitudeM)) return false;
  if (!f[8].empty() && (!ParseFinite(f[8], fix.hdop) || fix.hdop < 0 || fix.hdop > kLargestHdop)) return false;
  if (!f[9].empty() && !ParseDate(f[9], fix.dayMs)) return false;
  fix.valid = true;
  return true;
}

FileTail::~FileTail() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileTail::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  return file_ != nullptr;
}

size_t FileTail::Read(char* buffer, size_t size) {
  if (file_ == nullptr) return 0;
  const size_t n = std::fread(buffer, 1, size, file_);
  if (n < size) {
    if (std::ferror(file_)) failed_ = true;
    // Clearing the end-of-file flag lets a later Read return bytes appended since then; bytes_
    // counts everything read so far.
    std::clearerr(file_); // at the end for now: the writer may append more
  }
  bytes_ += n;
  return n;
}


TrackFile ReadTrack(const std::string& path, size_t limit, std::vector<TrackRow>& rows, size_t* damaged,
                    std::string& why) {
  bool first = true, badHeader = false;
  auto onLine = [&](std::string_view text) {
    if (first) {
      first = false;
      // A wrong first line stops the read at once.
      badHeader = !IsTrackHeader(Trim(text));
      return !badHeader;
    }
    if (Trim(text).empty()) return true;
    TrackRow row;
    if (!ParseTrackLine(text, row)) {
      ++*damaged;
      return true;
    }
    // Returning false at the limit ends the read without adding this row.
    if (rows.size() == limit) return false;
    rows.push_back(row);
    return true;
  };
  if (!ReadLines(path, onLine, damaged, why)) return TrackFile::kUnreadable;
  if (badHeader) return TrackFile::kNoHeader;
  // If first is still true, the file had no line at all.
  return first ? TrackFile::kEmpty : TrackFile::kRead;
}

} // namespace survey
