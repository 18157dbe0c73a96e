// Calibration: measures new correction tables on the running instrument.
//
// Modes:
//   free air  the instrument away from any target; the mean of 150 records,
//             divided by the current quotient correction, becomes the offset
//             correction;
//   ferrite   the mean of 50 records with the ferrite target at the sensor
//             ("ON") and of 50 without it ("OFF") give the quotient
//             correction: QFact_i = Q_i / (ON_i - OFF_i) x K, where K gives
//             the factor of the lowest receive frequency the magnitude 1.
// Sums and means are 32-bit floats; divisions and magnitudes 64-bit complex.
//
// While a calibration runs its thread sits between the data node and the
// survey logger: it pops what the node writes ("qC4"), averages the
// electromagnetic records of the acquisition in progress and passes every
// buffer on to "qC6", which the logger reads meanwhile. An averaged record
// reaches the logger with its pairs replaced by the running means. The
// logger's input changes only while its thread is stopped.
//
// The client drives the procedure by steps (ITAV::Calibrate, TAV_CAL_*):
//   17, 19  start a ferrite calibration; 18 a free-air one. Result: RunEM's
//           (1 while another calibration of the process runs; 103 when the
//           thread cannot start, everything then put back as it was)
//   1, 2    (re)start acquisition: ferrite ON / OFF; in free air both mean
//           free air. Each restart resets only its own sums. 0
//   0       progress: first = ON count, second = OFF count (free air: 0, 0). 0
//   4       accept: write the result as the quotient (ferrite) or offset
//           (free air) table, id 12345, and end; SetCorr's result. While no
//           result is complete, one of its pairs is not a finite number
//           (a zero divisor: equal ON and OFF readings, a zero quotient
//           pair) or, in ferrite mode, one of its factors is zero (no ON/OFF
//           difference at the scaling frequency, for instance when the
//           lowest receive frequency lies beyond the record's pairs): 2,
//           nothing written, the calibration goes on
//   16      end without writing; RunEM's result
//   other   nothing; 0
// Starts, accept and end block on instrument commands; 0, 1 and 2 return at
// once.
// The start zeroes the instrument's offset table (acquisitions run without
// offset correction); ending without accept leaves it zeroed.
//
// The calibration thread prints the acquisition lines, results and the next
// prompt, whose keys name the client's dialogue: "S" ON (step 1), "s" OFF
// (step 2), "A" accept (step 4), "c" cancel (step 16).
//
// Threads: steps come from one client thread at a time; the calibration
// thread reads the acquisition state under a lock held per record. Only one
// calibration runs per process.
#pragma once
#include "WcTAV32.h"
#include "platform/sync.h"
#include "protocol/stream_records.h"
#include "transport/worker.h"

#include <cstdint>
#include <memory>

namespace tav {

class DataLogger;
class FFQ;

// What a calibration works with; all of it belongs to the instrument object
// and outlives the calibration.
struct CalibrationLinks {
  ITAV& instrument; // acquisition, configuration reads, SetCorr
  DataLogger& logger;
  FFQ* input;  // what the data node writes ("qC4")
  FFQ* output; // what the logger reads while the calibration runs ("qC6")
  FFQ* pool;   // free receive buffers ("qCR")
};

class Calibration {
public:
  static bool IsStart(int step) { return step >= TAV_CAL_FERRITE && step <= TAV_CAL_FERRITE_ALSO; }

  // Runs a start step. Null when nothing runs afterwards; result is the
  // step's result either way.
  static std::unique_ptr<Calibration> Start(int step, const CalibrationLinks& links, int& result);

  // Abandon, then the process may start another calibration.
  ~Calibration();
  Calibration(const Calibration&) = delete;
  Calibration& operator=(const Calibration&) = delete;

  // Steps 0, 1, 2, 4, 16 and the others; first and second may be null.
  int Step(int step, int* first, int* second);
  // After an accept that wrote, or an end: the object has nothing left to do.
  bool Ended() const { return ended_; }
  // Ends at once without a command to the instrument (disconnect): the
  // thread joined, the logger back on the data node's queue.
  void Abandon();

private:
  struct Accumulator {
    IQPair sum[TAV_MAX_FREQS]; // sums while acquiring; means once complete
    uint16_t count;            // records taken
    uint8_t pairs;             // pairs of the record that completed it
  };
  struct Result {
    bool ready;
    uint16_t count;
    IQPair pair[TAV_MAX_FREQS];
  };

  Calibration(const CalibrationLinks& links, bool freeAir);
  int Begin();
  void Relay();
  void Take(uint8_t* packet);
  void Complete(Accumulator& acc, uint8_t kind);
  void ComputeOffsets();
  void ComputeFactors();
  bool Sound(const Result& result) const;
  int Accept();
  int End();
  void StopRelay();
  void RestoreLogger();
  uint16_t Target() const { return freeAir_ ? TAV_CAL_FREE_AIR_RECORDS : TAV_CAL_FERRITE_RECORDS; }
  bool Done(const Accumulator& acc) const { return acc.count >= Target(); }

  CalibrationLinks links_;
  const bool freeAir_;
  bool relaying_ = false; // thread runs, logger on the output queue
  bool ended_ = false;

  // The active configuration at the start (offset pairs zeroed).
  BasicPar basic_{};
  OperPar oper_{};
  HWPar hw_{};
  FreqTable rx_{};
  FreqTable tx_{};
  CorrTable quot_{};
  CorrTable offs_{};

  Worker worker_;
  NEMD record_; // the calibration thread's decode

  // Shared by the client's steps and the calibration thread.
  platform::Lock lock_;
  uint8_t kind_ = 0; // 0 none, 1 ferrite ON or free air, 2 ferrite OFF or free air
  Accumulator air_{}, on_{}, off_{};
  Result result_{};
};

} // namespace tav
