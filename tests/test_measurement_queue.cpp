// The measurement queue: on its own (order, overwriting, waking), and
// through the library's flat functions against the emulator, where every
// record the emulator sends must come out once, in order.
#include "platform/clock.h"
#include "protocol/measurement_queue.h"
#include "protocol/stream_records.h"
#include "tavsim.h"
#include "wctav_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Fields derive from the sequence so tests can recompute them: time is 10 × sequence, status its
// low 16 bits, pair i is (sequence + i, -(sequence + i)); Record(1003) has pair[1].qd = -1004.
NEMD Record(uint32_t sequence, uint8_t count = 2) {
  NEMD nemd;
  nemd.sequence = sequence;
  nemd.time = sequence * 10;
  nemd.status = uint16_t(sequence);
  nemd.flags = 7;
  nemd.count = count;
  for (uint8_t i = 0; i < count; ++i) nemd.pair[i] = {float(sequence) + i, -float(sequence) - i};
  return nemd;
}

// Drains the queue in reads of at most max records.
std::vector<TavMeasurement> Drain(MeasurementQueue& queue, int max, uint64_t* lost = nullptr) {
  std::vector<TavMeasurement> all;
  std::vector<TavMeasurement> batch(static_cast<size_t>(max));
  int count = 0;
  while (queue.Read(batch.data(), max, 0, &count, lost) == TAV_OK) {
    EXPECT_GE(count, 1);
    EXPECT_LE(count, max);
    all.insert(all.end(), batch.begin(), batch.begin() + count);
  }
  return all;
}

// number counts pushes from 1 whatever the sequence, and sequence is 1000 + number. Past capacity
// the oldest are overwritten: 40 pushes into 16 slots lose 24 and leave numbers 25 to 40.
TEST(MeasurementQueue, KeepsOrderOverwritesTheOldestAndCountsWhatItLost) {
  struct Case {
    const char* name;
    int capacity;
    uint32_t pushed;
    int max; // records per read
    uint64_t firstNumber, lost;
  };
  const Case cases[] = {
      {"fits, read in pieces", 16, 10, 4, 1, 0},
      {"exactly full", 16, 16, 100, 1, 0},
      {"one too many", 16, 17, 5, 2, 1},
      {"wrapped twice and a half", 16, 40, 100, 25, 24},
      {"wrapped, read one by one", 16, 37, 1, 22, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasurementQueue queue;
    ASSERT_EQ(queue.Open(c.capacity), TAV_OK);
    for (uint32_t s = 1; s <= c.pushed; ++s) queue.Push(Record(1000 + s), nullptr);
    // 99 must be overwritten with the real loss count.
    uint64_t lost = 99;
    const std::vector<TavMeasurement> got = Drain(queue, c.max, &lost);
    EXPECT_EQ(lost, c.lost);
    ASSERT_EQ(got.size(), c.pushed - c.lost);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const uint64_t number = c.firstNumber + i;
      EXPECT_EQ(got[i].number, number);
      EXPECT_EQ(got[i].sequence, 1000 + number);
      EXPECT_EQ(got[i].time, (1000 + number) * 10);
      EXPECT_EQ(got[i].count, 2);
      EXPECT_EQ(got[i].pair[1].qd, -float(1000 + number) - 1);
      EXPECT_EQ(got[i].pair[2].ip, 0.0f); // unused pairs are cleared
    }
  }
}

// Pushing and reading 12 moves the write position to slot 12, so 16 more fill the capacity exactly
// across the ring's end: nothing is lost and the read joins both pieces in order.
TEST(MeasurementQueue, ReadsAcrossTheEndOfTheRing) {
  MeasurementQueue queue;
  ASSERT_EQ(queue.Open(16), TAV_OK);
  for (uint32_t s = 1; s <= 12; ++s) queue.Push(Record(s), nullptr);
  ASSERT_EQ(Drain(queue, 100).size(), 12u);
  for (uint32_t s = 13; s <= 28; ++s) queue.Push(Record(s), nullptr); // 12..15, then 0..11
  const std::vector<TavMeasurement> got = Drain(queue, 100);
  ASSERT_EQ(got.size(), 16u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, 13 + i) << i;
}

