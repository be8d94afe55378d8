/*
 * Tests the signal hub by raising real SIGINT and SIGTERM in the test process, which is safe only
 * because each test subscribes a queue first and so replaces the default handling. They check that
 * every queue gets one notice per signal, that signals arriving while a notice waits are dropped,
 * that the read descriptor polls readable only while a notice is pending, and that a reused slot
 * starts empty.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <thread>

#include "signals.h"

namespace vesk::platform {
namespace {

TEST(SignalTest, EveryQueueLearnsOfEachSignalOnce) {
  Result<std::unique_ptr<SignalQueue>> first = SubscribeSignals();
  Result<std::unique_ptr<SignalQueue>> second = SubscribeSignals();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // A new slot is drained and its pending number cleared, so nothing is waiting yet.
  EXPECT_EQ((*first)->TryTake(), 0);

  // Subscribed, SIGTERM no longer ends the process.
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ((*first)->TryTake(), SIGTERM);
  EXPECT_EQ((*first)->TryTake(), 0);
  EXPECT_EQ((*second)->TryTake(), SIGTERM);
  EXPECT_EQ((*second)->TryTake(), 0);

  // A queue holds one notice: the later signals find it full.
  ASSERT_EQ(raise(SIGINT), 0);
  // These two find SIGINT already pending in both queues, so both are dropped.
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ((*first)->TryTake(), SIGINT);
  EXPECT_EQ((*first)->TryTake(), 0);
  EXPECT_EQ((*second)->TryTake(), SIGINT);
  EXPECT_EQ((*second)->TryTake(), 0);
}

TEST(SignalTest, PendingNoticeWakesPoll) {
  Result<std::unique_ptr<SignalQueue>> queue = SubscribeSignals();
  ASSERT_TRUE(queue.has_value());
  struct pollfd waiter = {(*queue)->Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&waiter, 1, 0), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(poll(&waiter, 1, 0), 1);
  EXPECT_EQ((*queue)->TryTake(), SIGINT);
  EXPECT_EQ(poll(&waiter, 1, 0), 0);
}

TEST(SignalTest, TakeWaitsForASignalFromAnotherThread) {
  Result<std::unique_ptr<SignalQueue>> queue = SubscribeSignals();
  ASSERT_TRUE(queue.has_value());
  // The signal may reach any thread; Take polls with no limit and wakes when the handler writes
  // the pipe byte.
  std::thread sender([] { kill(getpid(), SIGTERM); });
  EXPECT_EQ((*queue)->Take(), SIGTERM);
  sender.join();
}

TEST(SignalTest, FreedQueueGetsNoNotices) {
  Result<std::unique_ptr<SignalQueue>> kept = SubscribeSignals();
  ASSERT_TRUE(kept.has_value());
  {
    Result<std::unique_ptr<SignalQueue>> gone = SubscribeSignals();
    ASSERT_TRUE(gone.has_value());
    ASSERT_EQ(raise(SIGTERM), 0);
  }
  // The slot is used again, without the old notice in it.
  Result<std::unique_ptr<SignalQueue>> reused = SubscribeSignals();
  ASSERT_TRUE(reused.has_value());
  // gone's slot is the lowest free one, so reused takes it; SubscribeSignals drains the old byte
  // and clears pending.
  EXPECT_EQ((*reused)->TryTake(), 0);
  EXPECT_EQ((*kept)->TryTake(), SIGTERM);
}

TEST(SignalTest, Names) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
  EXPECT_EQ(SignalName(SIGKILL), "killed");
  EXPECT_EQ(SignalName(64), "signal 64");
}

}  // namespace
}  // namespace vesk::platform
