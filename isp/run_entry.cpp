// How the run enters programming mode (see run.h): the trains, Programming Enable with its
// echo, the signature, the port's timing judged all along, and the exchange chosen for it.
#include <algorithm>
#include <vector>

#include "isp/board_sequences.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/instructions.h"
#include "isp/phase.h"
#include "isp/profiles.h"
#include "isp/run.h"

namespace quobin::isp_run {

bool Run::EnterProgrammingMode(bool first) {
  // With no port every line call does nothing and CTS reads off: the chip would be blamed
  // for a port that is not there.
  if (link_.port.Device() == nullptr) {
    result_.portOpenFailure = link_.port.OpenFailure();
    return Fail(FlashFailure::PortNotOpen);
  }
  monitor_.Clear();
  // Programming mode entered again starts with an empty page buffer and no check pending.
  preloaded_ = -1;
  pageUnconfirmed_ = false;
  checkAnswer_.reset();
  timing_ = {kIspPhaseMs, profile_.sample, &monitor_, profile_.order};
  if (profile_.slowPort || slowProfile_) timing_.slow = &slow_;
  phaseMs_ = profile_.phaseMs;
  const bool entered = EnterTimed(first);
  timing_.monitor = nullptr;
  if (entered) {
    timing_.phaseMs = result_.phaseMs = phaseMs_;
    // A device that plays each step as whole samples of its own clock gives every phase at
    // least one of them: that is the least each phase lasts.
    if (const LineSequencer* sequencer = link_.port.Sequencer())
      result_.phaseMs = std::max(phaseMs_, sequencer->ShortestStepMs());
  }
  return entered;
}

bool Run::EnterAtStart() {
  bool entered = EnterProgrammingMode(true);
  std::optional<ChipSignature> lastWrong;
  bool slowOnce = false;
  int attempts = 0;
  while (!entered && attempts < ReentryLimit(RunStep::AtStart())) {
    // A port's speed is the port's own, and a port too slow is as slow at the next entry; a
    // machine that held the tool up through a whole entry made the port look slow once (on
    // a shared machine of 15 processors, a native port measured 25 ms a line call). So the
    // verdict is believed the second time, as a wrong signature is. Nothing was erased.
    const bool slow =
        result_.failure == FlashFailure::PortUnfit && result_.port.fault == PortFault::TooSlow;
    if (slow && !slowOnce) {
      slowOnce = true;
      result_.port.fault = PortFault::None;
    } else if (!WorthAnotherTry(result_.failure)) {
      return false;
    }
    if (result_.failure == FlashFailure::WrongSignature) {
      if (lastWrong && *lastWrong == result_.signature) return false;
      lastWrong = result_.signature;
    }
    ++attempts;
    entered = EnterProgrammingMode(false);
  }
  if (!entered) return false;
  result_.failure = FlashFailure::None;
  if (attempts > 0) result_.recoveries.push_back({RunStep::AtStart()});
  if (result_.port.resHeld && !ProbeHold()) return false;
  return true;
}

bool Run::ProbeHold() {
  // DTR off with the break on: MOSI at 1 and SCK still, so the chip sees no bit; only what
  // holds RES besides DTR keeps it in programming mode.
  link_.port.SetDtr(0);
  link_.clock.Wait(kHoldProbeMs);
  HoldReset(link_.port);
  if (Send(ReadSignatureInstruction(0)) == kAttiny13Signature[0]) {
    result_.port.atGround = true;
    result_.port.heldThroughMs = kHoldProbeMs;
    slow_.dtrOffLimitMs = kHoldProbeMs;
    return true;
  }
  // A larger C1: it held the entry's stretches, so the exchange keeps to those (DTR back on
  // after every 1 bit). Nothing was erased; the chip is entered again.
  return EnterProgrammingMode(false);
}

bool Run::Reenter(int& attempts, int limit, bool last) {
  if (attempts == limit) return Fail(last ? FlashFailure::LostAtEnd : FlashFailure::LostMidRun);
  while (attempts < limit) {
    ++attempts;
    result_.duringRecovery = true;
    if (EnterProgrammingMode(false)) {
      result_.failure = FlashFailure::None;
      result_.duringRecovery = false;
      return true;
    }
    if (!WorthAnotherTry(result_.failure)) break;
  }
  return false;
}

bool Run::SendEnable(bool first, bool whole, bool slow, std::int32_t& echo) {
  // The run's second message point, once the echo is in.
  const auto busy = [this] {
    ShowStatus(profile_, kStatusBusy);
    ProcessMessages(profile_);
  };
  const IspInstruction enable = ProgrammingEnableInstruction();
  if (whole) echo = ExchangeInstruction(link_, enable, timing_)[kEchoByte];
  if (whole && first) {
    busy();
  }
  if (slow) {
    echo = ExchangeInstruction(link_, enable, timing_, 1u << kEchoByte)[kEchoByte];
    if (PortUnfit(PortFault::FakedBreak)) return false;
    if (first) {
      busy();
    }
  }
  if (!whole && !slow) link_.port.MarkFrame(1);
  for (std::size_t i = 0; !whole && !slow && i < enable.size(); ++i) {
    const std::int32_t answer = IspTransferByte(link_, enable[i], timing_);
    // A faked break takes a quarter of a second a bit: the run does not wait out the
    // instruction. A slow port's instruction is finished, so that the chip is left with
    // no frame cut short.
    if (PortUnfit(PortFault::FakedBreak)) {
      link_.port.MarkFrame(0);
      return false;
    }
    if (i == kEchoByte) {
      echo = answer;
      if (first) {
        busy();
      }
    }
  }
  if (!whole && !slow) link_.port.MarkFrame(0);
  return true;
}

bool Run::EnterTimed(bool first) {
  PulseDtr(link_, profile_.trains.settle, &monitor_);
  ResetGap(link_);
  PulseDtr(link_, profile_.trains.beforeEnable, &monitor_);
  HoldReset(link_.port);
  // A device that plays whole runs of line states times the instruction itself: it goes whole,
  // with nothing to judge between its bytes.
  const bool whole = link_.port.Sequencer() != nullptr;
  if (!whole) ChooseEntryExchange();
  const bool slow = timing_.slow != nullptr;
  // With slow calls the entry is tried all the same (it erases nothing): the chip answers only
  // where RES is held longer than assumed.
  if (!slow && PortUnfit()) return false;  // nothing has reached the chip yet
  std::int32_t echo = -1;
  if (!SendEnable(first, whole, slow, echo)) return false;
  if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
  // A device that refused a line call (a pseudo-terminal, a USB CDC device that refuses the
  // break it does not announce) cannot clock the chip at any speed: where no echo came, that
  // is the cause, before its timing.
  result_.lineCallError = link_.port.LineCallError();
  result_.lineCallErrno = link_.port.LineCallErrorNumber();
  if (echo != kIspEnableEcho && !result_.lineCallError.empty())
    return Fail(FlashFailure::LineCallsRefused);
  // Through the slow-port exchange, a stretch past the hold may have let RES go: the chip's
  // silence is then the port's, not a missing board's.
  if (slow) {
    result_.port.slowBitDtrOffMs = monitor_.Typical().bitDtrOffMs;
    if (echo != kIspEnableEcho && monitor_.LongestBit() >= profile_.resetHoldMs)
      return SlowPortUnfit();
  }
  if (!slow && PortUnfit()) return false;
  result_.port.ctsStill = !monitor_.CtsMoved();
  result_.port.ctsLevel = monitor_.LastCts();
  if (echo != kIspEnableEcho) {
    result_.echo = echo;
    return Fail(FlashFailure::NoEcho);
  }
  result_.port.ctsStill = false;
  PulseDtr(link_, profile_.trains.afterEnable, &monitor_);
  HoldReset(link_.port);
  result_.signature = ReadSignature(link_, timing_);
  if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
  if (slow && result_.signature != kAttiny13Signature &&
      monitor_.LongestBit() >= profile_.resetHoldMs)
    return SlowPortUnfit();
  if (!slow && PortUnfit()) return false;
  if (result_.signature != kAttiny13Signature) return Fail(FlashFailure::WrongSignature);
  if (StretchUnfit()) return false;
  if (slow) return EnteredSlow();
  if (profile_.phaseMs < kIspPhaseMs && !ClockAllowsPhase()) return false;
  return true;
}

void Run::ChooseEntryExchange() {
  const PortTimes trains = monitor_.Typical();
  // CTS from status reports: a reading the driver answers from what it holds takes far less
  // than a line call, which on USB is a request. Timed with DTR on: RES held, SCK still.
  if (!reports_.fromReports && trains.pulseCallMs >= kUsbRequestLeastMs) {
    std::vector<double> reads;
    for (int i = 0; i < kJudgedSamples; ++i) {
      const double before = link_.clock.Ms();
      link_.port.ReadCts();
      reads.push_back(link_.clock.Ms() - before);
    }
    std::nth_element(reads.begin(), reads.begin() + kJudgedSamples / 2, reads.end());
    reports_.fromReports = reads[kJudgedSamples / 2] * kCallsPerStatusRead < trains.pulseCallMs;
  }
  if (reports_.fromReports) {
    slow_.reports = &reports_;
    result_.port.ctsFromReports = true;
  }
  // The profile's own 1 bit with calls as long as the trains' DTR calls: past the hold, or a
  // CTS that only the slow-port exchange reads fresh, and the entry goes that way.
  const BitWindow window = profile_.order == BitOrder::ClockFirst ? BitWindow::Rise
                           : profile_.sample == CtsSample::DtrOn  ? BitWindow::Clock
                                                                  : BitWindow::ClockAndCts;
  const LineCallTimes calls{trains.pulseCallMs, trains.pulseCallMs, trains.pulseCallMs};
  const PortTimes predicted = PredictPortTimes(calls, kIspPhaseMs, window, 0);
  const bool pastHold =
      trains.pulseCallMs >= 0 && JudgePort(predicted, profile_.resetHoldMs) == PortFault::TooSlow;
  if (pastHold || reports_.fromReports) timing_.slow = &slow_;
  result_.port.slowPort = timing_.slow != nullptr;
  result_.port.reportPeriodMs = reports_.fromReports ? reports_.periodMs : 0;
}

bool Run::SlowPortUnfit() {
  result_.port.times = monitor_.Typical();
  result_.port.resetHoldMs = profile_.resetHoldMs;
  result_.port.fault = PortFault::TooSlow;
  return Fail(FlashFailure::PortUnfit);
}

bool Run::EnteredSlow() {
  result_.port.reportPeriodMs = reports_.fromReports ? reports_.periodMs : 0;
  result_.port.times = monitor_.Typical();
  result_.port.resetHoldMs = profile_.resetHoldMs;
  // The chip answered through stretches past the hold (as a rule: the median, so that one
  // stop of the machine makes no hold): RES is held (a wire or a larger C1).
  const double typical = result_.port.times.bitDtrOffMs;
  if (typical >= profile_.resetHoldMs && !result_.port.resHeld) {
    result_.port.resHeld = true;
    result_.port.heldThroughMs = typical;
  }
  result_.port.slowBitDtrOffMs = result_.port.times.bitDtrOffMs;
  // Held only by a capacitor (or by DTR alone): DTR comes back on after every 1 bit, as in the
  // entry that held; only RES at GND lets 1 bits in a row share one stretch.
  if (!result_.port.atGround) slow_.dtrOffLimitMs = 0;
  slowProfile_ = true;
  // The phase the chip needs, once its clock is known: the calls themselves are slow enough.
  const std::uint8_t lowFuse = Send(ReadLowFuseInstruction());
  if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
  result_.lowFuse = lowFuse;
  const double clockHz = ClockHzOfLowFuse(lowFuse);
  phaseMs_ = kIspPhaseMs;
  if (clockHz > 0) {
    const double least = TwoCyclesMs(clockHz) * kOverTwoCycles;
    if (PhaseAllowedAt(least, clockHz)) phaseMs_ = std::min(kIspPhaseMs, least);
  }
  return true;
}

bool Run::PortUnfit(PortFault only) {
  result_.port.times = monitor_.Typical();
  result_.port.resetHoldMs = profile_.resetHoldMs;
  const PortFault fault = JudgePort(result_.port.times, profile_.resetHoldMs);
  if (fault == PortFault::None || (only != PortFault::None && fault != only)) return false;
  result_.port.fault = fault;
  Fail(FlashFailure::PortUnfit);
  return true;
}

bool Run::StretchUnfit() {
  LineSequencer* sequencer = link_.port.Sequencer();
  if (holdProbed_ || sequencer == nullptr || sequencer->LongestStretchMs() <= 0) return false;
  holdProbed_ = true;
  // The longest DTR-off stretch a run asks for: a 1 bit's data window at the phases of
  // Programming Enable (the longest a run uses), or a pulse's off half. One sample of it
  // stretched lasts up to the stretch figure in place of its own length; counted whole on
  // top, the bound errs on the safe side by one sample. Whether the board's reset node holds
  // RES that long is asked of the board itself, once a run, with the chip in programming mode
  // and nothing erased: DTR off that long with SCK still, back on, and the signature's first
  // byte read. A board that let RES go has left programming mode and answers no signature;
  // one with RES held at GND or a larger C1 answers it.
  const BitWindow window =
      profile_.order == BitOrder::ClockFirst ? BitWindow::Rise : BitWindow::ClockAndCts;
  const double asked = std::max(DataWindowPhases(window) * kIspPhaseMs, kPulseHalfMs);
  const double worst = asked + sequencer->LongestStretchMs();
  LineState off = sequencer->Lines();
  off.dtr = false;
  LineState on = off;
  on.dtr = true;
  const LineStep probe[] = {{off, worst * kStretchProbeMargin}, {on, kIspPhaseMs}};
  sequencer->Queue(probe);
  sequencer->Collect();
  if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished), true;
  if (Send(ReadSignatureInstruction(0)) == kAttiny13Signature[0]) return false;
  if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished), true;
  result_.port.fault = PortFault::SampleStretch;
  result_.port.resetHoldMs = profile_.resetHoldMs;
  result_.port.stretchMs = sequencer->LongestStretchMs();
  result_.port.stretchChip = sequencer->StretchingChip();
  result_.port.stretchDtrOffMs = worst;
  return Fail(FlashFailure::PortUnfit), true;
}

