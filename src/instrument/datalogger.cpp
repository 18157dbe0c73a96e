#include "instrument/datalogger.h"

#include "transport/ffq.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace tav {

namespace {

constexpr unsigned kMaxSuffix = 999;
constexpr size_t kStepLimit = 1023; // characters one formatting step may add

bool Exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// base + suffix + tail into out (capacity bytes); false when it does not fit.
bool Compose(char* out, size_t capacity, const char* base, const char* suffix, const char* tail) {
  const int n = std::snprintf(out, capacity, "%s%s%s", base, suffix, tail);
  return n >= 0 && size_t(n) < capacity;
}

// Appends v as "%.3f" would print it, followed by tail, and returns the end.
// A float times 1000 is exact in double, so rounding that product to the
// nearest integer (ties to even, as printf rounds) gives printf's digits;
// values beyond 2^53 thousandths, infinities and NaNs go through sprintf.
char* PutFixed3(char* out, float v, char tail) {
  const double scaled = std::fabs(double(v)) * 1000.0;
  if (!(scaled < 9007199254740992.0)) return out + std::sprintf(out, "%.3f%c", double(v), tail);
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
  if (thread_.Running()) return 0;
  stop_ = false;
  return thread_.Start([this] { Run(); }, platform::Priority::Normal);
}

void DataLogger::Stop() {
  if (!thread_.Running()) return;
  stop_ = true;
  if (input_ != nullptr) input_->Wake();
  thread_.Join();
}

void DataLogger::ResetCounters() {
  line_ = 0;
  mark_ = 0;
}

int DataLogger::LogOpen(const char* baseName, const LogOptions* options) {
  if (baseName == nullptr) return 2;
  std::lock_guard<platform::Lock> g(fileLock_);
  if (logging_) return kLogAlreadyOn;
  if (std::strlen(baseName) >= kLogPathBuffer) return kFileError;

  // The first suffix ("", "_001", "_002", ...) under which neither file exists.
  char em[kLogNameMax + 1];
  char side[kLogNameMax + 1];
  for (unsigned k = 0;; ++k) {
    char suffix[8] = "";
    if (k > 0) std::snprintf(suffix, sizeof suffix, "_%03u", k);
    if (!Compose(em, sizeof em, baseName, suffix, "_em.csv") ||
        !Compose(side, sizeof side, baseName, suffix, "_gps.csv"))
      return kFileError;
    if (!Exists(em) && !Exists(side)) break;
    if (k == kMaxSuffix) return kFileError;
  }

  std::printf("opening file:%s\n", em);
  std::FILE* measurement = std::fopen(em, "wx");
  if (measurement == nullptr) return kFileError;
  std::FILE* sideFile = std::fopen(side, "wx");
  if (sideFile == nullptr) {
    std::fclose(measurement);
    std::remove(em); // empty, and ours: created exclusively above
    return kFileError;
  }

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

  std::memcpy(name_, em, sizeof name_);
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
  char name[kLogPathBuffer];
  if (!Compose(name, sizeof name, baseName, "", ".ts.csv")) return kFileError;
  std::FILE* file = std::fopen(name, "wx"); // an existing file is never overwritten
  if (file == nullptr) return kFileError;
  ts_ = file;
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

void DataLogger::Run() {
  while (!stop_) {
    uint8_t* packet = input_ != nullptr ? input_->Pop(kFfqWaitForever) : nullptr;
    if (packet == nullptr) continue;
    Handle(packet);
    pool_->Push(packet);
  }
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
  if (InFilter(type)) FormatRecord(packet, type);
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
    Append("% 12.0f, % 12.0f, %u \n", double(tsd_.pair[i].bx), double(tsd_.pair[i].rx),
           unsigned(tsd_.block) * tsd_.count + i);
    ++tsSamples_;
  }
  WriteLine(ts_);
  if (tsd_.EndOfSeries()) {
    tsActive_ = false;
    CloseTSFile();
    std::printf("\r LogTSOff..OK    \n");
  }
}

void DataLogger::FormatRecord(const uint8_t* packet, uint8_t type) {
  const unsigned id = packet[2] & 0x0Fu;
  lineLength_ = 0;
  switch (type) {
  case NEMD::kType:
    if (nemd_.Parse(packet) != kParseOk) return;
    lastEmStatus_ = nemd_.extra;
    Append("\n%2u,%5u,%d,%d,%u,%u,%10.3f,", id, unsigned(nemd_.sequence), line_.load(), mark_.load(),
           unsigned(nemd_.extra), unsigned(nemd_.time), double(nemd_.powerLine));
    AppendPairs(nemd_.pair, nemd_.count);
    WriteLine(measurement_);
    return;
  case UEMD::kType: {
    if (uemd_.Parse(packet) != kParseOk) return;
    Append("%2u, %u, %u, ", id, unsigned(uemd_.time), unsigned(lastEmStatus_));
    const unsigned n = uemd_.Entries();
    for (unsigned i = 0; i < n; ++i) Append("%.3f, ", double(uemd_.first[i].ip));
    for (unsigned i = 0; i < n; ++i) Append("%.3f, ", double(uemd_.first[i].qd));
    for (unsigned i = 0; i < n; ++i) Append("%.3f, ", double(uemd_.second[i].ip));
    for (unsigned i = 0; i < n; ++i) Append("%.3f, ", double(uemd_.second[i].qd));
    Append("\r\n");
    WriteLine(measurement_);
    return;
  }
  case TACD::kType:
    if (tacd_.Parse(packet) != kParseOk) return;
    Append("%2u,%u,%.1f,%u,%.3f,", id, unsigned(tacd_.mode), double(tacd_.value8), unsigned(tacd_.time),
           double(tacd_.value4));
    AppendPairs(tacd_.pair, tacd_.count);
    WriteLine(measurement_);
    return;
  case RTD::kType: {
    if (rtd_.Parse(packet) != kParseOk) return;
    Append("%2X,%5u,%u,%u,%u,", (unsigned(rtd_.channel) << 8) + id, unsigned(rtd_.number), unsigned(rtd_.extra),
           unsigned(rtd_.time), unsigned(rtd_.textLength));
    const size_t textStart = lineLength_;
    Append("%s\n", rtd_.text);
    for (size_t i = textStart; i + 1 < lineLength_; ++i) {
      if (lineBuffer_[i] == '\r' || lineBuffer_[i] == '\n') lineBuffer_[i] = '.';
    }
    WriteLine(side_);
    return;
  }
  default:
    Append("%u,%u\n", unsigned(type), unsigned(packet[1]));
    WriteLine(side_);
    return;
  }
}

bool DataLogger::InFilter(uint8_t type) const {
  return std::find(types_, types_ + typeCount_, type) != types_ + typeCount_;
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
  const bool written = std::fwrite(lineBuffer_, 1, lineLength_, file) == lineLength_;
  if (std::fflush(file) != 0 || !written) ++writeErrors_;
}

} // namespace tav
