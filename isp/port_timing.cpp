/*
 * Turns the times of a port's line calls into DTR-off stretches and judges them. The figures come
 * from a run, collected sample by sample in PortMonitor and reduced to medians by Typical, or from
 * PredictPortTimes, which adds up phases and call times. Either way they fill a PortTimes, which
 * JudgePort holds against the board's reset hold.
 */
#include "isp/port_timing.h"

#include <algorithm>

#include "isp/board_sequences.h"

namespace quobin {

namespace {

// Takes a copy because nth_element reorders it. Eight samples give the one at index 4, the upper
// of the two middle ones. With fewer the result is -1, which stays under JudgePort's limits, so a
// kind seen too seldom raises no fault.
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

int DataWindowPhases(BitWindow window) {
  // Set-up, clock and clock back; or set-up and hold around the rise.
  return window == BitWindow::Rise ? 2 : 3;
}

int CallsInBitWindow(BitWindow window) {
  switch (window) {
    case BitWindow::ClockAndCts:
      return 4;  // the break off, CTS, the break on, DTR back on
    case BitWindow::Clock:
      return 3;  // the break off and on, DTR back on
    case BitWindow::Rise:
      return 2;  // the break on (SCK rises), DTR back on
  }
  return 0;
}

PortTimes PredictPortTimes(const LineCallTimes& calls, double phaseMs, BitWindow window,
                           double breakOverrunMs) {
  // With every call and phase at 1 ms, ClockAndCts gives 3 + 4 = 7 ms, Clock 3 + 3 = 6 ms and Rise
  // 2 + 2 = 4 ms.
  double callsMs = calls.breakMs + calls.dtrMs;
  if (window != BitWindow::Rise) callsMs += calls.breakMs;
  if (window == BitWindow::ClockAndCts) callsMs += calls.ctsMs;
  PortTimes t;
  t.bitDtrOffMs = DataWindowPhases(window) * phaseMs + callsMs;
  t.bitCallMs = callsMs / CallsInBitWindow(window);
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
  // The waits come off first: 7 ms with 3 ms of waits over 4 calls is 1 ms a call. The count must
  // not be 0.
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

double PortMonitor::LongestBit() const {
  return bits_.empty() ? 0 : *std::max_element(bits_.begin(), bits_.end());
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
