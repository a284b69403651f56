#include <cstddef>

#include "isp/board_sequences.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/link.h"
#include "isp/profiles.h"
#include "isp/run.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/line_sequence.h"
#include "serial/port.h"

namespace quobin {

using namespace isp_run;

FlashProfile BootloaderProfile(StatusSink& status, ProgressSink& progress,
                               std::function<void()> processMessages) {
  return MakeProfile(status, progress, std::move(processMessages), kBootloaderRestart,
                     kBootloaderTrains);
}

FlashProfile UploadProfile(StatusSink& status, ProgressSink& progress,
                           std::function<void()> processMessages) {
  return MakeProfile(status, progress, std::move(processMessages), kUploadRestart, kUploadTrains);
}

FlashProfile FastProfile(StatusSink& status, ProgressSink& progress,
                         std::function<void()> processMessages, double phaseMs) {
  FlashProfile p =
      MakeProfile(status, progress, std::move(processMessages), kFastRestart, kFastTrains);
  p.phaseMs = phaseMs;
  p.sample = CtsSample::DtrOn;
  p.pollReady = true;
  return p;
}

void PulseDtr(int count) {
  PulseDtr(ModulePortLink(), count, nullptr);
}

void PulseDtr(int count, PortMonitor* monitor) {
  PulseDtr(ModulePortLink(), count, monitor);
}

void ResetGap() {
  ResetGap(ModulePortLink());
}

void RestartBoard() {
  RestartBoard(ModulePortLink());
}

namespace {

// On a device that plays whole runs of line states: the lines as they stand, changed by
// `change` for each step of `leastMs`, all queued at once.
template <typename Change>
void QueueSteps(LineSequencer& sequencer, int count, Change change) {
  std::vector<LineStep> steps;
  LineState lines = sequencer.Lines();
  for (int i = 0; i < count; ++i) steps.push_back(change(i, lines));
  sequencer.Queue(steps);
}

}  // namespace

void ResetGap(const IspLink& link) {
  if (LineSequencer* sequencer = link.port.Sequencer()) {
    // Meant to let RES rise: a stall inside it only makes the gap longer.
    QueueSteps(*sequencer, 1, [](int, LineState& lines) {
      lines.dtr = false;
      return LineStep{lines, kResetPulseGapMs, false, true};
    });
    return;
  }
  link.clock.Wait(kResetPulseGapMs);
}

void PulseDtr(const IspLink& link, int count, PortMonitor* monitor) {
  if (LineSequencer* sequencer = link.port.Sequencer()) {
    // The adapter times the halves; the monitor has no line calls to judge.
    QueueSteps(*sequencer, 2 * count, [](int i, LineState& lines) {
      lines.dtr = i % 2 == 0;
      return LineStep{lines, kPulseHalfMs};
    });
    return;
  }
  double offAt = 0;
  for (int i = 0; i < count; ++i) {
    link.port.SetDtr(1);
    PauseAtSafePoint();  // DTR on: RES is held, and the break does not move
    // The waits' first readings say when the DTR calls returned.
    const double onAt = link.clock.WaitSpanned(kPulseHalfMs).startMs;
    if (monitor != nullptr && i > 0) monitor->PulseDtrOff(onAt - offAt, kPulseHalfMs);
    link.port.SetDtr(0);
    offAt = link.clock.WaitSpanned(kPulseHalfMs).startMs;
  }
}

void RestartBoard(const IspLink& link) {
  if (LineSequencer* sequencer = link.port.Sequencer()) {
    // The board without supply, then held in reset: a stall anywhere here is harmless.
    LineState lines = sequencer->Lines();
    lines.rts = false;  // supply off
    const LineStep off{lines, kRestartSupplyOffMs, false, true};
    lines.brk = true;
    const LineStep breakSet{lines, kRestartBreakMs, false, true};
    lines.rts = true;  // supply back, DTR on from power-up holds RES
    lines.dtr = true;
    const LineStep settle{lines, kRestartSettleMs, false, true};
    lines.brk = false;
    const LineStep steps[] = {off, breakSet, settle, {lines}};
    sequencer->Queue(steps);
    return;
  }
  link.port.Purge();
  Supply(link.port, false);
  PauseAtSafePoint();  // the board without supply: nothing to disturb
  link.clock.Wait(kRestartSupplyOffMs);
  link.port.SetTxd(1);
  link.clock.Wait(kRestartBreakMs);
  Supply(link.port, true);
  HoldReset(link.port);
  PauseAtSafePoint();  // DTR on from power-up holds RES
  link.clock.Wait(kRestartSettleMs);
  link.port.SetTxd(0);
}

namespace {

// What a step the chip stopped listening after needs, once programming mode is entered again.
enum class Redo {
  Step,          // the step again: the erase, or a page whose bits can still take its write
  Check,         // nothing known: the page's read-back was cut by another stop, one more loss
  FromTheErase,  // a page write cut short left bits at 0 that only an erase brings back
};

// A page is read back to tell them apart; the erase is simply done again. Without the erase a
// page over old flash reads back as the AND of both: it is written again, as nothing else
// could mend it.
Redo WhatTheStepNeeds(Run& run, const FlashProfile& profile, RunStep step) {
  if (step.kind != RunStep::Kind::Page) return Redo::Step;
  const bool spoiled = profile.erase && run.PageSpoiled(step.number);
  if (!run.StillListening(false)) return Redo::Check;
  return spoiled ? Redo::FromTheErase : Redo::Step;
}

// The upload's rule: the erase, then each page, and after each step the chip must still
// answer. When it does not (RES was let go, or the supply dipped, since the last check), the
// run enters programming mode again and does that step again, within the bound of the step
// (ReentryLimit). A page write cut short can leave bits at 0 that only an erase brings back:
// then the run begins again with the erase, at most kRestartsPerRun times, each a new step.
void WriteAllPages(Run& run, const FlashProfile& profile, FlashResult& result) {
  const int pages = result.pages;
  // The step whose check reads the whole signature: the last page, or the erase of no pages.
  const RunStep lastStep = pages > 0 ? RunStep::Page(pages - 1) : RunStep::Erase();
  RunStep step = RunStep::Erase();  // the step the next check confirms
  int losses = 0;                   // times the chip stopped listening after this step
  int restarts = 0;                 // fresh erases after a spoiled page
  // Chip Erase, or with the profile's erase off only the progress's range.
  const auto erase = [&] {
    if (profile.erase) {
      run.Erase(pages);
    } else {
      SetProgressMaximum(profile, pages);
    }
  };
  // Sends a step: a page's loads and write, or the erase, after which the pages begin anew.
  const auto send = [&](RunStep next) {
    step = next;
    if (step.kind == RunStep::Kind::Page) {
      run.WritePage(step.number, step.number + 1 < pages ? step.number + 1 : -1);
      return;
    }
    erase();
    SetProgressPosition(profile, 0);
    result.pagesWritten = 0;
  };
  erase();
  const Port& port = run.Link().port;
  while (port.Vanished() == 0) {
    const bool last = step == lastStep;
    if (run.StillListening(last)) {
      if (run.BusyTimedOut()) {  // it answers, but its erase or page write did not end in time
        result.failedAt = step;
        run.Fail(FlashFailure::BusyTooLong);
        break;
      }
      const bool page = step.kind == RunStep::Kind::Page;
      if (page) result.pagesWritten = step.number + 1;
      if (last) break;
      losses = 0;
      send(RunStep::Page(page ? step.number + 1 : 0));
      continue;
    }
    if (port.Vanished() != 0) break;
    result.failedAt = step;
    if (!run.Reenter(losses, ReentryLimit(step), last)) break;
    result.recoveries.push_back({step});
    switch (WhatTheStepNeeds(run, profile, step)) {
      case Redo::Check:
        continue;
      case Redo::Step:  // the losses of the step go on counting
        send(step);
        continue;
      case Redo::FromTheErase:
        break;
    }
    if (restarts == kRestartsPerRun) {
      run.Fail(FlashFailure::PageSpoiled);
      break;
    }
    ++restarts;
    result.recoveries.back().restarted = true;
    losses = 0;  // a fresh erase after a spoiled page is a new step; the restarts bound it
    send(RunStep::Erase());
  }
  if (port.Vanished() != 0) {
    // The device went (an adapter pulled, a board closed): nothing more reaches the chip.
    result.failedAt = step;
    run.Fail(FlashFailure::PortVanished);
  }
}

}  // namespace

FlashResult ProgramFlash(const FlashProfile& profile) {
  return ProgramFlash(ModulePortLink(), profile);
}

FlashResult ProgramFlash(const FlashProfile& profile, std::span<const std::uint8_t> image,
                         std::uint16_t top) {
  IspLink link = ModulePortLink();
  link.image = {image, top};
  return ProgramFlash(link, profile);
}

FlashResult ProgramFlash(const IspLink& link, const FlashProfile& profile) {
  FlashResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(link, profile);
  result.failure = FlashFailure::None;
  result.pages = profile.program ? PageCount(link.image.top) : 0;
  Run run(link, profile, result, link.image.bytes);
  OpenSession(link, profile);

  if (run.EnterAtStart() && profile.program) WriteAllPages(run, profile, result);
  if (result.ok() && profile.step != nullptr) {
    if (!profile.step->Run(run) && result.failure == FlashFailure::None) result.stepFailed = true;
    if (link.port.Vanished() != 0) run.Fail(FlashFailure::PortVanished);
  }

  CloseSession(link, profile, result.ok(), guard);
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
  const PulseTrains& t = profile.trains;
  int pulses = t.settle + t.beforeEnable + t.afterEnable + t.closing;
  double busyMs = 0;
  if (profile.pollReady) {
    busyMs = kChipEraseMs + pages * kPageWriteMs;
  } else {
    pulses += t.eraseWait + t.beforeFirstPage + pages * t.pageWait;
  }
  double ms = kInstructionBytes * (entryInstructions * entryByteMs + instructions * byteMs) +
              pulses * pulseMs + kResetPulseGapMs + busyMs;
  if (profile.restart) ms += kRestartSupplyOffMs + kRestartBreakMs + kRestartSettleMs;
  return ms;
}

}  // namespace quobin
