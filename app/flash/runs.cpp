/*
 * Carries out the chip sessions the options ask for and reports them on the console and in a
 * RunReport. RunOnChip leads a whole run: it builds one profile, then goes through fuses, flash,
 * EEPROM and lock bits, and skips the remaining stages once one fails. The flash and fuse stages
 * work on their own copy of the profile with their own step attached, while the EEPROM stages use
 * a copy with a different progress sink. Sessions are timed, the progress line is ended, and only
 * then are results printed. The stages share the report, so durations and byte counts add up
 * across them.
 */
#include "app/flash/runs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/flash/console.h"
#include "app/flash/texts.h"
#include "hex/hex_image.h"
#include "hex/hex_writer.h"
#include "isp/chip_access.h"
#include "isp/chip_text.h"
#include "isp/fuses.h"
#include "isp/image_pages.h"
#include "isp/phase.h"
#include "isp/profile_choice.h"
#include "isp/remedies.h"
#include "serial/clock.h"

namespace quobin::flash {

namespace {

// What the fast profile found: the chip's clock and the phase it allowed.
void PrintFastLine(const SessionResult& r, const Options& o) {
  // The low fuse is kept as an int so that a negative value can mean it was not read; 0 to 255 are
  // real fuse bytes. Without it no clock can be worked out and the line is left out.
  if (!o.fast || r.lowFuse < 0) return;
  const double clockHz = ClockHzOfLowFuse(static_cast<std::uint8_t>(r.lowFuse));
  char buf[160];
  if (clockHz > 0) {
    // Adding 0.5 before the cast rounds to the nearest microsecond: a phase of 0.15 ms that comes
    // out as 149.9999 us would otherwise print as 149.
    std::snprintf(buf, sizeof buf,
                  "fast: %d us phases, the chip's clock %.3f MHz (low fuse %s; phases must be "
                  "longer than %.3f us), RDY/BSY polled",
                  static_cast<int>(r.phaseMs * kUsPerMs + 0.5), clockHz / 1e6,
                  Hex2(r.lowFuse).c_str(), TwoCyclesMs(clockHz) * kUsPerMs);
  } else {
    std::snprintf(buf, sizeof buf, "fast: low fuse %s, an external clock", Hex2(r.lowFuse).c_str());
  }
  std::cout << buf << "\n";
}

// The read step of a run and what it found, printed after the run.
struct Reading {
  // RunFlash sets at most one of these; an upload without verify sets none, and step() and
  // report() then return null. The steps are owned here while the profile holds a plain pointer,
  // so the Reading must outlive the session and the reporting after it.
  std::unique_ptr<VerifyStep> verify;
  std::unique_ptr<ReadFlashStep> read;
  std::unique_ptr<ChipInfoStep> info;

