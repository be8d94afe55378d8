#include "ticker.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(TickerTest, DoesNotQueueTicks) {
  using namespace std::chrono_literals;
  const Ticker::Clock::time_point start{};
  Ticker ticker(100ms, start);
  EXPECT_EQ(ticker.Remaining(start), 100ms);
  EXPECT_EQ(ticker.Remaining(start + 99ms), 1ms);
  EXPECT_EQ(ticker.Remaining(start + 100ms), 0ms);
  ticker.Take(start + 100ms);
  EXPECT_EQ(ticker.Remaining(start + 100ms), 100ms);
  // A check that outlasts two periods leaves one tick due, and the next one
  // keeps to the original rhythm.
  EXPECT_EQ(ticker.Remaining(start + 350ms), 0ms);
  ticker.Take(start + 350ms);
  EXPECT_EQ(ticker.Remaining(start + 350ms), 50ms);
  // A tick taken late but within its period does not shift the rhythm.
  ticker.Take(start + 420ms);
  EXPECT_EQ(ticker.Remaining(start + 420ms), 80ms);
}

}  // namespace
}  // namespace vesk