bool Run::ClockAllowsPhase() {
  const std::uint8_t lowFuse = Send(ReadLowFuseInstruction());
  if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
  result_.lowFuse = lowFuse;
  const double clockHz = ClockHzOfLowFuse(lowFuse);
  if (clockHz <= 0) return Fail(FlashFailure::ClockUnknown);
  // On a device that plays each phase as at least one sample of its own clock, a phase of the
  // tool's own choosing is asked no longer than the chip needs (just over two of its cycles):
  // each phase then takes one sample, and a 0 bit's clock back and recovery, which leave the
  // lines as they are, one together, where a longer ask would make each of them two.
  if (profile_.phaseFitsClock && link_.port.Sequencer() != nullptr) {
    phaseMs_ = std::min(profile_.phaseMs, TwoCyclesMs(clockHz) * kOverTwoCycles);
    if (PhaseAllowedAt(phaseMs_, clockHz)) return true;
  }
  if (PhaseAllowedAt(profile_.phaseMs, clockHz)) return true;
  if (profile_.phaseFitsClock && PhaseAllowedAt(kIspPhaseMs, clockHz)) {
    phaseMs_ = kIspPhaseMs;
    return true;
  }
  return Fail(FlashFailure::PhaseTooShort);
}

}  // namespace quobin::isp_run
