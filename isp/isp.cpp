#include "isp/isp.h"

#include <cstddef>
#include <optional>

#include "hex/hex_image.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin {

std::int32_t IspResponse = 0;

void IspTransferByte(std::int32_t value) {
  IspTransferByte(value, IspTiming{});
}

void IspTransferByte(std::int32_t value, const IspTiming& timing) {
  const double phaseMs = timing.phaseMs;
  const bool endOfClock = timing.sample == CtsSample::EndOfClock;
  IspResponse = 0;
  for (std::int32_t mask = 0x80; mask != 0; mask /= 2) {
    PortSetDtr((value & mask) != 0 ? 0 : 1);  // DTR off is a 1 bit on MOSI
    WaitMs(phaseMs);
    IspResponse *= 2;
    PortSetTxd(0);  // SCK falls: the chip puts its next bit on MISO
    WaitMs(phaseMs);
    if (endOfClock && PortReadCts() == 1) IspResponse += 1;
    PortSetTxd(1);  // SCK rises: the chip samples MOSI
    WaitMs(phaseMs);
    PortSetDtr(1);
    if (!endOfClock && PortReadCts() == 1) IspResponse += 1;  // MISO holds until SCK falls
    // DTR on and the break on: RES is held and SCK stands still, so here, and only here, the
    // platform may pause the run (to move it to another processor or keep inside the
    // kernel's real-time budget); the recovery phase's wait follows in full.
    PauseAtSafePoint();
    WaitMs(phaseMs);
  }
}

IspInstruction ProgrammingEnableInstruction() {
  return {kIspEnableOrErase, kIspEnableSecond, 0, 0};
}

IspInstruction ChipEraseInstruction() {
  return {kIspEnableOrErase, kIspEraseSecond, 0, 0};
}

IspInstruction LoadPageLowInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageLow, 0, static_cast<std::uint8_t>(word), value};
}

IspInstruction LoadPageHighInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageHigh, 0, static_cast<std::uint8_t>(word), value};
}

IspInstruction WritePageInstruction(int page) {
  return {kIspWritePage, static_cast<std::uint8_t>(page / 16),
          static_cast<std::uint8_t>((page % 16) * 16), 0};
}

IspInstruction ReadSignatureInstruction(int index) {
  return {kIspReadSignature, 0, static_cast<std::uint8_t>(index), 0};
}

IspInstruction ReadProgramInstruction(int byteAddress) {
  const int word = byteAddress / 2;
  return {(byteAddress & 1) != 0 ? kIspReadProgramHigh : kIspReadProgramLow,
          static_cast<std::uint8_t>((word >> 8) & 0x01), static_cast<std::uint8_t>(word & 0xFF), 0};
}

IspInstruction PollReadyInstruction() {
  return {kIspPollReady, 0, 0, 0};
}

IspInstruction ReadLowFuseInstruction() {
  return {kIspReadLowFuse, 0, 0, 0};
}

namespace {
constexpr int kEepromAddressMask = kEepromBytes - 1;  // bits 5 to 0
}  // namespace

IspInstruction WriteEepromInstruction(int address, std::uint8_t value) {
  return {kIspWriteEeprom, 0, static_cast<std::uint8_t>(address & kEepromAddressMask), value};
}

IspInstruction ReadEepromInstruction(int address) {
  return {kIspReadEeprom, 0, static_cast<std::uint8_t>(address & kEepromAddressMask), 0};
}

