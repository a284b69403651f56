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

// One instruction's bits through the slow-port exchange, and the DTR-off stretch they are in.
class SlowBits {
 public:
  SlowBits(const IspLink& link, const IspTiming& timing)
      : link_(link), slow_(*timing.slow), phaseMs_(timing.phaseMs), monitor_(timing.monitor) {}

  // One bit: `one` shifted out, and with `read` the chip's bit shifted in (else false).
  bool Bit(bool one, bool read) {
    double changed = -1;  // the return of this bit's DTR call, if any
    if (dtrOff_ && (!one || !MayStayOff(2, 2 * phaseMs_))) changed = DtrOn();
    if (one && !dtrOff_) {
      if (changed >= 0) WaitPhaseFrom(link_, changed, phaseMs_);
      changed = offSince_ = Timed([&] { SetMosi(link_.port, true); });
      offWaits_ = 0;
      offCalls_ = 0;
      dtrOff_ = true;
    }
    if (changed >= 0) {
      WaitPhaseFrom(link_, changed, phaseMs_);  // set-up before the rise
      if (dtrOff_) offWaits_ += phaseMs_;
    }
    const double fallAsked = link_.clock.Ms();
    const double fall = Timed([&] { SetSck(link_.port, false); });  // MISO to the next bit
    if (monitor_ != nullptr) monitor_->BreakOffCall(fall - fallAsked);
    WaitPhaseFrom(link_, fall, phaseMs_);
    const double rise = Timed([&] { SetSck(link_.port, true); });  // the chip samples MOSI
    WaitPhaseFrom(link_, rise, phaseMs_);                          // hold after the rise
    if (dtrOff_) {
      offCalls_ += 2;
      offWaits_ += 2 * phaseMs_;
    }
    bool on = false;
    if (read) {
      // MISO holds until SCK falls. A reading that may take a report period is made with
      // DTR on, as is one that would stretch DTR off past what RES was seen to survive.
      const double readMs = slow_.reports != nullptr ? slow_.reports->periodMs : slowest_;
      if (dtrOff_ && (slow_.reports != nullptr || !MayStayOff(1, readMs)))
        WaitPhaseFrom(link_, DtrOn(), phaseMs_);
      on = slow_.reports != nullptr ? FreshMiso(link_, fall, *slow_.reports) : ReadMiso(link_.port);
      if (dtrOff_) ++offCalls_;
      if (monitor_ != nullptr) monitor_->Cts(on);
    }
    // DTR on and SCK high: RES held and the clock still, where the platform may pause the
    // run (a page's loads take seconds through a slow port, more than its real-time budget).
    if (!dtrOff_) PauseAtSafePoint();
    return on;
  }

  // The end of the instruction: DTR on, as every exchange leaves it.
  void End() {
    if (dtrOff_) DtrOn();
  }

 private:
  // A line call, timed: returns when it came back; slowest_ keeps the longest seen.
  template <typename Call>
  double Timed(Call call) {
    const double before = link_.clock.Ms();
    call();
    const double after = link_.clock.Ms();
    slowest_ = std::max(slowest_, after - before);
    return after;
  }

  double DtrOn() {
    const double back = Timed([&] { HoldReset(link_.port); });
    ++offCalls_;
    if (monitor_ != nullptr) monitor_->BitDtrOff(back - offSince_, offWaits_, offCalls_);
    dtrOff_ = false;
    return back;
  }

  // Whether DTR may stay off through `calls` more calls and `waitMs` more: the stretch, with
  // the call that ends it, stays within what RES was seen to survive.
  bool MayStayOff(int calls, double waitMs) const {
    return link_.clock.Ms() - offSince_ + (calls + 1) * slowest_ + waitMs <= slow_.dtrOffLimitMs;
  }

  const IspLink& link_;
  const SlowPortExchange& slow_;
  const double phaseMs_;
  PortMonitor* const monitor_;
  bool dtrOff_ = false;  // every instruction starts with DTR on and the break on
  double offSince_ = 0, offWaits_ = 0, slowest_ = 0;
  int offCalls_ = 0;
};

}  // namespace

Answers SlowInstruction(const IspLink& link, const IspInstruction& instruction,
                        const IspTiming& timing, unsigned answerBytes) {
  PortMonitor* const monitor = timing.monitor;
  SlowBits bits(link, timing);
  Answers answers{};
  link.port.MarkFrame(1);
  for (std::size_t i = 0; i < instruction.size(); ++i) {
    const bool read = (answerBytes & (1u << i)) != 0;
    int value = 0;
    for (int mask = 0x80; mask != 0; mask /= 2)
      value = value * 2 + (bits.Bit((instruction[i] & mask) != 0, read) ? 1 : 0);
    answers[i] = static_cast<std::uint8_t>(value);
    // A faked break takes a quarter of a second a bit: the run does not wait out the rest.
    if (monitor != nullptr &&
        JudgePort(monitor->Typical(), kLongestResetHoldMs) == PortFault::FakedBreak)
      break;
  }
  bits.End();
  link.port.MarkFrame(0);
  return answers;
}

}  // namespace quobin::isp_exchange
