// The program's sense of time: a millisecond clock on the platform's high-resolution
// counter, busy-wait delays in fractional milliseconds, and the process priority class.
#pragma once

#include <cstdint>

namespace quobin {

// Measures the counter's rate and restarts the clock at 0.
void ClockStart();
// Milliseconds since the last ClockStart, fractional.
double ClockMs();
// Returns at the first clock reading not below (first reading + x); spins meanwhile: no
// sleeping, no yielding, no window messages. x <= 0 returns after two readings.
void WaitMs(double x);
// Nanoseconds on the clock's counter (virtual or the platform's), never set back by
// ClockStart: for times that must keep running across a restart of the clock, such as the
// moments a board socket's messages carry.
std::int64_t ClockCounterNs();

// Raise the whole process to the real-time class, and return it to normal. Used in pairs
// around the timed line sequences of a programming run.
void PriorityRealtime();
void PriorityNormal();

// --- The counter behind the clock --------------------------------------------------------

// A source of counter readings: ticks per second and the current count.
struct ClockCounter {
  std::int64_t (*frequency)();
  std::int64_t (*read)();
};

// The platform's monotonic counter (QueryPerformanceCounter, CLOCK_MONOTONIC).
ClockCounter PlatformCounter();
// Replaces the counter; takes effect at the next ClockStart.
void SetClockCounter(ClockCounter counter);

// A virtual counter for tests: 1 ns ticks, advancing `stepNs` on every reading, so that busy
// waits run the same code path in a fraction of the time and line traces are deterministic.
// Installs it, restarts it at 0 and calls ClockStart.
void UseVirtualClock(std::int64_t stepNs = 1000);
// Moves the virtual counter forward (a test standing in for time spent elsewhere).
void AdvanceVirtualClock(double ms);
// Back to the platform counter, with ClockStart.
void UseRealClock();

// Priority as last requested (true between PriorityRealtime and PriorityNormal).
bool PriorityIsRealtime();
// Tests that check the pairing switch the platform calls off, so the suite never runs its
// busy waits under real-time scheduling.
void SetPriorityPlatformCalls(bool enabled);

}  // namespace quobin