double ChipClockHz(std::uint8_t lowFuse) {
  constexpr std::uint8_t kCkselMask = 0x03;
  constexpr std::uint8_t kCkselRc9600k = 0x02;
  constexpr std::uint8_t kCkselRc4800k = 0x01;
  constexpr std::uint8_t kCkselWatchdog128k = 0x03;
  constexpr std::uint8_t kCkdiv8Bit = 1 << 4;
  constexpr double kCkdiv8Divider = 8;
  double hz = 0;
  switch (lowFuse & kCkselMask) {
    case kCkselRc9600k:
      hz = 9.6e6;
      break;
    case kCkselRc4800k:
      hz = 4.8e6;
      break;
    case kCkselWatchdog128k:
      hz = 128e3;
      break;
    default:
      return 0;  // an external clock
  }
  return (lowFuse & kCkdiv8Bit) == 0 ? hz / kCkdiv8Divider : hz;  // programmed reads 0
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

std::uint8_t SendInstruction(const IspInstruction& instruction, const IspTiming& timing) {
  PortMarkFrame(1);
  for (std::uint8_t b : instruction) IspTransferByte(b, timing);
  PortMarkFrame(0);
  return static_cast<std::uint8_t>(IspResponse);
}

ChipSignature ReadSignature(const IspTiming& timing) {
  ChipSignature signature{};
  for (std::size_t i = 0; i < signature.size(); ++i)
    signature[i] = SendInstruction(ReadSignatureInstruction(static_cast<int>(i)), timing);
  return signature;
}

std::uint8_t ImageByte(int address) {
  constexpr std::uint8_t kErased = 0xFF;
  return address < static_cast<int>(kFlashImageSize) ? FlashImage[static_cast<std::size_t>(address)]
                                                     : kErased;
}

namespace {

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

void LinesOff() {
  PortSetTxd(0);
  PortSetDtr(0);
  PortSetRts(0);
}

// The board powered, its lines idle.
void LinesIdle() {
  PortSetTxd(0);
  PortSetDtr(0);
  PortSetRts(1);
}

// A pulse train ends with DTR off, and RES lets go about a millisecond later. Before anything
// that follows a train (a repaint of the window, the status line of a console, the first bit
// of the next instruction, whose data window of a 1 bit would add its 0.45 ms to the pulse's
// off half), DTR goes on again: RES is then held however long it takes, and with the break on
// SCK stands still, so the chip sees nothing. The next bit sets DTR to its data anyway.
void HoldReset() {
  PortSetDtr(1);
}

bool running = false;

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
void OpenSession(const FlashProfile& profile) {
  ProcessMessages(profile);
  if (profile.restart) RestartBoard();
  PriorityRealtime();
  LinesIdle();
}

// The end of every session: the lines off for the closing train, the outcome in the status,
// the board powered with its lines idle, the progress at 0, normal priority.
void CloseSession(const FlashProfile& profile, const FlashResult& result, RunGuard& guard) {
  LinesOff();
  PulseDtr(profile.t7);
  ShowStatus(profile, result.ok() ? kStatusOk : kStatusFailed);
  LinesIdle();
  SetProgressPosition(profile, 0);
  PriorityNormal();
  guard.Finished();
}

FlashProfile MakeProfile(StatusSink& status, ProgressSink& progress,
                         std::function<void()> processMessages, bool restart,
                         std::array<int, 7> trains) {
  FlashProfile p;
  p.status = &status;
  p.progress = &progress;
  p.processMessages = std::move(processMessages);
  p.restart = restart;
  p.t1 = trains[0];
  p.t2 = trains[1];
  p.t3 = trains[2];
  p.t4 = trains[3];
  p.t5 = trains[4];
  p.t6 = trains[5];
  p.t7 = trains[6];
  return p;
}

// The step of a run that a check follows: the erase, or a page.
constexpr int kEraseStep = -1;

// Whether entering programming mode may succeed at another try after failing this way: a stop
// of the machine can cut the echo or the signature, but a device that refuses the line calls
// or has gone, or a chip whose clock does not allow the phases, stays so.
bool WorthAnotherTry(FlashFailure failure) {
  switch (failure) {
    case FlashFailure::PortVanished:
    case FlashFailure::LineCallsRefused:
    case FlashFailure::ClockUnknown:
    case FlashFailure::PhaseTooShort:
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
  bool EnterProgrammingMode(bool first) {
    timing_ = {kIspPhaseMs, profile_.sample};
    PulseDtr(profile_.t1);
    WaitMs(kResetPulseGapMs);
    PulseDtr(profile_.t2);
    HoldReset();
    const IspInstruction enable = ProgrammingEnableInstruction();
    PortMarkFrame(1);
    IspTransferByte(enable[0], timing_);
    IspTransferByte(enable[1], timing_);
    IspTransferByte(enable[2], timing_);
    const std::int32_t echo = IspResponse;
    if (first) {
      ShowStatus(profile_, kStatusBusy);
      ProcessMessages(profile_);
    }
    IspTransferByte(enable[3], timing_);
    PortMarkFrame(0);
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    if (echo != kIspEnableEcho) {
      result_.echo = echo;
      result_.lineCallError = PortLineCallError();
      return Fail(result_.lineCallError.empty() ? FlashFailure::NoEcho
                                                : FlashFailure::LineCallsRefused);
    }
    PulseDtr(profile_.t3);
    HoldReset();
    result_.signature = ReadSignature(timing_);
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    if (result_.signature != kAttiny13Signature) return Fail(FlashFailure::WrongSignature);
    if (profile_.phaseMs < kIspPhaseMs && !ClockAllowsPhase()) return false;
    timing_.phaseMs = profile_.phaseMs;
    return true;
  }

  // Chip Erase and its wait, up to the first page.
  void Erase(int pages) {
    Send(ChipEraseInstruction());
    if (profile_.pollReady) {
      WaitReady(kEraseBusyLimitMs);
    } else {
      PulseDtr(profile_.t4);
      PulseDtr(profile_.t5);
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
      PulseDtr(profile_.t6);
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
  // kRecoveriesPerStep times for one byte. Then every byte written is read back and compared.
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
          WaitMs(kIspEepromWriteMs);  // the instruction ended with DTR on: RES stays held
        }
        const bool listening = StillListening(false);
        if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
        if (listening) {
          if (!ready) return Fail(FlashFailure::BusyTooLong);
          break;
        }
        if (!Reenter(attempts, false)) return false;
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
  // reads them again (at most kRecoveriesPerStep times). `showProgress`: a step per byte.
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
      if (!Reenter(attempts, true)) return false;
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
  // tried again, up to kRecoveriesPerStep times. The same wrong signature twice is another
  // part in the socket; a device that refuses the line calls or has gone is not tried again.
  bool EnterAtStart() {
    bool entered = EnterProgrammingMode(true);
    std::optional<ChipSignature> lastWrong;
    int attempts = 0;
    while (!entered && attempts < kRecoveriesPerStep) {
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

  // Enters programming mode again after the chip stopped listening at a step, at most
  // kRecoveriesPerStep times for one step. False with the failure set when it could not: the
  // re-entry itself failed the last time (no echo, a wrong signature, the device gone), or the
  // chip had stopped listening after this step too often.
  bool Reenter(int& attempts, bool last) {
    if (attempts == kRecoveriesPerStep)
      return Fail(last ? FlashFailure::LostAtEnd : FlashFailure::LostMidRun);
    while (attempts < kRecoveriesPerStep) {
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

  bool Reenter(int& attempts) override { return Reenter(attempts, false); }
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

  // Reads the low fuse (still at kIspPhaseMs) and checks the profile's phase against the clock
  // it selects.
  bool ClockAllowsPhase() {
    const std::uint8_t lowFuse = Send(ReadLowFuseInstruction());
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    result_.lowFuse = lowFuse;
    const double clockHz = ChipClockHz(lowFuse);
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
  IspTiming timing_;  // the exchange of the instructions sent now
  bool busyTimedOut_ = false;
};

}  // namespace

FlashProfile BootloaderProfile(StatusSink& status, ProgressSink& progress,
                               std::function<void()> processMessages) {
  return MakeProfile(status, progress, std::move(processMessages), kBootloaderRestart,
                     {kBootloaderT1, kBootloaderT2, kBootloaderT3, kBootloaderT4, kBootloaderT5,
                      kBootloaderT6, kBootloaderT7});
}

FlashProfile UploadProfile(StatusSink& status, ProgressSink& progress,
                           std::function<void()> processMessages) {
  return MakeProfile(status, progress, std::move(processMessages), kUploadRestart,
                     {kUploadT1, kUploadT2, kUploadT3, kUploadT4, kUploadT5, kUploadT6, kUploadT7});
}

FlashProfile FastProfile(StatusSink& status, ProgressSink& progress,
                         std::function<void()> processMessages, double phaseMs) {
  FlashProfile p = MakeProfile(status, progress, std::move(processMessages), kFastRestart,
                               {kFastT1, kFastT2, kFastT3, kFastT4, kFastT5, kFastT6, kFastT7});
  p.phaseMs = phaseMs;
  p.sample = CtsSample::DtrOn;
  p.pollReady = true;
  return p;
}

void PulseDtr(int count) {
  for (int i = 0; i < count; ++i) {
    PortSetDtr(1);
    PauseAtSafePoint();  // DTR on: RES is held, and the break does not move
    WaitMs(kPulseHalfMs);
    PortSetDtr(0);
    WaitMs(kPulseHalfMs);
  }
}

void RestartBoard() {
  PortPurge();
  PortSetRts(0);
  PauseAtSafePoint();  // the board without supply: nothing to disturb
  WaitMs(kRestartSupplyOffMs);
  PortSetTxd(1);
  WaitMs(kRestartBreakMs);
  PortSetRts(1);
  PortSetDtr(1);
  PauseAtSafePoint();  // DTR on from power-up holds RES
  WaitMs(kRestartSettleMs);
  PortSetTxd(0);
}

FlashResult ProgramFlash(const FlashProfile& profile) {
  FlashResult result;
  if (running) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  result.pages = profile.program ? PageCount(ImageTop) : 0;
  Run run(profile, result);
  OpenSession(profile);

  if (run.EnterAtStart() && profile.program) {
    const int pages = result.pages;
    run.Erase(pages);
    int step = kEraseStep;  // the step the next check confirms
    int attempts = 0;       // recoveries of this step so far
    int restarts = 0;
    while (PortVanished() == 0) {
      const bool last = step == pages - 1;
      if (run.StillListening(last)) {
        if (run.BusyTimedOut()) {
          // The chip answers, but its erase or page write did not end in time.
          result.failedPage = step;
          run.Fail(FlashFailure::BusyTooLong);
          break;
        }
        if (step >= 0) result.pagesWritten = step + 1;
        if (last) break;
        ++step;
        attempts = 0;
        run.WritePage(step);
        continue;
      }
      if (PortVanished() != 0) break;
      // The chip no longer listens: RES was let go, or the supply dipped, since the last check.
      result.failedPage = step;
      if (!run.Reenter(attempts, last)) break;
      result.recoveries.push_back({step, false});
      const bool spoiled = step != kEraseStep && run.PageSpoiled(step);
      // A read-back is worth only as much as the chip's attention during it: when the chip
      // stopped listening while the page came back, that is one more loss of this step.
      if (step != kEraseStep && !run.StillListening(false)) continue;
      if (spoiled && restarts == kRestartsPerRun) {
        run.Fail(FlashFailure::PageSpoiled);
        break;
      }
      if (step == kEraseStep || spoiled) {
        // The erase again, and every page after it.
        result.recoveries.back().restarted = spoiled;
        restarts += spoiled ? 1 : 0;
        run.Erase(pages);
        SetProgressPosition(profile, 0);
        step = kEraseStep;
        // A fresh erase after a spoiled page starts the count for the erase anew (the restarts
        // bound that); an erase that did not hold keeps counting.
        if (spoiled) attempts = 0;
        result.pagesWritten = 0;
        continue;
      }
      run.WritePage(step);
    }
    if (PortVanished() != 0) {
      // The device went (an adapter pulled, a board closed): nothing more reaches the chip.
      result.failedPage = step;
      run.Fail(FlashFailure::PortVanished);
    }
  }
  if (result.ok() && profile.step != nullptr) {
    if (!profile.step->Run(run) && result.failure == FlashFailure::None) result.stepFailed = true;
    if (PortVanished() != 0) run.Fail(FlashFailure::PortVanished);
  }

  CloseSession(profile, result, guard);
  return result;
}

double MandatedWaitMs(const FlashProfile& profile, int pages) {
  constexpr int kInstructionBytes = 4;
  constexpr int kInstructionsPerPage = 2 * kPageWords + 1;
  constexpr int kPhasesPerBit = 4;
  const double entryByteMs = kIspBitsPerByte * kPhasesPerBit * kIspPhaseMs;
  const double byteMs = kIspBitsPerByte * kPhasesPerBit * profile.phaseMs;
  const double pulseMs = 2 * kPulseHalfMs;
  // Programming Enable and the signature at the start, at kIspPhaseMs; then the erase, one
  // signature byte after the erase and after every page but the last, whose check is the
  // end's signature, and the pages.
  constexpr int kSignatureReads = static_cast<int>(kAttiny13Signature.size());
  const int entryInstructions = 1 + kSignatureReads;
  const int checks = pages;
  const int instructions = 1 + checks + pages * kInstructionsPerPage + kSignatureReads;
  int pulses = profile.t1 + profile.t2 + profile.t3 + profile.t7;
  double busyMs = 0;
  if (profile.pollReady) {
    busyMs = kIspEraseMs + pages * kIspPageWriteMs;
  } else {
    pulses += profile.t4 + profile.t5 + pages * profile.t6;
  }
  double ms = kInstructionBytes * (entryInstructions * entryByteMs + instructions * byteMs) +
              pulses * pulseMs + kResetPulseGapMs + busyMs;
  if (profile.restart) ms += kRestartSupplyOffMs + kRestartBreakMs + kRestartSettleMs;
  return ms;
}

FlashResult ProgramEeprom(const FlashProfile& profile, const EepromImage& image) {
  FlashResult result;
  if (running) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart()) run.WriteEeprom(image);
  CloseSession(profile, result, guard);
  return result;
}

FlashResult ReadEeprom(const FlashProfile& profile,
                       std::array<std::uint8_t, kEepromBytes>& eeprom) {
  FlashResult result;
  if (running) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart()) {
    std::bitset<kEepromBytes> all;
    run.ReadEepromConfirmed(eeprom, all.set(), true);
  }
  CloseSession(profile, result, guard);
  return result;
}

}  // namespace quobin