  ProgrammingStep* step() const {
    if (verify) return verify.get();
    if (read) return read.get();
    return info.get();
  }
  const ReadReport* report() const {
    if (verify) return &verify->report;
    if (read) return &read->report;
    return info ? &info->report : nullptr;
  }
};

// What the reads will cost, printed before the run.
void PrintCost(const Options& o) {
  const double byteMs = kReadInstructionMs;
  char buf[160];
  if (o.mode == Mode::Upload && o.verify) {
    // A file may reach past the end of the flash, but the estimate counts no more pages than the
    // chip has.
    const int pages = std::min(PageCount(ImageTop), kFlashPages);
    std::snprintf(buf, sizeof buf,
                  "verify: reading back %d pages (%d bytes) adds about %s (%.1f ms a byte)", pages,
                  pages * kPageBytes, Seconds(PageReadMs(pages)).c_str(), byteMs);
  } else if (o.mode == Mode::Read) {
    std::snprintf(buf, sizeof buf, "reading %zu bytes takes about %s (%.1f ms a byte)", kFlashBytes,
                  Seconds(PageReadMs(kFlashPages)).c_str(), byteMs);
  } else if (o.mode == Mode::Info) {
    std::snprintf(buf, sizeof buf, "reading the fuse, lock and calibration bytes takes about %s",
                  Seconds(InfoReadMs()).c_str());
  } else {
    // An upload without verify reads nothing back, so there is no cost to announce.
    return;
  }
  std::cout << buf << "\n";
}

void PrintInfo(const ChipSignature& signature, const ChipInfo& info) {
  std::cout << "signature " << Hex(signature) << ": " << SignatureText(signature) << "\n"
            << "low fuse " << Hex2(info.lowFuse) << ": " << LowFuseText(info.lowFuse) << "\n"
            << "high fuse " << Hex2(info.highFuse) << ": " << HighFuseText(info.highFuse) << "\n"
            << "lock bits " << Hex2(info.lockBits) << ": " << LockBitsText(info.lockBits) << "\n"
            << "calibration " << Hex2(info.calibration[0]) << " (9.6 MHz), "
            << Hex2(info.calibration[1])
            << " (4.8 MHz): the factory's values for the internal RC oscillator (OSCCAL)\n";
}

void PrintDifference(const VerifyStep::Difference& d) {
  std::cout << "verify failed at " << Hex4(d.address) << ": chip " << Hex2(d.chip) << ", file "
            << Hex2(d.file) << "\n";
  // Addresses past the end wrap round: the file's byte at kFlashBytes + 5 lands on address 5,
  // where the file has another byte of its own. One cell cannot hold both, so the message names
  // the two places.
  if (static_cast<std::size_t>(d.address) >= kFlashBytes) {
    std::cout << "  the chip has " << kFlashBytes << " bytes: the file's byte at "
              << Hex4(d.address) << " went to its " << Hex4(d.address % kFlashBytes)
              << ", which holds another byte of the file\n";
  } else if (PageCount(ImageTop) > kFlashPages) {
    // Here the differing address lies inside the chip, but the file is longer than the flash, so a
    // wrapped page may have replaced what was written there first.
    std::cout << "  the file reaches past the chip's " << kFlashBytes
              << " bytes, and its pages from " << Hex4(kFlashBytes)
              << " on were written over the chip's first ones\n";
  }
}

}  // namespace

// Turns the options into a ProfileChoice and leaves the decision to ChooseProfile. A phaseMs from
// the caller is passed on as it is, and it also switches off the fitting of the phase to the
// chip's clock.
FlashProfile ChosenProfile(const Options& o, StatusSink& status, ProgressSink& progress,
                           std::optional<double> phaseMs) {
  ProfileChoice choice;
  choice.fast = o.fast;
  choice.bootloader = o.bootloader;
  // The options give the phase in microseconds and the profile wants milliseconds: 150 becomes
  // 0.15.
  choice.fastPhaseMs = o.phaseUs / kUsPerMs;
  choice.resetHoldMs = o.resetHoldMs;
  // Without the option the order is not touched, so the default of ProfileChoice stays.
  if (o.clockFirst) choice.order = BitOrder::ClockFirst;
  choice.slowPort = o.slowPort;
  // A phase of the tool's own choosing gives way to the window's 150 us on a chip whose clock
  // needs it (the 128 kHz oscillator divided by 8); one a person asked for is kept, or refused.
  choice.phaseFitsClock = o.phaseUsText.empty() && !phaseMs;
  choice.phaseMs = phaseMs;
  return ChooseProfile(choice, status, progress);
}

namespace {

// The stops the run survived, on the console and in the report: the session's, then the pages
// its reading read again.
void ReportRecoveries(const Options& o, const FlashResult& result, const ReadReport* report,
                      RunReport& out) {
  // The total covers both kinds of stop: two survived by the session and one page read again give
  // "recoveries: 3", one for each "recovered:" line above it.
  std::size_t recoveries = result.recoveries.size();
  for (const RunRecovery& r : result.recoveries) {
    out.recoveries.push_back(Recovered(r));
    std::cout << "recovered: " << Recovered(r) << "\n";
  }
  if (report) {
    for (int page : report->reread) {
      // WhileReading takes the page from the report it is given, so a copy is pointed at each page
      // in turn and the real report keeps the page where its reading stood.
      ReadReport at = *report;
      at.page = page;
      out.recoveries.push_back("the chip left programming mode " + WhileReading(o.mode, at) +
                               "; read again");
      std::cout << "recovered: " << out.recoveries.back() << "\n";
    }
    recoveries += report->reread.size();
  }
  if (recoveries > 0) std::cout << "recoveries: " << recoveries << "\n";
}

// The pages written, verified and read, and the chip's info, on the console and in the report.
void ReportCounts(const Options& o, const FlashResult& result, const Reading& reading,
                  RunReport& out) {
  if (o.mode == Mode::Upload) {
    std::cout << "pages written: " << result.pagesWritten << "\n";
    out.pagesWritten = result.pagesWritten;
  }
  if (reading.verify) {
    std::cout << "pages verified: " << reading.verify->pagesVerified << "\n";
    out.pagesVerified = reading.verify->pagesVerified;
    // After a difference the page count is still shown, but no bytes are credited as verified, not
    // even those of the pages before it.
    if (!reading.verify->difference) out.bytesVerified += out.pagesVerified * kPageBytes;
  }
  if (reading.read) {
    std::cout << "pages read: " << reading.read->pagesRead << "\n";
    // The read bytes are credited as the whole flash or not at all: a reading that broke off shows
    // its pages but adds nothing here.
    if (result) out.bytesRead += static_cast<int>(kFlashBytes);
  }
  // The bytes are shown only after a successful run; a session that stopped early may have filled
  // in just some of them.
  if (reading.info && result) {
    PrintInfo(result.signature, reading.info->info);
    out.lowFuse = reading.info->info.lowFuse;
    out.highFuse = reading.info->info.highFuse;
    out.lockBits = reading.info->info.lockBits;
  }
}

// An upload (with its verify), a reading of the flash, or the chip's info, and its report.
int RunFlash(const Options& o, FlashProfile profile, ConsoleStatus& status, RunReport& out) {
  ConsoleProgress readProgress(status, o.mode == Mode::Upload ? "pages verified" : "pages read");
  Reading reading;
  // The upload's erase has just cleared the lock bits: its verify need not read them.
  if (o.mode == Mode::Upload && o.verify)
    reading.verify =
        std::make_unique<VerifyStep>(FlashImage, ImageTop, &readProgress, /*checkLock=*/false);
  if (o.mode == Mode::Read) reading.read = std::make_unique<ReadFlashStep>(&readProgress);
  if (o.mode == Mode::Info) reading.info = std::make_unique<ChipInfoStep>();
  // Reading and info go through the same ProgramFlash call as an upload, with programming switched
  // off, so that only the attached step does any work.
  profile.program = o.mode == Mode::Upload;
  profile.step = reading.step();
  PrintCost(o);

  const double start = ClockMs();
  const FlashResult result = ProgramFlash(profile);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();

  const ReadReport* report = reading.report();
  // The duration is added, not set, because fuse and EEPROM sessions of the same run count into
  // the same report.
  out.durationMs += elapsedMs;
  // A wrong signature is reported too: it was read from the chip, and its value is the reason for
  // the stop.
  if (result || result.failure == FlashFailure::WrongSignature) out.signature = result.signature;
  if (result.lowFuse >= 0) out.lowFuse = result.lowFuse;
  // A run can fail while its session reports no failure, for instance when the verify finds a
  // difference. The cause is then filled in further down from what the step found.
  if (!result && result.failure != FlashFailure::None) {
    out.cause = Cause(result, o.mode, report);
    std::cout << "cause: " << out.cause << "\n";
  }
  // A read lock replaces a cause set just above, so the report ends up naming the lock.
  if (report && report->readLocked) {
    out.cause = ReadLockedText(*report);
    std::cout << "cause: " << out.cause << "\n";
  }
  PrintFastLine(result, o);
  if (result.failure != FlashFailure::PortUnfit && !SlowPortText(result.port).empty())
    std::cout << "slow port: " << SlowPortText(result.port) << "\n";
  if (result && result.port.resHeld && o.mode == Mode::Upload)
    std::cout << "note: " << ResReleaseNote(result.port.atGround) << "\n";
  if (reading.verify && reading.verify->difference) {
    const VerifyStep::Difference& d = *reading.verify->difference;
    PrintDifference(d);
    out.difference = RunReport::Difference{"flash", d.address, d.chip, d.file};
    // A cause already in the report is kept; the differing byte becomes the cause only when
    // nothing else was given.
    if (out.cause.empty())
      out.cause = "verify failed at " + Hex4(d.address) + ": chip " + Hex2(d.chip) + ", file " +
                  Hex2(d.file);
  }
  ReportRecoveries(o, result, report, out);
  ReportCounts(o, result, reading, out);
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "elapsed: %.3f s%s\n", elapsedMs / 1000.0,
                o.sim && !o.simFtdi ? " on the simulated board's clock" : "");
  std::cout << elapsed;