TEST(MeasurementQueue, CarriesTheLatestFix) {
  MeasurementQueue queue;
  ASSERT_EQ(queue.Open(16), TAV_OK);
  queue.Push(Record(1), nullptr);
  // Value-initialised, so fields not set below are zero.
  GPSGGA fix{};
  fix.time = 36000000;
  fix.f7 = 59.5f;
  fix.f8 = 10.25f;
  queue.Push(Record(2), &fix);
  const std::vector<TavMeasurement> got = Drain(queue, 16);
  ASSERT_EQ(got.size(), 2u);
  // A record pushed with a null fix reports hasFix 0 and a zeroed fix.
  EXPECT_EQ(got[0].hasFix, 0);
  EXPECT_EQ(got[0].fix.f7, 0.0f);
  EXPECT_EQ(got[1].hasFix, 1);
  EXPECT_EQ(got[1].fix.time, 36000000u);
  EXPECT_EQ(got[1].fix.f7, 59.5f);
  EXPECT_EQ(got[1].fix.f8, 10.25f);
}

TEST(MeasurementQueue, RefusesWhatItCannotServe) {
  MeasurementQueue queue;
  TavMeasurement one{};
  int count = 5;
  // count is set to 0 even on failure; starting it at 5 shows the write.
  EXPECT_EQ(queue.Read(&one, 1, 0, &count, nullptr), TAV_ERR_NOT_CONNECTED); // never opened
  EXPECT_EQ(count, 0);
  queue.Push(Record(1), nullptr); // ignored while closed
  // Negative, zero and out-of-range capacities are all refused.
  for (int capacity : {-1, 0, TAV_QUEUE_MIN - 1, TAV_QUEUE_MAX + 1}) {
    EXPECT_EQ(queue.Open(capacity), TAV_ERR_BAD_ARGUMENT) << capacity;
  }
  ASSERT_EQ(queue.Open(TAV_QUEUE_MIN), TAV_OK);
  // An open, empty queue gives TAV_NO_NEW_DATA, also after a 30 ms wait; this also shows the Push
  // while closed was dropped.
  EXPECT_EQ(queue.Read(&one, 1, 0, &count, nullptr), TAV_NO_NEW_DATA);
  EXPECT_EQ(queue.Read(&one, 1, 30, &count, nullptr), TAV_NO_NEW_DATA);
  queue.Push(Record(1), nullptr);
  ASSERT_EQ(queue.Open(TAV_QUEUE_MIN), TAV_OK); // opening again empties it
  EXPECT_EQ(queue.Read(&one, 1, 0, &count, nullptr), TAV_NO_NEW_DATA);
  queue.Push(Record(2), nullptr);
  ASSERT_EQ(queue.Read(&one, 1, 0, &count, nullptr), TAV_OK);
  // Numbering restarts at 1 after reopening: Record(2) is the new queue's first record.
  EXPECT_EQ(one.number, 1u);
  queue.Close();
  EXPECT_EQ(queue.Read(&one, 1, 0, &count, nullptr), TAV_ERR_NOT_CONNECTED);
}

// A reader waiting without limit wakes for a record, and for a close.
TEST(MeasurementQueue, AWaitingReadWakesForARecordAndForClose) {
  MeasurementQueue queue;
  ASSERT_EQ(queue.Open(16), TAV_OK);
  std::atomic<int> result{-100};
  TavMeasurement got{};
  int count = 0;
  // A wait of -1 has no limit; the sleep gives the reader time to block before the push.
  std::thread reader([&] { result = queue.Read(&got, 1, -1, &count, nullptr); });
  platform::SleepMs(50);
  queue.Push(Record(9), nullptr);
  reader.join();
  EXPECT_EQ(result, TAV_OK);
  EXPECT_EQ(got.sequence, 9u);

  result = -100;
  std::thread waiter([&] { result = queue.Read(&got, 1, -1, &count, nullptr); });
  platform::SleepMs(50);
  // Still -100 after 50 ms: the reader has not returned.
  EXPECT_EQ(result, -100);
  // Close wakes the waiter with TAV_ERR_NOT_CONNECTED; without that wake, join would hang.
  queue.Close();
  waiter.join();
  EXPECT_EQ(result, TAV_ERR_NOT_CONNECTED);
}

