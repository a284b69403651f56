#include <algorithm>
#include <cstddef>

#include "isp/board_pins.h"
#include "isp/exchange_paths.h"
#include "serial/clock.h"

namespace quobin::isp_exchange {

namespace {

// Waits until `phaseMs` after `fromMs`; no call of the clock beyond the wait's own.
void WaitPhaseFrom(const IspLink& link, double fromMs, double phaseMs) {
  const double left = fromMs + phaseMs - link.clock.Ms();
  if (left > 0) link.clock.Wait(left);
}

// A line call, timed: returns when it came back; `slowest` keeps the longest seen.
template <typename Call>
double Timed(const IspLink& link, Call call, double& slowest) {
  const double before = link.clock.Ms();
  call();
  const double after = link.clock.Ms();
  slowest = std::max(slowest, after - before);
  return after;
}

// MISO as a status report newer than the SCK fall that returned at `fallMs` gives it (see
// CtsReports): the level read now, unless a change comes within the period after the fall.
bool FreshMiso(const IspLink& link, double fallMs, CtsReports& reports) {
  const bool held = ReadMiso(link.port);
  const double until = fallMs + reports.periodMs;
  for (double now = link.clock.Ms(); now < until; now = link.clock.Ms()) {
    const bool level = ReadMiso(link.port);
    if (level != held) {
      reports.ChangeSeen(now - fallMs);
      return level;
    }
  }
  return ReadMiso(link.port);
}

}  // namespace

Answers SlowInstruction(const IspLink& link, const IspInstruction& instruction,
                        const IspTiming& timing, unsigned answerBytes) {
  const SlowPortExchange& slow = *timing.slow;
  const double phaseMs = timing.phaseMs;
  PortMonitor* const monitor = timing.monitor;
  Answers answers{};
  bool dtrOff = false;  // every instruction starts with DTR on and the break on
  double offSince = 0, offWaits = 0, slowest = 0;
  int offCalls = 0;
  const auto dtrOn = [&] {
    const double back = Timed(
        link, [&] { HoldReset(link.port); }, slowest);
    ++offCalls;
    if (monitor != nullptr) monitor->BitDtrOff(back - offSince, offWaits, offCalls);
    dtrOff = false;
    return back;
  };
  // Whether DTR may stay off through `calls` more calls and `waitMs` more: the stretch, with
  // the call that ends it, stays within what RES was seen to survive.
  const auto mayStayOff = [&](int calls, double waitMs) {
    return link.clock.Ms() - offSince + (calls + 1) * slowest + waitMs <= slow.dtrOffLimitMs;
  };
  link.port.MarkFrame(1);
  for (std::size_t i = 0; i < instruction.size(); ++i) {
    const bool read = (answerBytes & (1u << i)) != 0;
    int value = 0;
    for (int mask = 0x80; mask != 0; mask /= 2) {
      const bool one = (instruction[i] & mask) != 0;
      double changed = -1;  // the return of this bit's DTR call, if any
      if (dtrOff && (!one || !mayStayOff(2, 2 * phaseMs))) changed = dtrOn();
      if (one && !dtrOff) {
        if (changed >= 0) WaitPhaseFrom(link, changed, phaseMs);
        changed = offSince = Timed(
            link, [&] { SetMosi(link.port, true); }, slowest);
        offWaits = 0;
        offCalls = 0;
        dtrOff = true;
      }
      if (changed >= 0) {
        WaitPhaseFrom(link, changed, phaseMs);  // set-up before the rise
        if (dtrOff) offWaits += phaseMs;
      }
      const double fallAsked = link.clock.Ms();
      const double fall = Timed(
          link, [&] { SetSck(link.port, false); }, slowest);  // MISO to the next bit
      if (monitor != nullptr) monitor->BreakOffCall(fall - fallAsked);
      WaitPhaseFrom(link, fall, phaseMs);
      const double rise = Timed(
          link, [&] { SetSck(link.port, true); }, slowest);  // the chip samples MOSI
      WaitPhaseFrom(link, rise, phaseMs);                    // hold after the rise
      if (dtrOff) {
        offCalls += 2;
        offWaits += 2 * phaseMs;
      }
      value *= 2;
      if (read) {
        // MISO holds until SCK falls. A reading that may take a report period is made with
        // DTR on, as is one that would stretch DTR off past what RES was seen to survive.
        const double readMs = slow.reports != nullptr ? slow.reports->periodMs : slowest;
        if (dtrOff && (slow.reports != nullptr || !mayStayOff(1, readMs))) {
          WaitPhaseFrom(link, dtrOn(), phaseMs);
        }
        const bool on =
            slow.reports != nullptr ? FreshMiso(link, fall, *slow.reports) : ReadMiso(link.port);
        if (dtrOff) ++offCalls;
        if (monitor != nullptr) monitor->Cts(on);
        if (on) value += 1;
      }
      // DTR on and SCK high: RES held and the clock still, where the platform may pause the
      // run (a page's loads take seconds through a slow port, more than its real-time budget).
      if (!dtrOff) PauseAtSafePoint();
    }
    answers[i] = static_cast<std::uint8_t>(value);
    // A faked break takes a quarter of a second a bit: the run does not wait out the rest.
    if (monitor != nullptr &&
        JudgePort(monitor->Typical(), kLongestResetHoldMs) == PortFault::FakedBreak)
      break;
  }
  if (dtrOff) dtrOn();
  link.port.MarkFrame(0);
  return answers;
}

}  // namespace quobin::isp_exchange