  if (reading.read && result) {
    // Cleared first so that the message below cannot quote an error left by some earlier call. If
    // it is still 0 after a failed write, the text falls back to "write failed".
    errno = 0;
    if (!WriteHexFile(o.readFile, reading.read->flash.data(), reading.read->flash.size())) {
      std::cerr << "quobin-flash: cannot write " << o.readFile << ": "
                << (errno ? std::strerror(errno) : "write failed") << "; the chip's flash is "
                << "read but not saved\n";
      // The chip was read without trouble and only the file failed, so the exit code differs from
      // the kExitFailed of a failed session.
      return kExitUsage;
    }
    std::cout << "written: " << o.readFile << " (" << kFlashBytes << " bytes)\n";
  }
  return result ? kExitProgrammed : kExitFailed;
}

// What the report and the console say of a stop an EEPROM session survived.
std::string EepromRecovered(const RunRecovery& r) {
  // A stop at the start has no EEPROM step to name and uses the common text. Otherwise the step
  // decides the ending: "read again" for the EEPROM read, "written again" for the others.
  if (r.step == RunStep::AtStart()) return Recovered(r);
  return "the chip left programming mode at " + EepromStep(r.step) + "; " +
         (r.step == RunStep::EepromRead() ? "read again" : "written again");
}

// What an EEPROM session leaves in the report besides its bytes.
void NoteEepromRun(const EepromResult& result, double elapsedMs, RunReport& out) {
  // Both EEPROM directions pass through here. A cause left by an earlier stage is not overwritten,
  // while the duration and the recoveries are added to what is there.
  out.durationMs += elapsedMs;
  if (result || result.failure == FlashFailure::WrongSignature) out.signature = result.signature;
  if (!result && out.cause.empty()) out.cause = EepromCause(result);
  for (const RunRecovery& r : result.recoveries) out.recoveries.push_back(EepromRecovered(r));
}

void PrintEepromRecoveries(const EepromResult& result) {
  for (const RunRecovery& r : result.recoveries) {
    std::cout << "recovered: " << EepromRecovered(r) << "\n";
  }
}

// The EEPROM image written and read back, and its report.
bool RunEepromWrite(const FlashProfile& profile, const EepromImage& image, ConsoleStatus& status,
                    const Options& o, RunReport& out) {
  const double start = ClockMs();
  const EepromResult result = ProgramEeprom(profile, image);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  NoteEepromRun(result, elapsedMs, out);
  // `given` marks the bytes the image really holds, so an image with 3 bytes adds 3, whatever the
  // size of the EEPROM.
  if (result) out.bytesVerified += static_cast<int>(image.given.count());
  // On a mismatch the report gets the address, the byte the chip returned and the byte that was
  // written, in the same order as a flash difference: chip first, then file.
  if (result.failure == FlashFailure::EepromMismatch) {
    out.difference =
        RunReport::Difference{"eeprom", result.failedAt.number, result.read, result.written};
  }
  if (!result) std::cout << "cause: " << EepromCause(result) << "\n";
  // When there is also a hex file, the flash stage has already printed this line for the run.
  if (o.hexFile.empty()) PrintFastLine(result, o);
  PrintEepromRecoveries(result);
  std::cout << "EEPROM bytes " << (result ? "written and read back: " : "to write: ")
            << image.given.count() << "\n"
            << Elapsed(elapsedMs, o.sim && !o.simFtdi) << "\n";
  return result.ok();
}

// The EEPROM read into a hex file, and its report.
bool RunEepromRead(const FlashProfile& profile, ConsoleStatus& status, const Options& o,
                   bool& fileWritten, RunReport& out) {
  std::array<std::uint8_t, kEepromBytes> eeprom{};
  const double start = ClockMs();
  const EepromResult result = ReadEeprom(profile, eeprom);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  NoteEepromRun(result, elapsedMs, out);
  if (result) out.bytesRead += kEepromBytes;
  // This speaks of the file alone. It stays true when the chip could not be read, so that
  // RunOnChip reports a failed session and not a file error.
  fileWritten = true;
  // The file is opened only after a complete read, so a failed session leaves an earlier file
  // untouched.
  if (!result) {
    std::cout << "cause: " << EepromCause(result) << "\n";
    std::cout << o.readEeprom << " left as it was\n";
  } else {
    errno = 0;
    fileWritten = WriteHexFile(o.readEeprom, eeprom.data(), eeprom.size());
    if (!fileWritten) {
      std::cerr << "quobin-flash: cannot write " << o.readEeprom << ": "
                << (errno ? std::strerror(errno) : "write failed") << "\n";
    } else {
      std::cout << "EEPROM read into " << o.readEeprom << "\n";
    }
  }
  // The line is left out when an upload or an EEPROM write came before, as those stages print it
  // themselves.
  if (o.hexFile.empty() && o.eeprom.empty()) PrintFastLine(result, o);
  PrintEepromRecoveries(result);
  std::cout << Elapsed(elapsedMs, o.sim && !o.simFtdi) << "\n";
  return result.ok();
}

// The judged plan, printed before anything is written: the bytes as read, old -> new with the
// meaning of every bit that changes, the warning of a slow clock, or the refusal.
class ConsolePlan final : public FusePlanSink {
 public:
  // Keeps a reference to the status, which therefore has to outlive the plan; RunFuses creates the
  // plan on its own stack for one session.
  ConsolePlan(ConsoleStatus& status, FuseStage stage) : status_(status), stage_(stage) {}
  void Planned(const FusePlan& p) override {
    // The plan arrives while the session is still running, so an open progress line has to be
    // closed before anything else is printed.
    status_.EndProgressLine();
    const FuseBytes& a = p.old;
    const FuseBytes& b = p.wanted;
    std::cout << "fuses read three times, alike: low fuse " << Hex2(a.lowFuse) << ", high fuse "
              << Hex2(a.highFuse) << ", lock bits " << Hex2(a.lockBits) << "\n";
    // The lock stage comes after the fuses have been dealt with, so only the lock bits are listed
    // then.
    const bool fuses = stage_ != FuseStage::Lock;
    if (fuses) Change("low fuse", a.lowFuse, b.lowFuse, LowFuseChanges(a.lowFuse, b.lowFuse));
    if (fuses) Change("high fuse", a.highFuse, b.highFuse, HighFuseChanges(a.highFuse, b.highFuse));
    // The fuse stage announces the new lock bits without writing them; the lock stage later lists
    // them in detail. FuseStage::Both takes the other branch and lists fuses and lock bits
    // together.
    if (stage_ == FuseStage::Fuses && p.writeLock) {
      std::cout << "lock bits " << Hex2(a.lockBits) << " -> " << Hex2(b.lockBits)
                << ": written last, after the rest of the run\n";
    } else if (stage_ != FuseStage::Fuses) {
      Change("lock bits", a.lockBits, b.lockBits, LockBitsChanges(a.lockBits, b.lockBits));
    }
    // The refusal follows the list of changes, so the person can see which request it refers to.
    // The slow clock warning appears only when the low fuse is going to be written in this stage.
    if (!p.Allowed()) {
      std::cout << "refused: " << FuseRefusalText(p) << "; nothing was written\n";
    } else if (p.slowClock && fuses && p.writeLow) {
      std::cout << "warning: " << SlowClockText(b.lowFuse) << "\n";
    }
  }

