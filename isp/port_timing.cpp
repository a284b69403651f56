#include "isp/port_timing.h"

#include <algorithm>

#include "isp/isp.h"

namespace quobin {

namespace {

// The phases of a bit with its data on DTR: set-up, clock, clock back.
constexpr int kDataWindowPhases = 3;
// Within a 1 bit's DTR-off stretch: the break off and on, and the DTR call that ends it.
constexpr int kBreakCallsInWindow = 2;
constexpr int kDtrCallsInWindow = 1;

double Median(std::vector<double> samples) {
  if (static_cast<int>(samples.size()) < kJudgedSamples) return -1;
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

}  // namespace

PortFault JudgePort(const PortTimes& times, double resetHoldMs) {
  if (times.breakOverrunMs > kBreakOverrunLimitMs) return PortFault::FakedBreak;
  if (times.bitDtrOffMs >= resetHoldMs || times.pulseDtrOffMs >= resetHoldMs)
    return PortFault::TooSlow;
  return PortFault::None;
}

int CallsInBitWindow(bool ctsInWindow) {
  return kBreakCallsInWindow + kDtrCallsInWindow + (ctsInWindow ? 1 : 0);
}

PortTimes PredictPortTimes(const LineCallTimes& calls, double phaseMs, bool ctsInWindow,
                           double breakOverrunMs) {
  PortTimes t;
  const double callsMs = kBreakCallsInWindow * calls.breakMs + kDtrCallsInWindow * calls.dtrMs +
                         (ctsInWindow ? calls.ctsMs : 0);
  t.bitDtrOffMs = kDataWindowPhases * phaseMs + callsMs;
  t.bitCallMs = callsMs / CallsInBitWindow(ctsInWindow);
  t.pulseDtrOffMs = kPulseHalfMs + calls.dtrMs;
  t.pulseCallMs = calls.dtrMs;
  t.breakOverrunMs = breakOverrunMs;
  return t;
}

void PortMonitor::Clear() {
  *this = PortMonitor();
}

void PortMonitor::BitDtrOff(double ms, double waitsMs, int calls) {
  bits_.push_back(ms);
  bitCalls_.push_back((ms - waitsMs) / calls);
}

void PortMonitor::PulseDtrOff(double ms, double waitMs) {
  pulses_.push_back(ms);
  pulseCalls_.push_back(ms - waitMs);
}

void PortMonitor::BreakOffCall(double ms) {
  breakCalls_.push_back(ms);
}

void PortMonitor::Cts(bool on) {
  ++(on ? ctsOn_ : ctsOff_);
  lastCts_ = on;
}

PortTimes PortMonitor::Typical() const {
  PortTimes t;
  t.bitDtrOffMs = Median(bits_);
  t.bitCallMs = Median(bitCalls_);
  t.pulseDtrOffMs = Median(pulses_);
  t.pulseCallMs = Median(pulseCalls_);
  t.breakOverrunMs = Median(breakCalls_);
  return t;
}

}  // namespace quobin
