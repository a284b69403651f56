// The programming run itself, shared by the flash sequence and the EEPROM sessions: the steps
// every session opens and closes with, and the Run that enters programming mode (with its
// retries), erases, writes pages and EEPROM bytes, checks that the chip still listens and
// recovers when it does not. Internal to isp/.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>

#include "hex/hex_image.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::isp_run {

inline void ProcessMessages(const FlashProfile& profile) {
  if (profile.processMessages) profile.processMessages();
}

inline void ShowStatus(const FlashProfile& profile, const char* text) {
  if (profile.status) profile.status->ShowStatus(text);
}

inline void SetProgressMaximum(const FlashProfile& profile, int maximum) {
  if (profile.progress) profile.progress->SetMaximum(maximum);
}

inline void SetProgressPosition(const FlashProfile& profile, int position) {
  if (profile.progress) profile.progress->SetPosition(position);
}

inline void LinesOff() {
  PortSetTxd(0);
  PortSetDtr(0);
  PortSetRts(0);
}

// The board powered, its lines idle.
inline void LinesIdle() {
  PortSetTxd(0);
  PortSetDtr(0);
  PortSetRts(1);
}

// A pulse train ends with DTR off, and RES lets go about a millisecond later. Before anything
// that follows a train (a repaint of the window, the status line of a console, the first bit
// of the next instruction, whose data window of a 1 bit would add its 0.45 ms to the pulse's
// off half), DTR goes on again: RES is then held however long it takes, and with the break on
// SCK stands still, so the chip sees nothing. The next bit sets DTR to its data anyway.
inline void HoldReset() {
  PortSetDtr(1);
}

// A run in progress: a call from one of its message points must not start another.
inline bool running = false;

// Holds the run: clears the re-entry flag and, when a run ends early (a message handler
// threw), still leaves the lines idle, the progress at 0 and the priority normal.
class RunGuard {
 public:
  explicit RunGuard(const FlashProfile& profile) : profile_(profile) { running = true; }
  ~RunGuard() {
    if (!finished_) {
      LinesIdle();
      SetProgressPosition(profile_, 0);
      PriorityNormal();
    }
    running = false;
  }
  void Finished() { finished_ = true; }

 private:
  const FlashProfile& profile_;
  bool finished_ = false;
};

// The opening of every session: messages let through, the board restarted when the profile
// says so, real-time priority, the lines idle with the board powered.
inline void OpenSession(const FlashProfile& profile) {
  ProcessMessages(profile);
  if (profile.restart) RestartBoard();
  PriorityRealtime();
  LinesIdle();
}

// The end of every session: the lines off for the closing train, the outcome in the status,
// the board powered with its lines idle, the progress at 0, normal priority.
inline void CloseSession(const FlashProfile& profile, const FlashResult& result, RunGuard& guard) {
  LinesOff();
  PulseDtr(profile.trains.closing);
  ShowStatus(profile, result.ok() ? kStatusOk : kStatusFailed);
  LinesIdle();
  SetProgressPosition(profile, 0);
  PriorityNormal();
  guard.Finished();
}

