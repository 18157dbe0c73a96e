#include "instrument/datalogger.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "transport/ffq.h"
#include "transport/report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace tav {

namespace {

constexpr unsigned kMaxSuffix = 999;
constexpr uint64_t kReportEveryMs = 1000; // write errors reported at most this often
constexpr size_t kStepLimit = 1023; // characters one formatting step may add

bool Exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Creates path exclusively; on failure prints why and returns null.
std::FILE* CreateNew(const std::string& path, int line, const char* function) {
  std::FILE* file = platform::CreateNewFile(path.c_str());
  if (file == nullptr) {
    const int error = errno;
    ReportError("tav", line, function, "cannot create %s: %s", path.c_str(), std::strerror(error));
  }
  return file;
}

// v as printf's "%.<precision>f" prints it, whatever the process locale
// (to_chars rounds exactly, as glibc's printf does). Returns the end.
char* PutFixed(char* out, char* end, double v, int precision) {
  return std::to_chars(out, end, v, std::chars_format::fixed, precision).ptr;
}

// Appends v as "%.3f" would print it, followed by tail, and returns the end.
// A float times 1000 is exact in double, so rounding that product to the
// nearest integer (ties to even, as printf rounds) gives printf's digits;
// values beyond 2^53 thousandths, infinities and NaNs take the general path.
// out must have room for 48 bytes.
char* PutFixed3(char* out, float v, char tail) {
  const double scaled = std::fabs(double(v)) * 1000.0;
  if (!(scaled < 9007199254740992.0)) {
    out = PutFixed(out, out + 47, double(v), 3);
    *out++ = tail;
    return out;
  }
  uint64_t q = uint64_t(std::nearbyint(scaled));
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + q % 10);
    q /= 10;
  } while (q > 0 || n < 4);
  if (std::signbit(v)) *out++ = '-';
  while (n > 3) *out++ = digits[--n];
  *out++ = '.';
  while (n > 0) *out++ = digits[--n];
  *out++ = tail;
  return out;
}

} // namespace

DataLogger::DataLogger() = default;

DataLogger::~DataLogger() {
  Stop();
  std::lock_guard<platform::Lock> g(fileLock_);
  logging_ = false;
  tsActive_ = false;
  CloseSurveyFiles();
  CloseTSFile();
}

void DataLogger::Link(FFQ* input, FFQ* pool) {
  input_ = input;
  pool_ = pool;
}

int DataLogger::Start() {
  return worker_.Start([this] { Step(); }, platform::Priority::Normal);
}

void DataLogger::Stop() {
  worker_.Stop([this] {
    if (input_ != nullptr) input_->Wake();
  });
}

void DataLogger::ResetCounters() {
  line_ = 0;
  mark_ = 0;
}

int DataLogger::LogOpen(const char* baseName, const LogOptions* options) {
  if (baseName == nullptr) return 2;
  std::lock_guard<platform::Lock> g(fileLock_);
  if (logging_) return kLogAlreadyOn;

  // The first suffix ("", "_001", "_002", ...) under which neither file exists.
  std::string em, side;
  for (unsigned k = 0;; ++k) {
    char suffix[8] = "";
    if (k > 0) std::snprintf(suffix, sizeof suffix, "_%03u", k);
    em = std::string(baseName) + suffix + "_em.csv";
    side = std::string(baseName) + suffix + "_gps.csv";
    if (!Exists(em.c_str()) && !Exists(side.c_str())) break;
    if (k == kMaxSuffix) {
      TAV_ERROR("tav", "DataLogger::LogOpen", "no free file name for %s", baseName);
      return kFileError;
    }
  }

  SayFormat(TAV_DIAG_INFO, Stream::Out, "opening file:%s\n", em.c_str());
  std::FILE* measurement = CreateNew(em, __LINE__, "DataLogger::LogOpen");
  if (measurement == nullptr) return kFileError;
  std::FILE* sideFile = CreateNew(side, __LINE__, "DataLogger::LogOpen");
  if (sideFile == nullptr) {
    std::fclose(measurement);
    std::remove(em.c_str()); // empty, and ours: created exclusively above
    return kFileError;
  }

  writeErrors_ = 0;
  reportedAt_ = 0;
  name_ = em;
  sideName_ = side;
  if (options != nullptr) {
    lineLength_ = 0;
    Append("ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,");
    const unsigned n = std::min<unsigned>(options->freqCount, TAV_MAX_FREQS);
    for (unsigned i = 0; i < n; ++i) {
      const long long f = static_cast<long long>(options->freqs[i]) * options->multiplier;
      Append("%lldHz_Ip,%lldHz_Qd,", f, f);
    }
    WriteLine(measurement);
  }

  measurement_ = measurement;
  side_ = sideFile;
  paused_ = false;
  logging_ = true;
  return 0;
}

