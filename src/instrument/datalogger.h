// DataLogger: survey logging.
//
// The logging thread pops decoded streaming packets from its input queue
// ("qC4", or "qC6" while a calibration runs), writes one text line per
// accepted record and returns every buffer to the receive pool ("qCR"),
// whatever happened to it.
//
// Files: base + suffix + "_em.csv" (measurement lines: NEMD, UEMD, TACD),
// base + suffix + "_gps.csv" (side file: RTD text and other kinds of the type
// filter) and, on request, base + ".ts.csv" (time series from TSD blocks).
// Files are created exclusively: an existing file is never overwritten.
//
// The control operations run on the caller's thread; one lock guards the
// file handles against the logging thread. Per record nothing is allocated:
// lines are built in one buffer of the logger. Numbers are written the same
// whatever the process locale.
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"
#include "protocol/catalogue.h"
#include "protocol/stream_records.h"
#include "transport/worker.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

namespace tav {

class FFQ;

constexpr int kLogAlreadyOn = TAV_ERR_LOG_ON;
constexpr int kFileError = TAV_ERR_FILE;

class DataLogger {
public:
  DataLogger();
  // Stops the thread, flushes and closes every file.
  ~DataLogger();
  DataLogger(const DataLogger&) = delete;
  DataLogger& operator=(const DataLogger&) = delete;

  // Input queue and receive pool. Change the input only while the thread is
  // stopped.
  void Link(FFQ* input, FFQ* pool);
  void SetInput(FFQ* input) { input_ = input; }
  FFQ* Input() const { return input_; }
  // 0, or 103 when the thread cannot be created; 0 when it already runs.
  int Start();
  // Sets the stop flag, wakes the input queue once and waits for the thread.
  // Packets still queued stay there for the next Start.
  void Stop();
  bool Running() const { return worker_.Running(); }

  // Survey line and marker numbers back to 0.
  void ResetCounters();

  // 0; 101 logging already on; 2 null name; 22 a file cannot be created
  // (the system's reason is printed). Any path the system accepts will do.
  // options may be null (no header).
  int LogOpen(const char* baseName, const LogOptions* options);
  // Logging off; the measurement and side files are closed. 0.
  int LogClose();
  // Toggles pause: 1 now paused, 0 resumed (the line number then advances).
  int LogPaused();
  // The new marker number while running, the current one while paused.
  int LogMark();
  // Closes any open time-series file, then creates base + ".ts.csv". 0; 2
  // null name; 22 the file exists or cannot be made (the reason is printed).
  int TSLogOpen(const char* baseName);
  // Time series off and its file closed. 0.
  int TSLogClose();

  // Statistics.
  // Survey-file writes that failed since LogOpen (each reported as an error
  // line, at most one a second).
  uint32_t WriteErrors() const { return writeErrors_; }
  uint64_t BytesLogged() const { return bytesLogged_; }
  uint32_t TSSamples() const { return tsSamples_; }
  int Line() const { return line_; }
  int Mark() const { return mark_; }
  // The measurement file name last built by LogOpen.
  const char* Name() const { return name_.c_str(); }

private:
  void Step();
  void Handle(const uint8_t* packet);
  void HandleTSD(const uint8_t* packet);
  // The file a logged kind's lines go to.
  enum class File : uint8_t { Measurement, Side };
  // One row per logged kind: its type code, its file and the formatter that
  // builds its line (false: the record did not decode, nothing is written).
  struct Logged {
    uint8_t type;
    File file;
    bool (DataLogger::*format)(const uint8_t* packet, unsigned id);
  };
  static const Logged kLogged[];
  // The row of a type code; null for kinds that are not logged.
  static const Logged* Find(uint8_t type);

  template <class Record>
  bool Decoded(const uint8_t* packet, unsigned id);
  void Line(const NEMD& nemd, unsigned id);
  void Line(const UEMD& uemd, unsigned id);
  void Line(const TACD& tacd, unsigned id);
  void Line(const RTD& rtd, unsigned id);
  bool KindLine(const uint8_t* packet, unsigned id);
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendFixed(double v, int precision, int width = 0, bool space = false);
  void AppendPairs(const IQPair* pairs, unsigned count);
  void WriteLine(std::FILE* file);
  void CloseSurveyFiles();
  void CloseTSFile();

  Worker worker_;
  FFQ* input_ = nullptr;
  FFQ* pool_ = nullptr;

  // Files and the state the logging thread reads; changed under fileLock_.
  platform::Lock fileLock_;
  std::FILE* side_ = nullptr;
  std::FILE* measurement_ = nullptr;
  std::FILE* ts_ = nullptr;
  std::atomic<bool> logging_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> tsActive_{false};
  std::string name_;      // the measurement file
  std::string sideName_;  // the side file
  std::string tsName_;    // the time-series file
  uint64_t reportedAt_ = 0; // last write error reported (ms); logging thread

  std::atomic<int> line_{0};
  std::atomic<int> mark_{0};
  std::atomic<uint32_t> writeErrors_{0};
  std::atomic<uint64_t> bytesLogged_{0};
  std::atomic<uint32_t> tsSamples_{0};

  // Record formatting; under fileLock_.
  uint8_t lastEmStatus_ = 0;
  std::tuple<NEMD, UEMD, TACD, RTD> decoded_;
  TSD tsd_;
  char lineBuffer_[8192];
  size_t lineLength_ = 0;
};

} // namespace tav
