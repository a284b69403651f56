#include "serial/clock.h"

#include <gtest/gtest.h>

namespace quobin {
namespace {

int readings = 0;
std::int64_t fakeNow = 0;
std::int64_t CountingFrequency() { return 1'000'000; }  // 1 µs ticks
std::int64_t CountingRead() {
  ++readings;
  return fakeNow += 10;  // 10 µs per reading
}

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { UseVirtualClock(); }
};

TEST_F(ClockTest, NonPositiveWaitTakesTwoReadings) {
  SetClockCounter({&CountingFrequency, &CountingRead});
  ClockStart();
  for (double x : {0.0, -1.0, -1000.0}) {
    readings = 0;
    WaitMs(x);
    EXPECT_EQ(readings, 2) << x;
  }
}

TEST_F(ClockTest, WaitNeverReturnsEarly) {
  UseVirtualClock(70);  // readings 70 ns apart, not a divisor of the waits
  for (double x : {0.15, 0.2, 10.0, 400.0}) {
    double before = ClockMs();
    WaitMs(x);
    double after = ClockMs();
    EXPECT_GE(after - before, x) << x;
    EXPECT_LT(after - before, x + 0.001) << x;
  }
}

TEST_F(ClockTest, StartRestartsAtZeroAndClockNeverDecreases) {
  UseVirtualClock();
  WaitMs(5);
  EXPECT_GT(ClockMs(), 5.0);
  ClockStart();
  double t = ClockMs();
  EXPECT_LT(t, 0.01);
  for (int i = 0; i < 1000; ++i) {
    double next = ClockMs();
    EXPECT_GE(next, t);
    t = next;
  }
}

TEST_F(ClockTest, RealCounterResolvesWellBelowTheShortestWait) {
  UseRealClock();
  // Successive readings differ by far less than the 0.15 ms bit phase.
  double smallest = 1e9;
  double t = ClockMs();
  for (int i = 0; i < 1000; ++i) {
    double next = ClockMs();
    ASSERT_GE(next, t);
    if (next > t) smallest = std::min(smallest, next - t);
    t = next;
  }
  EXPECT_LT(smallest, 0.01);
  double before = ClockMs();
  WaitMs(0.15);
  EXPECT_GE(ClockMs() - before, 0.15);
}

TEST_F(ClockTest, PriorityPairsAreTracked) {
  SetPriorityPlatformCalls(false);
  EXPECT_FALSE(PriorityIsRealtime());
  PriorityNormal();  // without a raise first: stays normal
  EXPECT_FALSE(PriorityIsRealtime());
  PriorityRealtime();
  EXPECT_TRUE(PriorityIsRealtime());
  PriorityNormal();
  EXPECT_FALSE(PriorityIsRealtime());
  SetPriorityPlatformCalls(true);
}

}  // namespace
}  // namespace quobin
