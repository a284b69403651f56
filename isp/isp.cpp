#include "isp/isp.h"

#include <cstddef>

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

int PageCount(std::uint16_t imageTop) {
  return imageTop == 0 ? 0 : imageTop / kPageBytes + 1;
}

namespace {

void SendInstruction(const IspInstruction& instruction) {
  PortMarkFrame(1);
  for (std::uint8_t b : instruction) IspTransferByte(b);
  PortMarkFrame(0);
}

// The image byte at `address`, or erased flash past the end of the image.
std::uint8_t ImageByte(int address) {
  constexpr std::uint8_t kErased = 0xFF;
  return address < static_cast<int>(kFlashImageSize) ? FlashImage[static_cast<std::size_t>(address)]
                                                     : kErased;
}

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
    WaitMs(kPulseHalfMs);
    PortSetDtr(0);
    WaitMs(kPulseHalfMs);
  }
}

void RestartBoard() {
  PortPurge();
  PortSetRts(0);
  WaitMs(kRestartSupplyOffMs);
  PortSetTxd(1);
  WaitMs(kRestartBreakMs);
  PortSetRts(1);
  PortSetDtr(1);
  WaitMs(kRestartSettleMs);
  PortSetTxd(0);
}

bool ProgramFlash(const FlashProfile& profile) {
  if (running) return false;
  RunGuard guard(profile);

  ProcessMessages(profile);
  if (profile.restart) RestartBoard();
  PriorityRealtime();
  LinesIdle();
  PulseDtr(profile.t1);
  WaitMs(kResetPulseGapMs);
  PulseDtr(profile.t2);

  const IspInstruction enable = ProgrammingEnableInstruction();
  PortMarkFrame(1);
  IspTransferByte(enable[0]);
  IspTransferByte(enable[1]);
  IspTransferByte(enable[2]);
  // Only a chip that is in step echoes the second byte; without it, erasing and writing
  // would go nowhere, and the run must not report success.
  bool answered = IspResponse == kIspEnableEcho && PortVanished() == 0;
  ShowStatus(profile, kStatusBusy);
  ProcessMessages(profile);
  IspTransferByte(enable[3]);
  PortMarkFrame(0);

  if (answered) {
    PulseDtr(profile.t3);
    SendInstruction(ChipEraseInstruction());
    PulseDtr(profile.t4);
    const int pages = PageCount(ImageTop);
    PulseDtr(profile.t5);
    SetProgressMaximum(profile, pages);
    for (int p = 0; p < pages; ++p) {
      for (int w = 0; w < kPageWords; ++w) {
        const int low = p * kPageBytes + 2 * w;
        SendInstruction(LoadPageLowInstruction(w, ImageByte(low)));
        SendInstruction(LoadPageHighInstruction(w, ImageByte(low + 1)));
      }
      SendInstruction(WritePageInstruction(p));
      PulseDtr(profile.t6);
      SetProgressPosition(profile, p + 1);
      PortPurge();
      // A port whose device went (a board unplugged mid-run) takes nothing more: stop here
      // rather than time the rest of the pages into the void, and report no success.
      if (PortVanished() != 0) break;
    }
    answered = PortVanished() == 0;
  }

  LinesOff();
  PulseDtr(profile.t7);
  ShowStatus(profile, answered ? kStatusOk : kStatusFailed);
  LinesIdle();
  SetProgressPosition(profile, 0);
  PriorityNormal();
  guard.Finished();
  return answered;
}

double MandatedWaitMs(const FlashProfile& profile, int pages) {
  constexpr int kInstructionBytes = 4;
  constexpr int kInstructionsPerPage = 2 * kPageWords + 1;
  constexpr int kPhasesPerBit = 4;
  const double byteMs = kIspBitsPerByte * kPhasesPerBit * kIspPhaseMs;
  const double pulseMs = 2 * kPulseHalfMs;
  const int bytes = kInstructionBytes * (2 + pages * kInstructionsPerPage);
  const int pulses = profile.t1 + profile.t2 + profile.t3 + profile.t4 + profile.t5 +
                     pages * profile.t6 + profile.t7;
  double ms = bytes * byteMs + pulses * pulseMs + kResetPulseGapMs;
  if (profile.restart) ms += kRestartSupplyOffMs + kRestartBreakMs + kRestartSettleMs;
  return ms;
}

}  // namespace quobin
