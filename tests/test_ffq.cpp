/*
 * Checks FFQ, a fixed-capacity queue of buffer pointers. It keeps first-in-first-out order when
 * its indices wrap, drops pushes when full, and ignores null. Pop waits for a timeout: 0 returns
 * at once, a finite wait lasts about that long, and kFfqWaitForever waits until another thread
 * pushes. Spare counts left on the semaphore let a later waiting Pop return at once. Use before
 * Init and a second Init report errors.
 */
#include "platform/clock.h"
#include "transport/ffq.h"

#include <gtest/gtest.h>

#include <thread>

namespace tav {
namespace {

// Distinct buffers give each pushed pointer its own address, so the order checks compare
// identities.
uint8_t g_buffers[8][256];

uint8_t* Buf(int i) { return g_buffers[i]; }

TEST(FfqTest, KeepsOrderAcrossTheWrapAndIgnoresAFullQueue) {
  FFQ q("t");
  ASSERT_EQ(q.Init(4), 0);
  // Move the indices off 0 first so the next round wraps.
  for (int i = 0; i < 3; ++i) q.Push(Buf(i));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(q.Pop(0), Buf(i));
  for (int i = 0; i < 5; ++i) q.Push(Buf(i)); // the fifth finds the queue full
  q.Push(nullptr);                            // a null pointer is never queued
  EXPECT_EQ(q.Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.Pop(0), Buf(i));
  EXPECT_EQ(q.Pop(0), nullptr);
  EXPECT_EQ(q.Count(), 0);
}

TEST(FfqTest, PopWaitsForTheTimeoutOnAnEmptyQueue) {
  FFQ q("t");
  ASSERT_EQ(q.Init(4), 0);
  EXPECT_EQ(q.Pop(0), nullptr);
  const uint64_t t0 = platform::TickMs();
  EXPECT_EQ(q.Pop(150), nullptr);
  // The bound sits 10 ms under the timeout to allow for tick granularity.
  EXPECT_GE(platform::TickMs() - t0, 140u);
}

TEST(FfqTest, WaitingPopTakesABufferPushedByAnotherThread) {
  FFQ q("t");
  ASSERT_EQ(q.Init(4), 0);
  std::thread producer([&] {
    platform::SleepMs(50);
    q.Push(Buf(5));
  });
  EXPECT_EQ(q.Pop(kFfqWaitForever), Buf(5));
  producer.join();
}

TEST(FfqTest, SurplusWakeUpsLetAWaitingPopReturnAtOnce) {
  FFQ q("t");
  ASSERT_EQ(q.Init(4), 0);
  for (int i = 0; i < 4; ++i) q.Push(Buf(i));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(q.Pop(0), Buf(i)); // counts left on the semaphore
  const uint64_t t0 = platform::TickMs();
  EXPECT_EQ(q.Pop(10000), nullptr);
  // Well under the 10 s wait, so only the leftover counts can explain an early return.
  EXPECT_LT(platform::TickMs() - t0, 5000u);
}

TEST(FfqTest, PopOnAnUninitialisedQueuePrintsAndReturnsNull) {
  FFQ q("ABCDEFGHIJKLMNOPQRS"); // name kept to 15 characters
  testing::internal::CaptureStderr();
  EXPECT_EQ(q.Pop(100), nullptr);
  // The text must match exactly, including the "\n\r" ending.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR-FFQ(ABCDEFGHIJKLMNO,pop:0of0):uninitialized\n\r");
}

TEST(FfqTest, InitTwiceOrWithoutSlotsFails) {
  FFQ q("t");
  // A zero capacity is rejected and leaves the queue uninitialised.
  EXPECT_EQ(q.Init(0), kFfqBadCapacity);
  EXPECT_FALSE(q.Initialised());
  ASSERT_EQ(q.Init(2), 0);
  q.Push(Buf(0));
  // The failed second Init keeps the old capacity and the queued buffer.
  EXPECT_EQ(q.Init(8), kFfqAlreadyInitialised);
  EXPECT_EQ(q.Capacity(), 2);
  EXPECT_EQ(q.Pop(0), Buf(0)); // content survives
}

} // namespace
} // namespace tav