int DataLogger::LogClose() {
  std::lock_guard<platform::Lock> g(fileLock_);
  logging_ = false;
  CloseSurveyFiles();
  return 0;
}

int DataLogger::LogPaused() {
  const bool nowPaused = !paused_;
  paused_ = nowPaused;
  if (nowPaused) return 1;
  ++line_;
  return 0;
}

int DataLogger::LogMark() {
  if (paused_) return mark_;
  return ++mark_;
}

int DataLogger::TSLogOpen(const char* baseName) {
  if (baseName == nullptr) return 2;
  std::lock_guard<platform::Lock> g(fileLock_);
  tsActive_ = false;
  CloseTSFile();
  // An existing file is never overwritten.
  std::FILE* file = CreateNew(std::string(baseName) + ".ts.csv", __LINE__, "DataLogger::TSLogOpen");
  if (file == nullptr) return kFileError;
  ts_ = file;
  tsName_ = std::string(baseName) + ".ts.csv";
  tsSamples_ = 0;
  tsActive_ = true;
  return 0;
}

int DataLogger::TSLogClose() {
  std::lock_guard<platform::Lock> g(fileLock_);
  tsActive_ = false;
  CloseTSFile();
  return 0;
}

void DataLogger::CloseSurveyFiles() {
  if (measurement_ != nullptr) std::fclose(measurement_);
  if (side_ != nullptr) std::fclose(side_);
  measurement_ = side_ = nullptr;
}

void DataLogger::CloseTSFile() {
  if (ts_ != nullptr) std::fclose(ts_);
  ts_ = nullptr;
}

void DataLogger::Step() {
  uint8_t* packet = input_ != nullptr ? input_->Pop(kFfqWaitForever) : nullptr;
  if (packet == nullptr) return;
  Handle(packet);
  pool_->Push(packet);
}

void DataLogger::Handle(const uint8_t* packet) {
  const uint8_t length = packet[1];
  if (length < 16 || !(logging_ || tsActive_)) return;
  std::lock_guard<platform::Lock> g(fileLock_);
  const uint8_t type = packet[3];
  if (tsActive_ && type == TSD::kType) {
    HandleTSD(packet);
    return;
  }
  if (!logging_ || paused_) return;
  if (const Logged* kind = Find(type); kind != nullptr) {
    lineLength_ = 0;
    if ((this->*kind->format)(packet, packet[2] & 0x0Fu)) {
      WriteLine(kind->file == File::Measurement ? measurement_ : side_);
    }
  }
  bytesLogged_ += length;
}

void DataLogger::HandleTSD(const uint8_t* packet) {
  if (tsd_.Parse(packet) != kParseOk) return;
  lineLength_ = 0;
  if (tsd_.block == 0 && tsd_.samples != 0) {
    Append("%d samples, (%dBP of BXRXDATA), with Errorcode %u, FrID=%d Stacks=%d\nBx, Rx\n", int(tsd_.samples), 1,
           unsigned(tsd_.extra), int(tsd_.frameId), int(tsd_.stacks));
  }
  for (unsigned i = 0; i < tsd_.count; ++i) {
    AppendFixed(tsd_.pair[i].bx, 0, 12, true);
    Append(", ");
    AppendFixed(tsd_.pair[i].rx, 0, 12, true);
    Append(", %u \n", unsigned(tsd_.block) * tsd_.count + i);
    ++tsSamples_;
  }
  WriteLine(ts_);
  if (tsd_.EndOfSeries()) {
    tsActive_ = false;
    CloseTSFile();
    Say(TAV_DIAG_INFO, Stream::Out, "\r LogTSOff..OK    \n");
  }
}

// The kinds that are logged. Kinds not listed here (RSTATUS, RADAS, MAGD and
// the position records) are not; a TSD goes to the time-series file instead
// while a time series is recorded.
const DataLogger::Logged DataLogger::kLogged[] = {
    {NEMD::kType, File::Measurement, &DataLogger::Decoded<NEMD>},
    {UEMD::kType, File::Measurement, &DataLogger::Decoded<UEMD>},
    {TACD::kType, File::Measurement, &DataLogger::Decoded<TACD>},
    {RTD::kType, File::Side, &DataLogger::Decoded<RTD>},
    {TSD::kType, File::Side, &DataLogger::KindLine},
    {RDEBUG::kType, File::Side, &DataLogger::KindLine},
};

