#include "isp/isp.h"

#include <cstddef>
#include <optional>

#include "hex/hex_image.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin {

std::int32_t IspResponse = 0;

void IspTransferByte(std::int32_t value) {
  IspResponse = 0;
  for (std::int32_t mask = 0x80; mask != 0; mask /= 2) {
    PortSetDtr((value & mask) != 0 ? 0 : 1);  // DTR off is a 1 bit on MOSI
    WaitMs(kIspPhaseMs);
    IspResponse *= 2;
    PortSetTxd(0);  // SCK falls: the chip puts its next bit on MISO
    WaitMs(kIspPhaseMs);
    if (PortReadCts() == 1) IspResponse += 1;
    PortSetTxd(1);  // SCK rises: the chip samples MOSI
    WaitMs(kIspPhaseMs);
    PortSetDtr(1);
    // DTR on and the break on: RES is held and SCK stands still, so here, and only here, the
    // platform may pause the run (to move it to another processor or keep inside the
    // kernel's real-time budget); the recovery phase's wait follows in full.
    PauseAtSafePoint();
    WaitMs(kIspPhaseMs);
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

int PageCount(std::uint16_t imageTop) {
  return imageTop == 0 ? 0 : imageTop / kPageBytes + 1;
}

std::uint8_t SendInstruction(const IspInstruction& instruction) {
  PortMarkFrame(1);
  for (std::uint8_t b : instruction) IspTransferByte(b);
  PortMarkFrame(0);
  return static_cast<std::uint8_t>(IspResponse);
}

ChipSignature ReadSignature() {
  ChipSignature signature{};
  for (std::size_t i = 0; i < signature.size(); ++i)
    signature[i] = SendInstruction(ReadSignatureInstruction(static_cast<int>(i)));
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

// One run of the sequence, from the reset pulse trains to the last check.
class Run final : public ChipSession {
 public:
  Run(const FlashProfile& profile, FlashResult& result) : profile_(profile), result_(result) {}

  // The reset pulse trains, Programming Enable with its echo, and the signature. The first
  // time (`first`) the status shows the busy text and messages are let through after the
  // echo, as the run's second message point.
  bool EnterProgrammingMode(bool first) {
    PulseDtr(profile_.t1);
    WaitMs(kResetPulseGapMs);
    PulseDtr(profile_.t2);
    HoldReset();
    const IspInstruction enable = ProgrammingEnableInstruction();
    PortMarkFrame(1);
    IspTransferByte(enable[0]);
    IspTransferByte(enable[1]);
    IspTransferByte(enable[2]);
    const std::int32_t echo = IspResponse;
    if (first) {
      ShowStatus(profile_, kStatusBusy);
      ProcessMessages(profile_);
    }
    IspTransferByte(enable[3]);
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
    result_.signature = ReadSignature();
    if (PortVanished() != 0) return Fail(FlashFailure::PortVanished);
    if (result_.signature != kAttiny13Signature) return Fail(FlashFailure::WrongSignature);
    return true;
  }

  // Chip Erase and its wait, up to the first page.
  void Erase(int pages) {
    SendInstruction(ChipEraseInstruction());
    PulseDtr(profile_.t4);
    PulseDtr(profile_.t5);
    HoldReset();
    SetProgressMaximum(profile_, pages);
  }

  void WritePage(int p) {
    for (int w = 0; w < kPageWords; ++w) {
      const int low = p * kPageBytes + 2 * w;
      SendInstruction(LoadPageLowInstruction(w, ImageByte(low)));
      SendInstruction(LoadPageHighInstruction(w, ImageByte(low + 1)));
    }
    SendInstruction(WritePageInstruction(p));
    PulseDtr(profile_.t6);
    HoldReset();
    SetProgressPosition(profile_, p + 1);
    PortPurge();
  }

  // After a step: the chip still in programming mode answers a signature byte; after the
  // last step the whole signature is read, which says the chip listened to the end.
  bool StillListening(bool last) {
    if (last) {
      result_.signature = ReadSignature();
      return result_.signature == kAttiny13Signature;
    }
    return SendInstruction(ReadSignatureInstruction(0)) == kAttiny13Signature[0];
  }

  // Whether the bytes of page p that came back from the chip have a 0 where the image has a
  // 1: programming only clears bits, so only an erase mends that.
  bool PageSpoiled(int p) {
    for (int i = 0; i < kPageBytes; ++i) {
      const int address = p * kPageBytes + i;
      const std::uint8_t want = ImageByte(address);
      const std::uint8_t got = SendInstruction(ReadProgramInstruction(address));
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
      if (result_.failure == FlashFailure::PortVanished ||
          result_.failure == FlashFailure::LineCallsRefused)
        return false;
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
      if (result_.failure == FlashFailure::PortVanished ||
          result_.failure == FlashFailure::LineCallsRefused)
        break;
    }
    return false;
  }

  bool Reenter(int& attempts) override { return Reenter(attempts, false); }

  bool Fail(FlashFailure failure) {
    result_.failure = failure;
    return false;
  }

 private:
  const FlashProfile& profile_;
  FlashResult& result_;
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

  ProcessMessages(profile);
  if (profile.restart) RestartBoard();
  PriorityRealtime();
  LinesIdle();

  if (run.EnterAtStart() && profile.program) {
    const int pages = result.pages;
    run.Erase(pages);
    int step = kEraseStep;  // the step the next check confirms
    int attempts = 0;       // recoveries of this step so far
    int restarts = 0;
    while (PortVanished() == 0) {
      const bool last = step == pages - 1;
      if (run.StillListening(last)) {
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

  LinesOff();
  PulseDtr(profile.t7);
  ShowStatus(profile, result.ok() ? kStatusOk : kStatusFailed);
  LinesIdle();
  SetProgressPosition(profile, 0);
  PriorityNormal();
  guard.Finished();
  return result;
}

double MandatedWaitMs(const FlashProfile& profile, int pages) {
  constexpr int kInstructionBytes = 4;
  constexpr int kInstructionsPerPage = 2 * kPageWords + 1;
  constexpr int kPhasesPerBit = 4;
  const double byteMs = kIspBitsPerByte * kPhasesPerBit * kIspPhaseMs;
  const double pulseMs = 2 * kPulseHalfMs;
  // The signature at the start and at the end, three instructions each; one signature byte
  // after the erase and after every page but the last, whose check is the end's signature.
  constexpr int kSignatureReads = 2 * static_cast<int>(kAttiny13Signature.size());
  const int checks = pages;
  const int instructions = 2 + kSignatureReads + checks + pages * kInstructionsPerPage;
  const int bytes = kInstructionBytes * instructions;
  const int pulses = profile.t1 + profile.t2 + profile.t3 + profile.t4 + profile.t5 +
                     pages * profile.t6 + profile.t7;
  double ms = bytes * byteMs + pulses * pulseMs + kResetPulseGapMs;
  if (profile.restart) ms += kRestartSupplyOffMs + kRestartBreakMs + kRestartSettleMs;
  return ms;
}

}  // namespace quobin
