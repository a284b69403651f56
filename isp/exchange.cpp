#include "isp/exchange.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "chip/attiny13.h"
#include "hex/hex_image.h"
#include "isp/bit_steps.h"
#include "isp/image_pages.h"
#include "isp/link.h"
#include "isp/phase.h"
#include "serial/clock.h"

namespace quobin {

std::int32_t IspResponse = 0;

void CtsReports::ChangeSeen(double lagMs) {
  ++changes;
  longestLagMs = std::max(longestLagMs, lagMs);
  if (changes >= kJudgedSamples)
    periodMs = (std::ceil(longestLagMs / kUsbFrameMs) + 1) * kUsbFrameMs;
}

void IspTransferByte(std::int32_t value) {
  IspResponse = IspTransferByte(value, IspTiming{});
}

std::int32_t IspTransferByte(std::int32_t value, const IspTiming& timing) {
  return IspTransferByte(ModulePortLink(), value, timing);
}

namespace {

using namespace isp_exchange;

// What a monitor is told of one bit of the line-call exchange. The window's order times the
// calls by its waits' own clock readings; the clock-first order reads the clock around its
// calls, and only for a monitor. Without one, a bit makes no call beyond its line calls and
// waits.
class BitReport {
 public:
  BitReport(const IspLink& link, const IspTiming& timing, bool one)
      : link_(link), timing_(timing), monitor_(timing.monitor), one_(one) {}

  void BeforeChange(BitLine line) {
    if (clockFirst_ && line == BitLine::SckLow && monitor_ != nullptr) clockAsked_ = Now();
  }

  void AfterChange(BitLine line) {
    if (monitor_ == nullptr) return;
    if (clockFirst_) {
      if (line == BitLine::SckLow) monitor_->BreakOffCall(Now() - clockAsked_);
      if (line == BitLine::Data) dataSet_ = Now();
      if (line == BitLine::Hold && one_) {
        monitor_->BitDtrOff(Now() - dataSet_, DataWindowPhases(BitWindow::Rise) * timing_.phaseMs,
                            CallsInBitWindow(BitWindow::Rise));
      }
      return;
    }
    // With CTS read after DTR is back on, its reading is no part of the DTR-off stretch: the
    // clock is read once more, for a monitor only.
    if (line == BitLine::Hold && one_ && !endOfClock_) dtrBack_ = Now();
  }

  void Waited(BitLine line, WaitSpan span) { spans_[static_cast<std::size_t>(line)] = span; }

  // MISO as CTS reads it now, told to the monitor: 1 or 0.
  std::int32_t Sample() {
    const bool on = ReadMiso(link_.port);
    if (monitor_ != nullptr) monitor_->Cts(on);
    return on ? 1 : 0;
  }

  void End() const {
    if (monitor_ == nullptr || clockFirst_) return;
    // A pause at the safe point (rare, a few milliseconds) lengthens one stretch; the monitor
    // judges by medians.
    const WaitSpan& setUp = spans_[static_cast<std::size_t>(BitLine::Data)];
    monitor_->BreakOffCall(spans_[static_cast<std::size_t>(BitLine::SckLow)].startMs - setUp.endMs);
    if (!one_) return;
    const BitWindow window = endOfClock_ ? BitWindow::ClockAndCts : BitWindow::Clock;
    const double back =
        endOfClock_ ? spans_[static_cast<std::size_t>(BitLine::Hold)].startMs : dtrBack_;
    monitor_->BitDtrOff(back - setUp.startMs, DataWindowPhases(window) * timing_.phaseMs,
                        CallsInBitWindow(window));
  }

 private:
  double Now() const { return link_.clock.Ms(); }

  const IspLink& link_;
  const IspTiming& timing_;
  PortMonitor* const monitor_;
  const bool one_;
  const bool clockFirst_ = timing_.order == BitOrder::ClockFirst;
  const bool endOfClock_ = !clockFirst_ && timing_.sample == CtsSample::EndOfClock;
  double clockAsked_ = 0, dataSet_ = 0, dtrBack_ = 0;
  std::array<WaitSpan, kStepsPerBit> spans_{};
};

}  // namespace

std::int32_t IspTransferByte(const IspLink& link, std::int32_t value, const IspTiming& timing) {
  const BitShape& shape = ShapeOf(timing);
  std::int32_t response = 0;
  for (std::int32_t mask = 0x80; mask != 0; mask /= 2) {
    BitReport report(link, timing, (value & mask) != 0);
    response *= 2;
    for (const BitStep& step : shape) {
      report.BeforeChange(step.line);
      Apply(link.port, step.line, (value & mask) != 0);
      report.AfterChange(step.line);
      if (step.line == BitLine::Hold) {
        if (step.readsCts) response += report.Sample();  // MISO holds until SCK falls
        // DTR on and the break on: RES is held and SCK stands still, so here, and only here,
        // the platform may pause the run (to move it to another processor or keep inside the
        // kernel's real-time budget); the recovery phase's wait follows in full.
        PauseAtSafePoint();
      }
      report.Waited(step.line, link.clock.WaitSpanned(timing.phaseMs));
      if (step.readsCts && step.line != BitLine::Hold) response += report.Sample();
    }
    report.End();
  }
  return response;
}

double TwoCyclesMs(double clockHz) {
  constexpr double kMsPerSecond = 1000.0;
  return kSckCyclesPerPhase * kMsPerSecond / clockHz;
}

bool PhaseAllowedAt(double phaseMs, double clockHz) {
  return clockHz > 0 && phaseMs > TwoCyclesMs(clockHz);
}

int PageCount(std::uint16_t imageTop) {
  return imageTop == 0 ? 0 : imageTop / kPageBytes + 1;
}

std::uint8_t ImageByte(std::span<const std::uint8_t> image, int address) {
  return address >= 0 && static_cast<std::size_t>(address) < image.size()
             ? image[static_cast<std::size_t>(address)]
             : kErasedByte;
}

}  // namespace quobin
