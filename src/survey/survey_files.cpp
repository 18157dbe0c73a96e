#include "survey_files.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace survey {

namespace {

constexpr std::string_view kFixedColumns[] = {"ID", "Seq", "Line", "Mark", "EmSt", "mdtm", "PwLn"};
constexpr int kFixed = 7;
constexpr double kMaxHz = 1e10; // 16-bit frequency times a 16-bit multiplier fits well below

// Splits text at commas, one field per Next().
class Fields {
public:
  explicit Fields(std::string_view text) : rest_(text) {}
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

template <class T> bool ParseInteger(std::string_view text, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool ParseFinite(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool ParseFloat(std::string_view text, float& value) {
  double v = 0;
  if (!ParseFinite(text, v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
  value = float(v);
  return true;
}

// "990Hz_Ip" -> 990 with suffix "Hz_Ip".
bool ParseFrequencyColumn(std::string_view column, std::string_view suffix, double& hz) {
  if (column.size() <= suffix.size() || column.substr(column.size() - suffix.size()) != suffix) return false;
  uint64_t value = 0;
  if (!ParseInteger(column.substr(0, column.size() - suffix.size()), value)) return false;
  if (value == 0 || double(value) > kMaxHz) return false;
  hz = double(value);
  return true;
}

// "hh:mm:ss.sss" -> ms of the day.
bool ParseTimeOfDay(std::string_view text, uint32_t& ms) {
  unsigned h = 0, m = 0;
  double s = 0;
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return false;
  if (!ParseInteger(text.substr(0, 2), h) || !ParseInteger(text.substr(3, 2), m) ||
      !ParseFinite(text.substr(6), s))
    return false;
  if (h > 23 || m > 59 || s < 0 || s >= 60) return false;
  ms = uint32_t(h * 3600000u + m * 60000u + unsigned(std::lround(s * 1000.0)));
  return true;
}

// Appends within [at, end); any overflow fails the whole text.
struct Appender {
  char* at;
  char* end;
  bool ok = true;
  void Put(std::string_view text) {
    if (size_t(end - at) < text.size()) ok = false;
    if (!ok) return;
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void Check(std::to_chars_result r) {
    if (r.ec != std::errc()) ok = false;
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
  if (!ParseInteger(f[0], id) || id > 15 || !ParseInteger(f[1], m.seq) || !ParseInteger(f[2], m.line) ||
      !ParseInteger(f[3], m.mark) || !ParseInteger(f[4], status) || status > 255 || !ParseInteger(f[5], m.mdtm) ||
      !ParseFinite(f[6], powerLine))
    return false;
  m.count = pairs;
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
    line.Put(",,,");
  }
  line.Number(fix.quality);
  line.Put(",");
  line.Number(fix.satellites);
  line.Put("\n");
  return line.ok ? size_t(line.at - out) : 0;
}

bool ParseTrackLine(std::string_view text, TrackRow& row) {
  Fields fields(text);
  std::string_view f[7];
  for (auto& field : f) {
    if (!fields.Next(field)) return false;
  }
  if (!fields.AtEnd()) return false;
  row = TrackRow{};
  if (!ParseInteger(f[0], row.seq) || !ParseInteger(f[1], row.mdtm)) return false;
  Fix& fix = row.fix;
  if (!ParseInteger(f[5], fix.quality) || fix.quality < 0 || fix.quality > 9 ||
      !ParseInteger(f[6], fix.satellites) || fix.satellites < 0 || fix.satellites > 99)
    return false;
  if (f[2].empty() && f[3].empty() && f[4].empty()) return true; // no fix yet
  if (!ParseTimeOfDay(f[2], fix.utcMs) || !ParseFinite(f[3], fix.lat) || !ParseFinite(f[4], fix.lon) ||
      std::fabs(fix.lat) > 90 || std::fabs(fix.lon) > 180)
    return false;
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
    std::clearerr(file_); // at the end for now: the writer may append more
  }
  bytes_ += n;
  return n;
}

} // namespace survey
