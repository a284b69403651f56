#include "serial/clock.h"

#include <algorithm>

#include "serial/platform.h"

namespace quobin {

namespace {

// Milliseconds per counter tick before the first ClockStart: a 1.193182 MHz counter, the
// PC's classic timer rate.
constexpr double kInitialTickPeriodMs = 0.000838;

// Milliseconds per tick of the counter in use, from its frequency at ClockStart.
double tickPeriodMs = kInitialTickPeriodMs;
std::int64_t startCount = 0;
ClockCounter counter = {&platform::CounterFrequency, &platform::CounterRead};

bool realtime = false;
bool priorityCalls = true;

// The safe points act only on the platform's real counter, with the platform calls on and the
// process raised: on the virtual clock and in tests of the pairing they cost no real time.
SafePointSchedule schedule;
bool scheduleActive = false;

// A run thread moves on every quarter second: alternating between two processors it then
// spends at most half of any second on one, well inside both limits Linux enforces on one
// processor (950 ms of real-time work per second; an ordinary task starved for 950 ms there
// gets the fair server's 50 ms). Measured on a 15-core Linux 6.18 machine, idle and with 14
// or 15 busy loops: a spinning real-time task that never moved was stopped for about 50 ms
// once a second; moving every 250 to 500 ms left no such stop in 34 runs of 20-25 s. A move is
// one affinity call at a safe point.
constexpr double kMoveEveryMs = 250;
// Moving alone keeps a processor's share below half a second only while the kernel takes at
// most this share; beyond it the thread sleeps as if it could not move.
constexpr double kMoveCoversStopShare = 0.2;
// Where the thread cannot move it sleeps a few points more than the kernel would take: with
// a 5 % limit, 8 % in sleeps of 2 ms every 25 ms removed every forced stop of a spinning
// real-time task, even one sharing its processor with a busy loop, while 4.5 % did not.
constexpr double kSleepMarginShare = 0.03;
constexpr double kSleepChunkMs = 2;
// A sleep never exceeds two chunks; what is owed beyond that is paid at the next safe points.
constexpr double kLongestSleepChunks = 2;
// Sanity bound on the share a platform can ask for.
constexpr double kLargestSleepShare = 0.5;

std::int64_t virtualNow = 0;
std::int64_t virtualStep = 1000;
constexpr std::int64_t kVirtualFrequency = 1'000'000'000;  // 1 ns ticks

std::int64_t VirtualFrequency() {
  return kVirtualFrequency;
}
std::int64_t VirtualRead() {
  return virtualNow += virtualStep;
}

}  // namespace

void ClockStart() {
  std::int64_t f = counter.frequency();
  tickPeriodMs = 1000.0 / static_cast<double>(f);
  startCount = counter.read();
}

double ClockMs() {
  std::int64_t ticks = counter.read() - startCount;
  return static_cast<double>(ticks) * tickPeriodMs;
}

std::int64_t ClockCounterNs() {
  const std::int64_t f = counter.frequency();
  const std::int64_t ticks = counter.read();
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  if (f == kNsPerSecond) return ticks;
  return static_cast<std::int64_t>(static_cast<double>(ticks) * 1e9 / static_cast<double>(f));
}

void WaitMs(double x) {
  WaitMsSpan(x);
}

WaitSpan WaitMsSpan(double x) {
  double s = ClockMs();
  double t = ClockMs();
  while (t < s + x) t = ClockMs();
  return {s, t};
}

namespace {
bool OnPlatformCounter() {
  return counter.read == &platform::CounterRead;
}
}  // namespace

void PriorityRealtime() {
  realtime = true;
  if (!priorityCalls) return;
  platform::PriorityRealtime();
  scheduleActive = OnPlatformCounter();
  if (scheduleActive) schedule.Start(ClockMs(), NeedsFor(platform::RealtimeLimitsNow()));
}

void PriorityNormal() {
  realtime = false;
  scheduleActive = false;
  if (priorityCalls) platform::PriorityNormal();
}

void PauseAtSafePoint() {
  if (!scheduleActive || !priorityCalls) return;
  double sleepMs = 0;
  switch (schedule.Next(ClockMs(), &sleepMs)) {
    case SafePointSchedule::Action::kNone:
      return;
    case SafePointSchedule::Action::kMove:
      platform::MoveToQuietProcessor();
      schedule.Moved(ClockMs());
      return;
    case SafePointSchedule::Action::kSleep: {
      const double before = ClockMs();
      platform::SleepMs(sleepMs);
      const double after = ClockMs();
      schedule.Slept(after, after - before);
      return;
    }
  }
}

SafePointNeeds NeedsFor(const RealtimeLimits& limits) {
  SafePointNeeds needs;
  if (!limits.realtime || limits.stopShare <= 0) return needs;
  if (limits.processors >= 2 && limits.stopShare <= kMoveCoversStopShare) {
    needs.moveEveryMs = kMoveEveryMs;
  } else {
    needs.sleepShare = std::min(limits.stopShare + kSleepMarginShare, kLargestSleepShare);
    needs.sleepChunkMs = kSleepChunkMs;
  }
  return needs;
}

void SafePointSchedule::Start(double nowMs, const SafePointNeeds& needs) {
  needs_ = needs;
  lastMoveMs_ = nowMs;
  lastSeenMs_ = nowMs;
  owedMs_ = 0;
}

SafePointSchedule::Action SafePointSchedule::Next(double nowMs, double* sleepMs) {
  if (needs_.moveEveryMs > 0) {
    return nowMs - lastMoveMs_ >= needs_.moveEveryMs ? Action::kMove : Action::kNone;
  }
  if (needs_.sleepShare <= 0) return Action::kNone;
  // Asleep a share f of the time: s / (awake + s) = f, so each awake ms owes f / (1 - f).
  const double awake = nowMs - lastSeenMs_;
  if (awake > 0) owedMs_ += awake * needs_.sleepShare / (1 - needs_.sleepShare);
  lastSeenMs_ = nowMs;
  if (owedMs_ < needs_.sleepChunkMs) return Action::kNone;
  *sleepMs = std::min(owedMs_, kLongestSleepChunks * needs_.sleepChunkMs);
  return Action::kSleep;
}

void SafePointSchedule::Moved(double nowMs) {
  lastMoveMs_ = nowMs;
}

void SafePointSchedule::Slept(double nowMs, double sleptMs) {
  owedMs_ -= sleptMs;
  lastSeenMs_ = nowMs;
}

ClockCounter PlatformCounter() {
  return {&platform::CounterFrequency, &platform::CounterRead};
}

void SetClockCounter(ClockCounter c) {
  counter = c;
}

void UseVirtualClock(std::int64_t stepNs) {
  virtualNow = 0;
  virtualStep = stepNs;
  counter = {&VirtualFrequency, &VirtualRead};
  ClockStart();
}

void AdvanceVirtualClock(double ms) {
  virtualNow += static_cast<std::int64_t>(ms * 1e6);
}

void UseRealClock() {
  counter = PlatformCounter();
  ClockStart();
}

bool PriorityIsRealtime() {
  return realtime;
}

void SetPriorityPlatformCalls(bool enabled) {
  priorityCalls = enabled;
}

}  // namespace quobin