 private:
  static void Change(const char* what, std::uint8_t from, std::uint8_t to,
                     const std::vector<std::string>& lines) {
    // A byte that keeps its value gets no line, so the plan shows real changes only.
    if (from == to) return;
    std::cout << what << " " << Hex2(from) << " -> " << Hex2(to) << "\n";
    for (const std::string& line : lines) std::cout << "  " << line << "\n";
  }
  ConsoleStatus& status_;
  FuseStage stage_;
};

}  // namespace

// Runs one fuse session for the given stage and returns whether it succeeded. The profile is taken
// by value, because it is pointed at a step that lives only in this call; the caller's profile
// must not keep that pointer.
bool RunFuses(const Options& o, FlashProfile profile, ConsoleStatus& status, FuseStage stage,
              RunReport& out) {
  ConsolePlan plan(status, stage);
  FuseWriteStep step(o.fuses, stage, profile.pollReady, &plan);
  // No flash is written in a fuse session, so programming is off and ProgramFlash gets an empty
  // image.
  profile.program = false;
  profile.step = &step;
  const double start = ClockMs();
  const FlashResult result = ProgramFlash(profile, {}, 0);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  out.durationMs += elapsedMs;
  if (result || result.failure == FlashFailure::WrongSignature) out.signature = result.signature;
  // readBack is used only for these two outcomes, those where something was written; after a
  // refusal or a stop before writing, the report keeps the fuse values it had.
  if (step.outcome == FuseOutcome::Written || step.outcome == FuseOutcome::Mismatch) {
    out.lowFuse = step.readBack.lowFuse;
    out.highFuse = step.readBack.highFuse;
    out.lockBits = step.readBack.lockBits;
  }
  // A failure of the session itself is explained by Cause. Otherwise the step's outcome is
  // printed, and it becomes the report's cause only when the run did not succeed.
  if (result.failure != FlashFailure::None) {
    out.cause = Cause(result, Mode::Upload, &step.report);
    std::cout << "cause: " << out.cause << "\n";
  } else {
    const std::string outcome = FuseOutcomeText(step, stage);
    if (!outcome.empty()) std::cout << outcome << "\n";
    if (!result && !outcome.empty()) out.cause = outcome;
  }
  const bool wrote = step.outcome == FuseOutcome::Written || step.outcome == FuseOutcome::Mismatch;
  // A new low fuse can change the clock the chip runs at, so the line is printed only if the step
  // entered programming mode again after writing.
  if (step.reentered && wrote) {
    std::cout << "entered programming mode again: the chip runs at "
              << ClockText(step.readBack.lowFuse) << " from now on\n";
  }
  for (int page : step.report.reread) {
    ReadReport at = step.report;
    at.page = page;
    std::cout << "recovered: the chip left programming mode " << WhileReading(Mode::Upload, at)
              << "; read again\n";
  }
  // Left out in just one case, the fuse stage ahead of a hex file, because the upload that follows
  // prints the line itself.
  if (stage != FuseStage::Fuses || o.hexFile.empty()) PrintFastLine(result, o);
  std::cout << Elapsed(elapsedMs, o.sim && !o.simFtdi) << "\n";
  return result.ok();
}