// Through the library, as clients use it.
class QueueThroughLibrary : public ::testing::Test {
protected:
  using OpenFn = int(ITAV*, int);
  using ReadFn = int(ITAV*, TavMeasurement*, int, int, int*, uint64_t*);
  using CloseFn = int(ITAV*);

  void SetUp() override {
    // The flat functions are looked up by name in the built library; the aliases above must match
    // their signatures, since nothing checks them.
    ASSERT_TRUE(lib.Ok()) << lib.Path() << ": " << test::WcTAV32Library::Error();
    open = lib.Function<OpenFn>("MeasurementQueueOpen");
    read = lib.Function<ReadFn>("MeasurementQueueRead");
    close = lib.Function<CloseFn>("MeasurementQueueClose");
    ASSERT_TRUE(open != nullptr && read != nullptr && close != nullptr);
    // The text records' lines are not what these tests look at.
    quiet = lib.Function<void(TavDiagnosticsHandler, void*)>("SetDiagnosticsHandler");
    // A handler that does nothing, so text records print nothing; TearDown removes it by passing
    // null.
    quiet([](int, const char*, void*) {}, nullptr);
    testing::internal::CaptureStdout();
    tav = lib.Create();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(tav, nullptr);
  }
  void TearDown() override {
    if (tav != nullptr) lib.Destroy(tav);
    quiet(nullptr, nullptr);
  }

  // The emulator streaming rateHz records (0: as fast as the line takes
  // them) of freqs pairs each, keeping the sequence numbers it sent.
  void Connect(double rateHz, uint8_t freqs = 20) {
    // recordStream makes the emulator keep the sequence numbers it streamed, read back with
    // StreamedRecords.
    tavsim::Instrument::Options options;
    options.streamRateHz = rateHz;
    options.streamFreqs = freqs;
    options.recordStream = true;
    sim = std::make_unique<tavsim::Instrument>(options);
    ASSERT_TRUE(sim->Start());
    ASSERT_EQ(tav->Connect(sim->PortPath().c_str()), 0);
  }

  // Runs acquisition for ms while a reader drains the queue, stops it and
  // drains the rest.
  std::vector<TavMeasurement> Acquire(uint32_t ms, uint64_t* lost) {
    std::vector<TavMeasurement> got;
    std::atomic<bool> stop{false};
    // The reader fills got and writes *lost; the caller reads both only after join, which orders
    // the accesses.
    std::thread reader([&] {
      std::vector<TavMeasurement> batch(1024);
      int count = 0;
      while (!stop) {
        // 50 ms waits let the loop see stop promptly.
        if (read(tav, batch.data(), int(batch.size()), 50, &count, lost) == TAV_OK) {
          got.insert(got.end(), batch.begin(), batch.begin() + count);
        }
      }
      // After stop the rest is drained with 300 ms waits until a read comes back without records.
      while (read(tav, batch.data(), int(batch.size()), 300, &count, lost) == TAV_OK) {
        got.insert(got.end(), batch.begin(), batch.begin() + count);
      }
    });
    EXPECT_EQ(tav->RunEM(1), 0);
    platform::SleepMs(ms);
    EXPECT_EQ(tav->RunEM(0), 0);
    platform::SleepMs(300); // the last records through the node
    stop = true;
    reader.join();
    return got;
  }

  test::WcTAV32Library lib{TAV_BIN_DIR};
  OpenFn* open = nullptr;
  ReadFn* read = nullptr;
  CloseFn* close = nullptr;
  void (*quiet)(TavDiagnosticsHandler, void*) = nullptr;
  ITAV* tav = nullptr;
  std::unique_ptr<tavsim::Instrument> sim;
};

