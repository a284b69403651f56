#include "serial/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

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

// --- Safe points -------------------------------------------------------------------------------

// Where the kernel stops nothing, or the raise got no real-time policy, the safe points do
// nothing; a thread that may use two or more processors moves; one that may not sleeps a few
// points more than the kernel would take.
TEST(SafePointTest, NeedsFollowTheLimits) {
  struct Case {
    RealtimeLimits limits;
    double moveEveryMs, sleepShare;
  };
  const Case cases[] = {
      {{false, 0.05, 15}, 0, 0},  // nice value only: nothing to keep clear of
      {{true, 0.0, 15}, 0, 0},    // no throttling, no fair server
      {{true, 0.05, 15}, 250, 0}, {{true, 0.05, 2}, 250, 0}, {{true, 0.05, 1}, 0, 0.08},
      {{true, 0.2, 4}, 250, 0},   {{true, 0.3, 4}, 0, 0.33},  // moving alone would leave too much
                                                              // on one processor
      {{true, 0.9, 1}, 0, 0.5},                               // bounded
  };
  for (const Case& c : cases) {
    const SafePointNeeds needs = NeedsFor(c.limits);
    EXPECT_DOUBLE_EQ(needs.moveEveryMs, c.moveEveryMs) << c.limits.stopShare;
    EXPECT_NEAR(needs.sleepShare, c.sleepShare, 1e-12) << c.limits.stopShare;
    EXPECT_EQ(needs.sleepChunkMs > 0, c.sleepShare > 0);
  }
}

// A run's safe points come with every recovery phase (4 phases of 0.15 ms per bit), with
// longer waits now and then; `RunOfBits` steps through such a run of `lengthMs` and returns what
// the schedule did, with each sleep taking `oversleepMs` more than asked.
struct RunResult {
  std::vector<double> moves;
  std::vector<std::pair<double, double>> sleeps;  // start, length
};
RunResult RunOfBits(const SafePointNeeds& needs, double lengthMs, double oversleepMs = 0.05) {
  constexpr double kBitMs = 4 * 0.15;
  constexpr double kPageWaitMs = 4.5;  // every 32 instructions of 32 bits
  RunResult r;
  SafePointSchedule s;
  double now = 0;
  s.Start(now, needs);
  for (int bit = 0; now < lengthMs; ++bit) {
    now += kBitMs;
    if (bit % (32 * 32) == 0) now += kPageWaitMs;
    double sleepMs = 0;
    switch (s.Next(now, &sleepMs)) {
      case SafePointSchedule::Action::kNone:
        break;
      case SafePointSchedule::Action::kMove:
        r.moves.push_back(now);
        now += 0.06;
        s.Moved(now);
        break;
      case SafePointSchedule::Action::kSleep:
        r.sleeps.emplace_back(now, sleepMs + oversleepMs);
        now += sleepMs + oversleepMs;
        s.Slept(now, sleepMs + oversleepMs);
        break;
    }
  }
  return r;
}

// Moving every quarter second keeps the thread well under half of any second on one processor.
TEST(SafePointTest, MovesComeEveryQuarterSecondAndNothingElse) {
  const RunResult r = RunOfBits(NeedsFor({true, 0.05, 15}), 21000);
  EXPECT_TRUE(r.sleeps.empty());
  ASSERT_GE(r.moves.size(), 80u);
  EXPECT_LE(r.moves.size(), 84u);
  double last = 0;
  for (double t : r.moves) {
    EXPECT_GE(t - last, 250.0);
    EXPECT_LE(t - last, 250.0 + 6);  // at most a move, one bit and one page wait late
    last = t;
  }
}

// On one processor the sleeps add up to the asked share over every second of the run (so the
// kernel's 5 % is always given up first), each of 2 to 4 ms, none longer after a long wait.
TEST(SafePointTest, SleepsGiveTheShareInEverySecond) {
  const SafePointNeeds needs = NeedsFor({true, 0.05, 1});
  const RunResult r = RunOfBits(needs, 21000);
  EXPECT_TRUE(r.moves.empty());
  ASSERT_FALSE(r.sleeps.empty());
  for (const auto& [start, length] : r.sleeps) {
    EXPECT_GE(length, 2.0);
    EXPECT_LE(length, 4.0 + 0.05);
  }
  for (double from = 0; from + 1000 <= 21000; from += 50) {
    double asleep = 0;
    for (const auto& [start, length] : r.sleeps) {
      asleep += std::max(0.0, std::min(start + length, from + 1000) - std::max(start, from));
    }
    EXPECT_GE(asleep, 1000 * 0.07) << "second from " << from;
    EXPECT_LE(asleep, 1000 * 0.09) << "second from " << from;
  }
}

TEST(SafePointTest, ALongWaitIsPaidBackInSeveralSleeps) {
  SafePointSchedule s;
  s.Start(0, NeedsFor({true, 0.05, 1}));
  double sleepMs = 0;
  // 400 ms without a safe point owe about 35 ms of sleep: at most 4 ms at each safe point.
  double now = 400;
  int sleeps = 0;
  double owed = 400 * 0.08 / 0.92;
  while (s.Next(now, &sleepMs) == SafePointSchedule::Action::kSleep) {
    EXPECT_LE(sleepMs, 4.0);
    owed -= sleepMs;
    now += sleepMs;
    s.Slept(now, sleepMs);
    ++sleeps;
    ASSERT_LT(sleeps, 100);
  }
  EXPECT_GE(sleeps, 9);
  EXPECT_LT(owed, 2.0 + 1.0);  // left: less than a chunk (plus what the sleeps themselves owe)
}

// On the virtual clock, or with the platform calls off, a safe point reads no clock and calls
// nothing: it costs no time at all.
TEST_F(ClockTest, SafePointsCostNothingOffThePlatformClock) {
  SetClockCounter({&CountingFrequency, &CountingRead});
  ClockStart();
  readings = 0;
  for (int i = 0; i < 1000; ++i) PauseAtSafePoint();
  EXPECT_EQ(readings, 0);
  SetPriorityPlatformCalls(false);
  PriorityRealtime();
  for (int i = 0; i < 1000; ++i) PauseAtSafePoint();
  EXPECT_EQ(readings, 0);
  PriorityNormal();
  SetPriorityPlatformCalls(true);
  UseVirtualClock();
  SetPriorityPlatformCalls(false);
  PriorityRealtime();
  const double before = ClockMs();
  for (int i = 0; i < 1000; ++i) PauseAtSafePoint();
  EXPECT_LT(ClockMs() - before, 0.01);
  PriorityNormal();
  SetPriorityPlatformCalls(true);
}

}  // namespace
}  // namespace quobin