const DataLogger::Logged* DataLogger::Find(uint8_t type) {
  for (const Logged& kind : kLogged) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

template <class Record>
bool DataLogger::Decoded(const uint8_t* packet, unsigned id) {
  Record& record = std::get<Record>(decoded_);
  if (record.Parse(packet) != kParseOk) return false;
  Line(record, id);
  return true;
}

// Begins with its line feed.
void DataLogger::Line(const NEMD& nemd, unsigned id) {
  lastEmStatus_ = nemd.extra;
  Append("\n%2u,%5u,%d,%d,%u,%u,", id, unsigned(nemd.sequence), line_.load(), mark_.load(), unsigned(nemd.extra),
         unsigned(nemd.time));
  AppendFixed(nemd.powerLine, 3, 10);
  Append(",");
  AppendPairs(nemd.pair, nemd.count);
}

// Carries the status of the last logged NEMD; ends with CR LF.
void DataLogger::Line(const UEMD& uemd, unsigned id) {
  Append("%2u, %u, %u, ", id, unsigned(uemd.time), unsigned(lastEmStatus_));
  const unsigned n = uemd.Entries();
  for (const IQPair* pairs : {uemd.first, uemd.second}) {
    for (unsigned i = 0; i < n; ++i) AppendFixed(pairs[i].ip, 3), Append(", ");
    for (unsigned i = 0; i < n; ++i) AppendFixed(pairs[i].qd, 3), Append(", ");
  }
  Append("\r\n");
}

// Continues the measurement line: no line end.
void DataLogger::Line(const TACD& tacd, unsigned id) {
  Append("%2u,%u,", id, unsigned(tacd.mode));
  AppendFixed(tacd.value8, 1);
  Append(",%u,", unsigned(tacd.time));
  AppendFixed(tacd.value4, 3);
  Append(",");
  AppendPairs(tacd.pair, tacd.count);
}

// The text on one line: its CRs and LFs become dots.
void DataLogger::Line(const RTD& rtd, unsigned id) {
  Append("%2X,%5u,%u,%u,%u,", (unsigned(rtd.channel) << 8) + id, unsigned(rtd.number), unsigned(rtd.extra),
         unsigned(rtd.time), unsigned(rtd.textLength));
  const size_t textStart = lineLength_;
  Append("%s\n", rtd.text);
  for (size_t i = textStart; i + 1 < lineLength_; ++i) {
    if (lineBuffer_[i] == '\r' || lineBuffer_[i] == '\n') lineBuffer_[i] = '.';
  }
}

// Kinds logged without their content: the type code and the length.
bool DataLogger::KindLine(const uint8_t* packet, unsigned) {
  Append("%u,%u\n", unsigned(packet[3]), unsigned(packet[1]));
  return true;
}

void DataLogger::Append(const char* format, ...) {
  const size_t room = sizeof lineBuffer_ - lineLength_;
  const size_t limit = std::min(room, kStepLimit + 1);
  if (limit <= 1) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(lineBuffer_ + lineLength_, limit, format, args);
  va_end(args);
  if (n > 0) lineLength_ += std::min(size_t(n), limit - 1);
}

// v as "%<width>.<precision>f" would print it (with space: "% ..."),
// whatever the process locale.
void DataLogger::AppendFixed(double v, int precision, int width, bool space) {
  char digits[400]; // the longest double in fixed notation, with a margin
  char* at = digits;
  if (space && !std::signbit(v)) *at++ = ' ';
  at = PutFixed(at, digits + sizeof digits, v, precision);
  const size_t length = size_t(at - digits);
  const size_t pad = width > 0 && size_t(width) > length ? size_t(width) - length : 0;
  if (sizeof lineBuffer_ - lineLength_ <= pad + length) return;
  std::memset(lineBuffer_ + lineLength_, ' ', pad);
  std::memcpy(lineBuffer_ + lineLength_ + pad, digits, length);
  lineLength_ += pad + length;
}

// "%.3f,%.3f," per pair.
void DataLogger::AppendPairs(const IQPair* pairs, unsigned count) {
  constexpr size_t kWorstPair = 2 * 48; // two values of any magnitude
  for (unsigned i = 0; i < count && sizeof lineBuffer_ - lineLength_ > kWorstPair; ++i) {
    char* end = PutFixed3(lineBuffer_ + lineLength_, pairs[i].ip, ',');
    end = PutFixed3(end, pairs[i].qd, ',');
    lineLength_ = size_t(end - lineBuffer_);
  }
}

void DataLogger::WriteLine(std::FILE* file) {
  if (file == nullptr || lineLength_ == 0) return;
  errno = 0;
  const bool written = std::fwrite(lineBuffer_, 1, lineLength_, file) == lineLength_;
  if (std::fflush(file) == 0 && written) return;
  const int error = errno;
  const uint32_t count = ++writeErrors_;
  // The first failure at once, then at most one line a second: a full disk
  // fails every line.
  const uint64_t now = platform::TickMs();
  if (count > 1 && now - reportedAt_ < kReportEveryMs) return;
  reportedAt_ = now;
  const std::string& name = file == ts_ ? tsName_ : file == side_ ? sideName_ : name_;
  TAV_ERROR("tav", "DataLogger::WriteLine", "cannot write %s: %s (%u lines lost since the survey began)",
            name.c_str(), error != 0 ? std::strerror(error) : "write failed", unsigned(count));
}

} // namespace tav