inline FlashProfile MakeProfile(StatusSink& status, ProgressSink& progress,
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

// The step of a run that a check follows: the erase, or a page.
inline constexpr int kEraseStep = -1;

// Whether entering programming mode may succeed at another try after failing this way: a stop
// of the machine can cut the echo or the signature, but a device that refuses the line calls
// or has gone, or a chip whose clock does not allow the phases, stays so.
inline bool WorthAnotherTry(FlashFailure failure) {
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

// One run of the sequence, from the reset pulse trains to the last check.
class Run final : public ChipSession {
 public:
  Run(const FlashProfile& profile, FlashResult& result) : profile_(profile), result_(result) {}

  // The reset pulse trains, Programming Enable with its echo, and the signature. The first
  // time (`first`) the status shows the busy text and messages are let through after the
  // echo, as the run's second message point.
  // With phases shorter than kIspPhaseMs, the low fuse follows, and the run goes on at the
  // profile's phase only if the chip's clock allows it.
  // All of it is timed: a port whose pulses or 1 bits keep DTR off as long as the board holds
  // RES, or whose break outlasts what was asked, ends the entry as soon as that shows (after
  // the trains, after each byte of Programming Enable, after the signature) with PortUnfit,
  // whatever the chip answered. Nothing has been erased then; the cause is the port, not the
  // board.
  bool EnterProgrammingMode(bool first) {
    // With no port every line call does nothing and CTS reads off: the chip would be blamed
    // for a port that is not there.
    if (PortDevice() == nullptr) {
      result_.portOpenFailure = LastPortOpenFailure();
      return Fail(FlashFailure::PortNotOpen);
    }
    monitor_.Clear();
    timing_ = {kIspPhaseMs, profile_.sample, &monitor_, profile_.order};
    const bool entered = EnterTimed(first);
    timing_.monitor = nullptr;
    if (entered) timing_.phaseMs = profile_.phaseMs;
    return entered;
  }

  // Chip Erase and its wait, up to the first page.
  void Erase(int pages) {
    Send(ChipEraseInstruction());
    if (profile_.pollReady) {
      WaitReady(kEraseBusyLimitMs);
    } else {
      PulseDtr(profile_.trains.eraseWait);
      PulseDtr(profile_.trains.beforeFirstPage);
    }
    HoldReset();
    SetProgressMaximum(profile_, pages);
  }

  void WritePage(int p) {
    for (int w = 0; w < kPageWords; ++w) {
      const int low = p * kPageBytes + 2 * w;
      Send(LoadPageLowInstruction(w, ImageByte(low)));
      Send(LoadPageHighInstruction(w, ImageByte(low + 1)));
    }
    Send(WritePageInstruction(p));
    if (profile_.pollReady) {
      WaitReady(kWriteBusyLimitMs);
    } else {
      PulseDtr(profile_.trains.pageWait);
    }
    HoldReset();
    SetProgressPosition(profile_, p + 1);
    PortPurge();
  }

  // After a step: the chip still in programming mode answers a signature byte; after the
  // last step the whole signature is read, which says the chip listened to the end.
  bool StillListening(bool last) {
    if (last) {
      result_.signature = ReadSignature(timing_);
      return result_.signature == kAttiny13Signature;
    }
    return Send(ReadSignatureInstruction(0)) == kAttiny13Signature[0];
  }

  // Whether the last wait by RDY/BSY gave up with the chip still busy (result_.busyMs says
  // after how long). A chip that answers busy and no longer listens is one that left
  // programming mode (its program may drive MISO): the check after the step tells them apart.
  bool BusyTimedOut() const { return busyTimedOut_; }

  // Writes the given bytes of the image into the EEPROM. Each byte is written, waited for,
  // and followed by the signature byte that says the chip still listens; when it does not, the
  // run enters programming mode again and writes that byte again (an EEPROM byte is erased
  // and written in one go, so a write cut short is mended by the next), at most
  // kEepromByteRecoveries times for one byte. Then every byte written is read back and
  // compared.
  bool WriteEeprom(const EepromImage& image) {
    SetProgressMaximum(profile_, static_cast<int>(image.given.count()));
    int written = 0;
    for (int a = 0; a < kEepromBytes; ++a) {
      if (!image.given[static_cast<std::size_t>(a)]) continue;
      result_.eepromAddress = a;
      int attempts = 0;
      while (true) {
        Send(WriteEepromInstruction(a, image.bytes[static_cast<std::size_t>(a)]));
        bool ready = true;
        if (profile_.pollReady) {
          ready = WaitReady(kWriteBusyLimitMs);
        } else {
          WaitMs(kEepromWriteMs);  // the instruction ended with DTR on: RES stays held
        }
        const bool listening = StillListening(false);
        if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
        if (listening) {
          if (!ready) return Fail(FlashFailure::BusyTooLong);
          break;
        }
        if (!Reenter(attempts, kEepromByteRecoveries, false)) return false;
        result_.recoveries.push_back(EepromRecovery(a));
      }
      SetProgressPosition(profile_, ++written);
    }
    result_.eepromAddress = -1;
    std::array<std::uint8_t, kEepromBytes> back{};
    if (!ReadEepromConfirmed(back, image.given, false)) return false;
    for (int a = 0; a < kEepromBytes; ++a) {
      const auto i = static_cast<std::size_t>(a);
      if (image.given[i] && back[i] != image.bytes[i]) {
        result_.eepromAddress = a;
        result_.eepromWritten = image.bytes[i];
        result_.eepromRead = back[i];
        return Fail(FlashFailure::EepromMismatch);
      }
    }
    return true;
  }

  // Reads the EEPROM bytes `which` names into `eeprom`, then the whole signature, which says
  // the chip listened to the end; when it did not, the run enters programming mode again and
  // reads them again (at most kReadRecoveries times). `showProgress`: a step per byte.
  bool ReadEepromConfirmed(std::array<std::uint8_t, kEepromBytes>& eeprom,
                           const std::bitset<kEepromBytes>& which, bool showProgress) {
    int attempts = 0;
    while (true) {
      if (showProgress) SetProgressMaximum(profile_, static_cast<int>(which.count()));
      int read = 0;
      for (int a = 0; a < kEepromBytes; ++a) {
        if (!which[static_cast<std::size_t>(a)]) continue;
        eeprom[static_cast<std::size_t>(a)] = Send(ReadEepromInstruction(a));
        if (showProgress) SetProgressPosition(profile_, ++read);
      }
      const bool listening = StillListening(true);
      if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
      if (listening) return true;
      if (!Reenter(attempts, kReadRecoveries, true)) return false;
      result_.recoveries.push_back(EepromRecovery(kEepromReadStep));
    }
  }

  // Whether the bytes of page p that came back from the chip have a 0 where the image has a
  // 1: programming only clears bits, so only an erase mends that.
  bool PageSpoiled(int p) {
    for (int i = 0; i < kPageBytes; ++i) {
      const int address = p * kPageBytes + i;
      const std::uint8_t want = ImageByte(address);
      const std::uint8_t got = Send(ReadProgramInstruction(address));
      if ((got & want) != want) return true;
    }
    return false;
  }

  // Enters programming mode at the start of the run. A missing echo, or a signature that is
  // not the same wrong one twice in a row, may be a stop of the machine in the middle of it:
  // tried again, up to kEntryRetries times. The same wrong signature twice is another
  // part in the socket; a device that refuses the line calls or has gone is not tried again.
  bool EnterAtStart() {
    bool entered = EnterProgrammingMode(true);
    std::optional<ChipSignature> lastWrong;
    int attempts = 0;
    while (!entered && attempts < kEntryRetries) {
      if (!WorthAnotherTry(result_.failure)) return false;
      if (result_.failure == FlashFailure::WrongSignature) {
        if (lastWrong && *lastWrong == result_.signature) return false;
        lastWrong = result_.signature;
      }
      ++attempts;
      entered = EnterProgrammingMode(false);
    }
    if (!entered) return false;
    result_.failure = FlashFailure::None;
    if (attempts > 0) result_.recoveries.push_back({kRecoveryAtStart, false});
    return true;
  }

  // Enters programming mode again after the chip stopped listening at a step, at most `limit`
  // times for one step. False with the failure set when it could not: the re-entry itself
  // failed the last time (no echo, a wrong signature, the device gone), or the chip had stopped
  // listening after this step too often.
  bool Reenter(int& attempts, int limit, bool last) {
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

  bool Reenter(int& attempts) override { return Reenter(attempts, kReadRecoveries, false); }
  std::uint8_t Exchange(const IspInstruction& instruction) override { return Send(instruction); }

  bool Fail(FlashFailure failure) {
    result_.failure = failure;
    return false;
  }

 private:
  std::uint8_t Send(const IspInstruction& instruction) {
    return SendInstruction(instruction, timing_);
  }

  static FlashRecovery EepromRecovery(int eepromStep) {
    FlashRecovery recovery;
    recovery.eepromAddress = eepromStep;
    return recovery;
  }

  bool EnterTimed(bool first) {
    PulseDtr(profile_.trains.settle, &monitor_);
    WaitMs(kResetPulseGapMs);
    PulseDtr(profile_.trains.beforeEnable, &monitor_);
    HoldReset();
    if (PortUnfit()) return false;  // nothing has reached the chip yet
    const IspInstruction enable = ProgrammingEnableInstruction();
    std::int32_t echo = -1;
    PortMarkFrame(1);
    for (std::size_t i = 0; i < enable.size(); ++i) {
      IspTransferByte(enable[i], timing_);
      // A faked break takes a quarter of a second a bit: the run does not wait out the
      // instruction. A slow port's instruction is finished, so that the chip is left with
      // no frame cut short.
      if (PortUnfit(PortFault::FakedBreak)) {
        PortMarkFrame(0);
        return false;
      }
      if (i == kEchoByte) {
        echo = IspResponse;
        if (first) {
          ShowStatus(profile_, kStatusBusy);
          ProcessMessages(profile_);
        }
      }
    }
    PortMarkFrame(0);
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    // A device that refused a line call (a USB CDC device refuses the break it does not
    // announce) cannot clock the chip at any speed: that is the cause, before its timing.
    result_.lineCallError = PortLineCallError();
    if (!result_.lineCallError.empty()) return Fail(FlashFailure::LineCallsRefused);
    if (PortUnfit()) return false;
    result_.port.ctsStill = !monitor_.CtsMoved();
    result_.port.ctsLevel = monitor_.LastCts();
    if (echo != kIspEnableEcho) {
      result_.echo = echo;
      return Fail(FlashFailure::NoEcho);
    }
    result_.port.ctsStill = false;
    PulseDtr(profile_.trains.afterEnable, &monitor_);
    HoldReset();
    result_.signature = ReadSignature(timing_);
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    if (PortUnfit()) return false;
    if (result_.signature != kAttiny13Signature) return Fail(FlashFailure::WrongSignature);
    if (profile_.phaseMs < kIspPhaseMs && !ClockAllowsPhase()) return false;
    return true;
  }

  // Whether what the port's calls did so far rules the port out (only for the fault `only`,
  // when given): then the run fails with PortUnfit. The figures stay in the result for the
  // cause either way.
  bool PortUnfit(PortFault only = PortFault::None) {
    result_.port.times = monitor_.Typical();
    result_.port.resetHoldMs = profile_.resetHoldMs;
    const PortFault fault = JudgePort(result_.port.times, profile_.resetHoldMs);
    if (fault == PortFault::None || (only != PortFault::None && fault != only)) return false;
    result_.port.fault = fault;
    Fail(FlashFailure::PortUnfit);
    return true;
  }

  // Programming Enable's byte that the chip answers with the echo of the second.
  static constexpr std::size_t kEchoByte = 2;

  // Reads the low fuse (still at kIspPhaseMs) and checks the profile's phase against the clock
  // it selects.
  bool ClockAllowsPhase() {
    const std::uint8_t lowFuse = Send(ReadLowFuseInstruction());
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    result_.lowFuse = lowFuse;
    const double clockHz = ClockHzOfLowFuse(lowFuse);
    if (clockHz <= 0) return Fail(FlashFailure::ClockUnknown);
    if (!PhaseAllowedAt(profile_.phaseMs, clockHz)) return Fail(FlashFailure::PhaseTooShort);
    return true;
  }

  // Polls RDY/BSY until the chip says ready, for at most `limitMs` after the instruction that
  // made it busy (which has just been sent). Each poll ends with DTR on and the break on.
  bool WaitReady(double limitMs) {
    busyTimedOut_ = false;
    const double since = ClockMs();
    while (true) {
      const bool busy = (Send(PollReadyInstruction()) & kIspBusyBit) != 0;
      if (!busy) return true;
      const double busyMs = ClockMs() - since;
      if (busyMs > limitMs || PortVanished() != 0) {
        result_.busyMs = busyMs;
        busyTimedOut_ = true;
        return false;
      }
    }
  }

  const FlashProfile& profile_;
  FlashResult& result_;
  IspTiming timing_;     // the exchange of the instructions sent now
  PortMonitor monitor_;  // the port's timing while entering programming mode
  bool busyTimedOut_ = false;
};

}  // namespace quobin::isp_run
