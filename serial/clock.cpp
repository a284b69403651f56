#include "serial/clock.h"

#include "serial/platform.h"

namespace quobin {

namespace {

// Milliseconds per counter tick before the first ClockStart: a 1.193182 MHz counter, the
// PC's classic timer rate.
constexpr double kInitialTickPeriodMs = 0.000838;

double tickPeriodMs = kInitialTickPeriodMs;  // TickPeriodMs
std::int64_t startCount = 0;
ClockCounter counter = {&platform::CounterFrequency, &platform::CounterRead};

bool realtime = false;
bool priorityCalls = true;

std::int64_t virtualNow = 0;
std::int64_t virtualStep = 1000;
constexpr std::int64_t kVirtualFrequency = 1'000'000'000;  // 1 ns ticks

std::int64_t VirtualFrequency() { return kVirtualFrequency; }
std::int64_t VirtualRead() { return virtualNow += virtualStep; }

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
  double s = ClockMs();
  double t = ClockMs();
  while (t < s + x) t = ClockMs();
}

void PriorityRealtime() {
  realtime = true;
  if (priorityCalls) platform::PriorityRealtime();
}

void PriorityNormal() {
  realtime = false;
  if (priorityCalls) platform::PriorityNormal();
}

ClockCounter PlatformCounter() { return {&platform::CounterFrequency, &platform::CounterRead}; }

void SetClockCounter(ClockCounter c) { counter = c; }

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

bool PriorityIsRealtime() { return realtime; }

void SetPriorityPlatformCalls(bool enabled) { priorityCalls = enabled; }

}  // namespace quobin
