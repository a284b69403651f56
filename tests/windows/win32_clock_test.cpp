// The clock and the priority class on Windows: the performance counter behind ClockMs and
// WaitMs, and SetPriorityClass behind the priority calls. Real counter on purpose.
#include <gtest/gtest.h>
#include <windows.h>

#include "serial/clock.h"
#include "serial/platform.h"

namespace quobin {
namespace {

class Win32ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRealClock(); }
  void TearDown() override {
    PriorityNormal();
    UseVirtualClock();
  }
};

// "Close to 0" right after ClockStart: generous, for a loaded machine.
constexpr double kNearZeroMs = 50.0;

double CounterMsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, f{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(f.QuadPart);
}

TEST_F(Win32ClockTest, ClockRunsOnThePerformanceCounter) {
  LARGE_INTEGER f{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(platform::CounterFrequency(), f.QuadPart);
  // A tick lasts well below the 0.15 ms bit phase.
  EXPECT_GT(f.QuadPart, 1'000'000);

  LARGE_INTEGER before{};
  QueryPerformanceCounter(&before);
  const std::int64_t read = platform::CounterRead();
  LARGE_INTEGER after{};
  QueryPerformanceCounter(&after);
  EXPECT_GE(read, before.QuadPart);
  EXPECT_LE(read, after.QuadPart);
}

TEST_F(Win32ClockTest, ClockStartsAtZeroAndNeverDecreases) {
  ClockStart();
  double t = ClockMs();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, kNearZeroMs);
  for (int i = 0; i < 10000; ++i) {
    const double next = ClockMs();
    ASSERT_GE(next, t);
    t = next;
  }
  WaitMs(2 * kNearZeroMs);
  ClockStart();
  EXPECT_LT(ClockMs(), kNearZeroMs);
}

TEST_F(Win32ClockTest, WaitMsNeverEndsEarlyOnTheCounter) {
  for (double x : {0.15, 0.2, 2.0, 20.0}) {
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    WaitMs(x);
    EXPECT_GE(CounterMsSince(start), x) << x;
  }
}

TEST_F(Win32ClockTest, PriorityClassFollowsTheCalls) {
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  PriorityNormal();  // without a raise first: stays normal
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  PriorityRealtime();
  const DWORD raised = GetPriorityClass(GetCurrentProcess());
  // Windows grants the high class to a process that may not have the real-time one.
  EXPECT_TRUE(raised == REALTIME_PRIORITY_CLASS || raised == HIGH_PRIORITY_CLASS) << raised;
  PriorityNormal();
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

}  // namespace
}  // namespace quobin
