// The programming run shared by the flash sequence and the EEPROM sessions (see run.h).
#include "isp/run.h"

#include <algorithm>
#include <vector>

#include "isp/board_sequences.h"
#include "isp/chip_access.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/instructions.h"
#include "isp/phase.h"
#include "isp/profiles.h"
#include "isp/sessions.h"

namespace quobin::isp_run {

void ProcessMessages(const FlashProfile& profile) {
  if (profile.processMessages) profile.processMessages();
}

void ShowStatus(const FlashProfile& profile, const char* text) {
  if (profile.status) profile.status->ShowStatus(text);
}

void SetProgressMaximum(const FlashProfile& profile, int maximum) {
  if (profile.progress) profile.progress->SetMaximum(maximum);
}

void SetProgressPosition(const FlashProfile& profile, int position) {
  if (profile.progress) profile.progress->SetPosition(position);
}

void LinesOff(const Port& port) {
  port.SetTxd(0);
  port.SetDtr(0);
  Supply(port, false);
}

void LinesIdle(const Port& port) {
  port.SetTxd(0);
  port.SetDtr(0);
  Supply(port, true);
}

void OpenSession(const IspLink& link, const FlashProfile& profile) {
  ProcessMessages(profile);
  if (profile.restart) RestartBoard(link);
  PriorityRealtime();
  LinesIdle(link.port);
}

void CloseSession(const IspLink& link, const FlashProfile& profile, bool ok, RunGuard& guard) {
  LinesOff(link.port);
  PulseDtr(link, profile.trains.closing);
  ShowStatus(profile, ok ? kStatusOk : kStatusFailed);
  LinesIdle(link.port);
  SetProgressPosition(profile, 0);
  PriorityNormal();
  guard.Finished();
}

FlashProfile MakeProfile(StatusSink& status, ProgressSink& progress,
                         std::function<void()> processMessages, bool restart,
                         const PulseTrains& trains) {
  FlashProfile p;
  p.status = &status;
  p.progress = &progress;
  p.processMessages = std::move(processMessages);
  p.restart = restart;
  p.trains = trains;
  return p;
}

bool WorthAnotherTry(FlashFailure failure) {
  switch (failure) {
    case FlashFailure::PortNotOpen:
    case FlashFailure::PortVanished:
    case FlashFailure::LineCallsRefused:
    case FlashFailure::ClockUnknown:
    case FlashFailure::PhaseTooShort:
    case FlashFailure::PortUnfit:
      return false;
    default:
      return true;
  }
}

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

void Run::Erase(int pages) {
  // Nothing is read from the erase or the page write: on a device that plays whole
  // instructions they go out behind what is queued, and the wait after them follows at once.
  QueueInstruction(link_, ChipEraseInstruction(), timing_);
  if (slowProfile_) {
    link_.clock.Wait(kChipEraseMs);  // DTR on and the break on: RES held, SCK still
  } else if (profile_.pollReady) {
    WaitReady(kEraseBusyLimitMs, kChipEraseMs, -1);
  } else {
    PulseDtr(link_, profile_.trains.eraseWait);
    PulseDtr(link_, profile_.trains.beforeFirstPage);
  }
  HoldReset(link_.port);
  SetProgressMaximum(profile_, pages);
}

void Run::QueueLoads(int p) {
  for (int w = 0; w < kPageWords; ++w) {
    const int low = p * kPageBytes + 2 * w;
    QueueInstruction(link_, LoadPageLowInstruction(w, ImageByte(image_, low)), timing_);
    QueueInstruction(link_, LoadPageHighInstruction(w, ImageByte(image_, low + 1)), timing_);
  }
}

void Run::WritePage(int p, int next) {
  if (preloaded_ != p) QueueLoads(p);
  preloaded_ = -1;
  QueueInstruction(link_, WritePageInstruction(p), timing_);
  if (slowProfile_) {
    // A poll through a slow port costs more than the write: the data sheet's time, with RES
    // held by DTR on, and the check after the page says whether the chip took it.
    link_.clock.Wait(kPageWriteMs);
  } else if (profile_.pollReady) {
    const bool ready = WaitReady(kWriteBusyLimitMs, kPageWriteMs, next);
    // The next page's loads went out behind a chip still busy past the data sheet's time,
    // which may spoil the write: the page is read back, and one not as sent is not confirmed.
    if (ready && loadsMetBusyChip_ && !PageAsSent(p)) pageUnconfirmed_ = true;
    loadsMetBusyChip_ = false;
  } else {
    PulseDtr(link_, profile_.trains.pageWait);
  }
  HoldReset(link_.port);
  SetProgressPosition(profile_, p + 1);
  link_.port.Purge();
}

bool Run::PageAsSent(int p) {
  for (int i = 0; i < kPageBytes; ++i) {
    const std::uint8_t want = ImageByte(image_, p * kPageBytes + i);
    const std::uint8_t got = Send(ReadProgramInstruction(p * kPageBytes + i));
    // Over flash that was not erased the page is the AND of both: no 1 where the image has 0.
    if (profile_.erase ? got != want : (got & ~want) != 0) return false;
  }
  return true;
}

bool Run::StillListening(bool last) {
  if (pageUnconfirmed_) {
    pageUnconfirmed_ = false;
    checkAnswer_.reset();
    return false;
  }
  if (!last && checkAnswer_) {
    const bool listening = *checkAnswer_ == kAttiny13Signature[0];
    checkAnswer_.reset();
    return listening;
  }
  checkAnswer_.reset();
  if (last) {
    result_.signature = ReadSignature(link_, timing_);
    return result_.signature == kAttiny13Signature;
  }
  return Send(ReadSignatureInstruction(0)) == kAttiny13Signature[0];
}

bool Run::WriteEepromBytes(const EepromImage& image) {
  SetProgressMaximum(profile_, static_cast<int>(image.given.count()));
  int written = 0;
  for (int a = 0; a < kEepromBytes; ++a) {
    if (!image.given[static_cast<std::size_t>(a)]) continue;
    const RunStep step = RunStep::EepromByte(a);
    result_.failedAt = step;
    int losses = 0;
    while (true) {
      Send(WriteEepromInstruction(a, image.bytes[static_cast<std::size_t>(a)]));
      bool ready = true;
      if (profile_.pollReady && !slowProfile_) {
        ready = WaitReady(kWriteBusyLimitMs, kEepromWriteMs, -1);
      } else {
        link_.clock.Wait(kEepromWriteMs);  // the instruction ended with DTR on: RES stays held
      }
      const bool listening = StillListening(false);
      if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
      if (listening) {
        if (!ready) return Fail(FlashFailure::BusyTooLong);
        break;
      }
      if (!Reenter(losses, ReentryLimit(step), false)) return false;
      result_.recoveries.push_back({step});
    }
    SetProgressPosition(profile_, ++written);
  }
  return true;
}

bool Run::ReadBackEeprom(const EepromImage& image, std::uint8_t* written, std::uint8_t* read) {
  std::array<std::uint8_t, kEepromBytes> back{};
  if (!ReadEepromConfirmed(back, image.given, false)) return false;
  for (int a = 0; a < kEepromBytes; ++a) {
    const auto i = static_cast<std::size_t>(a);
    if (image.given[i] && back[i] != image.bytes[i]) {
      result_.failedAt = RunStep::EepromByte(a);
      if (written != nullptr) *written = image.bytes[i];
      if (read != nullptr) *read = back[i];
      return Fail(FlashFailure::EepromMismatch);
    }
  }
  return true;
}

bool Run::ReadLockBitsAtStart(std::uint8_t& lockBits) {
  const RunStep step = RunStep::AtStart();
  result_.failedAt = step;
  int losses = 0;
  while (true) {
    lockBits = Send(ReadLockBitsInstruction());
    const bool listening = StillListening(false);
    if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
    if (listening) return true;
    if (!Reenter(losses, ReentryLimit(step), false)) return false;
    result_.recoveries.push_back({step});
  }
}

bool Run::ReadEepromConfirmed(std::array<std::uint8_t, kEepromBytes>& eeprom,
                              const std::bitset<kEepromBytes>& which, bool showProgress) {
  const RunStep step = RunStep::EepromRead();
  result_.failedAt = step;
  int losses = 0;
  while (true) {
    if (showProgress) SetProgressMaximum(profile_, static_cast<int>(which.count()));
    int read = 0;
    for (int a = 0; a < kEepromBytes; ++a) {
      if (!which[static_cast<std::size_t>(a)]) continue;
      eeprom[static_cast<std::size_t>(a)] = Send(ReadEepromInstruction(a));
      if (showProgress) SetProgressPosition(profile_, ++read);
    }
    const bool listening = StillListening(true);
    if (link_.port.Vanished() != 0) return Fail(FlashFailure::PortVanished);
    if (listening) return true;
    if (!Reenter(losses, ReentryLimit(step), true)) return false;
    result_.recoveries.push_back({step});
  }
}

bool Run::PageSpoiled(int p) {
  for (int i = 0; i < kPageBytes; ++i) {
    const int address = p * kPageBytes + i;
    const std::uint8_t want = ImageByte(image_, address);
    const std::uint8_t got = Send(ReadProgramInstruction(address));
    if ((got & want) != want) return true;
  }
  return false;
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

bool Run::Fail(FlashFailure failure) {
  result_.failure = failure;
  return false;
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
  const IspInstruction enable = ProgrammingEnableInstruction();
  std::int32_t echo = -1;
  if (whole) echo = ExchangeInstruction(link_, enable, timing_)[kEchoByte];
  if (whole && first) {
    ShowStatus(profile_, kStatusBusy);
    ProcessMessages(profile_);
  }
  if (slow) {
    echo = ExchangeInstruction(link_, enable, timing_, 1u << kEchoByte)[kEchoByte];
    if (PortUnfit(PortFault::FakedBreak)) return false;
    if (first) {
      ShowStatus(profile_, kStatusBusy);
      ProcessMessages(profile_);
    }
  }
  if (!whole && !slow) link_.port.MarkFrame(1);
  for (std::size_t i = 0; !whole && !slow && i < enable.size(); ++i) {
    const std::int32_t answer = IspTransferByte(enable[i], timing_);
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
        ShowStatus(profile_, kStatusBusy);
        ProcessMessages(profile_);
      }
    }
  }
  if (!whole && !slow) link_.port.MarkFrame(0);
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

bool Run::WaitReady(double limitMs, double workMs, int preload) {
  busyTimedOut_ = false;
  checkAnswer_.reset();
  double since = link_.clock.Ms();
  LineSequencer* sequencer = link_.port.Sequencer();
  if (sequencer != nullptr && chipKeepsWorkTime_) {
    // DTR on and the break on, as the instruction left them: RES held and SCK still, so a
    // stall inside the hold only makes it longer. After it the chip is ready by the data sheet:
    // one poll and the check go out together, and the next page's loads behind them, so that
    // the device plays on while their answers make their round trip. Polls answered one
    // round trip after another would leave it idle for each, and for the check once more.
    sequencer->Queue(std::array{LineStep{sequencer->Lines(), workMs, false, true}});
    const std::array both{PollReadyInstruction(), ReadSignatureInstruction(0)};
    QueueAnswered(link_, both, timing_);
    if (preload >= 0) {
      QueueLoads(preload);
      preloaded_ = preload;
    }
    const std::vector<std::uint8_t> answers = TakeAnswers(link_, both.size(), timing_);
    if ((answers[0] & kIspBusyBit) == 0) {
      checkAnswer_ = answers[1];
      return true;
    }
    // A chip slower than the data sheet: the check and any loads met it busy (it ignores
    // them, or worse). From here on the run polls before it sends anything else, and the loads
    // are sent again.
    chipKeepsWorkTime_ = false;
    loadsMetBusyChip_ = preloaded_ >= 0;
    preloaded_ = -1;
    // The host's clock does not see when the instruction ended: the bound counts from the
    // work's time before now, which leaves the round trip out (a little more time, not less).
    since = link_.clock.Ms() - workMs;
  } else if (sequencer != nullptr) {
    // The instruction is queued, not yet played: the bound counts from its end, which the
    // host sees a round trip late (a little more time, not less), not from when it was queued
    // (up to a buffer's samples and the instruction itself earlier).
    sequencer->Collect();
    since = link_.clock.Ms();
  }
  while (true) {
    // A poll that says busy shows the chip busy when the poll was sent, not when its answer
    // came back: through a USB adapter that is a round trip later, which would otherwise count
    // as busy time and fail a chip that kept the bound.
    const double sentAt = link_.clock.Ms();
    const bool busy = (Send(PollReadyInstruction()) & kIspBusyBit) != 0;
    if (!busy) return true;
    const double busyMs = sentAt - since;
    if (busyMs > limitMs || link_.port.Vanished() != 0) {
      result_.busyMs = busyMs;
      busyTimedOut_ = true;
      return false;
    }
  }
}

}  // namespace quobin::isp_run
