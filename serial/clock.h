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
// WaitMs with its first and last clock readings: when the call before it returned and when the
// call after it begins, for timing the line calls around a wait at no extra reading.
struct WaitSpan {
  double startMs;
  double endMs;
};
WaitSpan WaitMsSpan(double x);
// Nanoseconds on the clock's counter (virtual or the platform's), never set back by
// ClockStart: for times that must keep running across a restart of the clock, such as the
// moments a board socket's messages carry.
std::int64_t ClockCounterNs();

// Raise the whole process to the real-time class, and return it to normal. Used in pairs
// around the timed line sequences of a programming run.
void PriorityRealtime();
void PriorityNormal();

// A moment of a programming run at which a pause does the chip no harm: DTR is on (RES held)
// and the break is on (SCK stands still). Where the platform must keep a real-time task
// inside the kernel's budget, or keep a predicted forced stop away from the dangerous
// moments, it may sleep here; otherwise it returns at once. The caller's busy wait follows,
// so no phase gets shorter.
void PauseAtSafePoint();

// --- What the safe points do ---------------------------------------------------------------

// What the kernel takes from a thread of the raised process that never sleeps, as the
// platform tells it. Linux stops such a real-time thread for about 50 ms of every second
// (throttling at sched_rt_runtime_us of sched_rt_period_us; from 6.12 on also the fair
// server, which runs starved ordinary tasks of the processor over it); both count per
// processor.
struct RealtimeLimits {
  bool realtime = false;  // the raise got a real-time policy
  double stopShare = 0;   // share of each second the kernel would stop it on one processor
  int processors = 1;     // processors the thread may run on
};

// What the safe points of a run do about those limits.
struct SafePointNeeds {
  // > 0: move to another processor at least this often, so that neither count ever gets near
  // its limit on any one processor (a move costs tens of microseconds).
  double moveEveryMs = 0;
  // > 0 (only where the thread cannot move): be asleep this share of the time, in sleeps of
  // about sleepChunkMs, so that the kernel never needs to stop it.
  double sleepShare = 0;
  double sleepChunkMs = 0;
};
SafePointNeeds NeedsFor(const RealtimeLimits& limits);

// Decides from the run's clock alone what each safe point does; makes no platform calls.
class SafePointSchedule {
 public:
  enum class Action { kNone, kMove, kSleep };

  void Start(double nowMs, const SafePointNeeds& needs);
  // What the safe point at nowMs does; for kSleep, *sleepMs says how long.
  Action Next(double nowMs, double* sleepMs);
  // After a kMove or kSleep: the clock when it was over, and how long the sleep really took.
  void Moved(double nowMs);
  void Slept(double nowMs, double sleptMs);

 private:
  SafePointNeeds needs_;
  double lastMoveMs_ = 0;
  double lastSeenMs_ = 0;
  double owedMs_ = 0;  // sleep still owed for the time awake
};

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
