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

bool Run::Fail(FlashFailure failure) {
  result_.failure = failure;
  return false;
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