// A fuse session on its own, with its own console sinks. The report is needed by RunFuses but is
// dropped here; only success or failure goes back.
bool RunFuseSession(const Options& o, FuseStage stage) {
  ConsoleStatus status;
  ConsoleProgress pages(status, "pages");
  RunReport report;
  return RunFuses(o, ChosenProfile(o, status, pages), status, stage, report);
}

int RunOnChip(const Options& o, const EepromImage& eepromImage, RunReport& report) {
  ConsoleStatus status;
  ConsoleProgress pages(status, "pages");
  ConsoleProgress bytes(status, "bytes");
  const FlashProfile profile = ChosenProfile(o, status, pages);
  // The same settings with another progress sink, so that EEPROM work is counted in bytes and
  // flash work in pages. The sinks are locals declared before the profiles that point to them and
  // live through all the stages.
  FlashProfile eepromProfile = profile;
  eepromProfile.progress = &bytes;
  int code = kExitProgrammed;
  // The fuses go first (the whole request judged before anything is written, so that a refusal
  // leaves the chip as it was), then the flash, the EEPROM, and the lock bits last: LB1 blocks
  // every write after it. EESAVE and a new clock thus already count for the upload.
  const bool moreWork =
      o.mode != Mode::Upload || !o.hexFile.empty() || !o.eeprom.empty() || !o.readEeprom.empty();
  // With nothing else to do, fuses and lock bits go in one session as FuseStage::Both; there is no
  // later write that the lock bits could block.
  const bool fusesAlone = !o.fuses.Empty() && !moreWork;
  if (fusesAlone)
    return RunFuses(o, profile, status, FuseStage::Both, report) ? kExitProgrammed : kExitFailed;
  // This stage also runs when only lock bits were asked for beside other work: with lock bits and
  // a hex file, the request is judged here and the lock bits are written at the very end. A
  // failure ends the run before the flash is touched.
  if (!o.fuses.Empty() && !RunFuses(o, profile, status, FuseStage::Fuses, report))
    return kExitFailed;
  // Upload mode without a hex file means that only fuses or EEPROM were asked for, so the flash
  // stage is skipped and the code stays at kExitProgrammed.
  if (o.mode != Mode::Upload || !o.hexFile.empty()) code = RunFlash(o, profile, status, report);
  if (code == kExitProgrammed && !o.eeprom.empty() &&
      !RunEepromWrite(eepromProfile, eepromImage, status, o, report))
    code = kExitFailed;
  if (code == kExitProgrammed && !o.readEeprom.empty()) {
    bool fileWritten = true;
    if (!RunEepromRead(eepromProfile, status, o, fileWritten, report)) code = kExitFailed;
    // Reached with a false value only when the chip was read and the file could not be written,
    // which gives the same exit code as a flash reading that cannot be saved.
    if (!fileWritten) code = kExitUsage;
  }
  // Lock bits are written only if all the stages before succeeded. After a failed upload or EEPROM
  // write this step is skipped, so the lock bits asked for do not stand in the way of another
  // attempt.
  if (code == kExitProgrammed && o.fuses.lockBits &&
      !RunFuses(o, profile, status, FuseStage::Lock, report))
    code = kExitFailed;
  return code;
}

}  // namespace quobin::flash