TEST_F(QueueThroughLibrary, EveryRecordTheEmulatorSentOnceInOrderWithItsFix) {
  Connect(500);
  // 4096 slots against about 1250 records at 500 Hz for 2.5 s, so nothing is overwritten and lost
  // must stay 0.
  ASSERT_EQ(open(tav, 4096), TAV_OK);
  uint64_t lost = 99;
  const std::vector<TavMeasurement> got = Acquire(2500, &lost);
  const std::vector<uint32_t> sent = sim->StreamedRecords();
  EXPECT_EQ(lost, 0u);
  ASSERT_GT(sent.size(), 500u);
  ASSERT_EQ(got.size(), sent.size());
  uint16_t lastFixCounter = 0;
  size_t withFix = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Numbers count from 1 in arrival order, and sequences match what the emulator sent, in the
    // same order.
    EXPECT_EQ(got[i].number, i + 1);
    EXPECT_EQ(got[i].sequence, sent[i]);
    EXPECT_EQ(got[i].count, 20);
    // Once a record carries a fix every later one must too, and the fix counter never goes down.
    if (got[i].hasFix) {
      ++withFix;
      EXPECT_GE(got[i].fix.f3, lastFixCounter); // the emulator counts its fixes in F3
      lastFixCounter = got[i].fix.f3;
      EXPECT_NE(got[i].fix.f7, 0.0f);
    } else {
      EXPECT_EQ(withFix, 0u) << "a record without fix after one with";
    }
  }
  EXPECT_GT(withFix, 0u);
  EXPECT_GE(lastFixCounter, 2); // more than one fix went by
}

// At the emulator's full rate with 20 frequencies a reader that keeps up
// loses nothing in the queue.
TEST_F(QueueThroughLibrary, FullRateReaderKeepsUp) {
  Connect(0);
  ASSERT_EQ(open(tav, 65536), TAV_OK);
  uint64_t lost = 99;
  const std::vector<TavMeasurement> got = Acquire(1000, &lost);
  EXPECT_EQ(lost, 0u);
  ASSERT_GT(got.size(), 1000u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Numbers must be consecutive and sequences strictly rising; gaps in the sequence are allowed.
    ASSERT_EQ(got[i].number, i + 1) << i;
    if (i > 0) {
      ASSERT_GT(got[i].sequence, got[i - 1].sequence) << i;
    }
  }
}

TEST_F(QueueThroughLibrary, ResultsWithoutConnectionOrObject) {
  TavMeasurement one{};
  int count = 3;
  // A null object gives -1 from all three functions.
  EXPECT_EQ(open(nullptr, 64), -1);
  EXPECT_EQ(read(nullptr, &one, 1, 0, &count, nullptr), -1);
  EXPECT_EQ(close(nullptr), -1);
  // Created but not connected: open and read refuse, read zeroes count, and close succeeds with
  // nothing to close.
  EXPECT_EQ(open(tav, 64), TAV_ERR_NOT_CONNECTED);
  EXPECT_EQ(read(tav, &one, 1, 0, &count, nullptr), TAV_ERR_NOT_CONNECTED);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(close(tav), TAV_OK);

  Connect(10);
  EXPECT_EQ(read(tav, &one, 1, 0, &count, nullptr), TAV_ERR_NOT_CONNECTED); // connected, no queue
  // 8 slots are refused while 64 are accepted.
  EXPECT_EQ(open(tav, 8), TAV_ERR_BAD_ARGUMENT);
  ASSERT_EQ(open(tav, 64), TAV_OK);
  // A null buffer, a zero max and a null count are each refused.
  EXPECT_EQ(read(tav, nullptr, 1, 0, &count, nullptr), TAV_ERR_BAD_ARGUMENT);
  EXPECT_EQ(read(tav, &one, 0, 0, &count, nullptr), TAV_ERR_BAD_ARGUMENT);
  EXPECT_EQ(read(tav, &one, 1, 0, nullptr, nullptr), TAV_ERR_BAD_ARGUMENT);
  // Queue open but acquisition not started, so no records yet.
  EXPECT_EQ(read(tav, &one, 1, 0, &count, nullptr), TAV_NO_NEW_DATA); // not acquiring
}

} // namespace
} // namespace tav
