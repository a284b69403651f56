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
#include "serial/clock.h"

namespace quobin::flash {

namespace {

// What the fast profile found: the chip's clock and the phase it allowed.
void PrintFastLine(const FlashResult& r, const Options& o) {
  if (!o.fast || r.lowFuse < 0) return;
  const double clockHz = ClockHzOfLowFuse(static_cast<std::uint8_t>(r.lowFuse));
  char buf[160];
  if (clockHz > 0) {
    std::snprintf(buf, sizeof buf,
                  "fast: %d us phases, the chip's clock %.3f MHz (low fuse %s; phases must be "
                  "longer than %.3f us), RDY/BSY polled",
                  o.phaseUs, clockHz / 1e6, Hex2(r.lowFuse).c_str(),
                  TwoCyclesMs(clockHz) * kUsPerMs);
  } else {
    std::snprintf(buf, sizeof buf, "fast: low fuse %s, an external clock", Hex2(r.lowFuse).c_str());
  }
  std::cout << buf << "\n";
}

// The read step of a run and what it found, printed after the run.
struct Reading {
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
  if (static_cast<std::size_t>(d.address) >= kFlashBytes) {
    std::cout << "  the chip has " << kFlashBytes << " bytes: the file's byte at "
              << Hex4(d.address) << " went to its " << Hex4(d.address % kFlashBytes)
              << ", which holds another byte of the file\n";
  } else if (PageCount(ImageTop) > kFlashPages) {
    std::cout << "  the file reaches past the chip's " << kFlashBytes
              << " bytes, and its pages from " << Hex4(kFlashBytes)
              << " on were written over the chip's first ones\n";
  }
}

}  // namespace

FlashProfile ChosenProfile(const Options& o, StatusSink& status, ProgressSink& progress) {
  FlashProfile profile;
  if (o.fast) {
    profile = FastProfile(status, progress, {}, o.phaseUs / kUsPerMs);
    if (o.bootloader) profile.restart = kBootloaderRestart;
  } else {
    profile = o.bootloader ? BootloaderProfile(status, progress, {})
                           : UploadProfile(status, progress, {});
  }
  profile.resetHoldMs = o.resetHoldMs;
  if (o.clockFirst) profile.order = BitOrder::ClockFirst;
  return profile;
}

namespace {

// An upload (with its verify), a reading of the flash, or the chip's info, and its report.
int RunFlash(const Options& o, FlashProfile profile, ConsoleStatus& status) {
  ConsoleProgress readProgress(status, o.mode == Mode::Upload ? "pages verified" : "pages read");
  Reading reading;
  if (o.mode == Mode::Upload && o.verify)
    reading.verify = std::make_unique<VerifyStep>(&readProgress);
  if (o.mode == Mode::Read) reading.read = std::make_unique<ReadFlashStep>(&readProgress);
  if (o.mode == Mode::Info) reading.info = std::make_unique<ChipInfoStep>();
  profile.program = o.mode == Mode::Upload;
  profile.step = reading.step();
  PrintCost(o);

  const double start = ClockMs();
  const FlashResult result = ProgramFlash(profile);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();

  const ReadReport* report = reading.report();
  if (!result && result.failure != FlashFailure::None)
    std::cout << "cause: " << Cause(result, o.mode, report) << "\n";
  PrintFastLine(result, o);
  if (reading.verify && reading.verify->difference) PrintDifference(*reading.verify->difference);
  std::size_t recoveries = result.recoveries.size();
  for (const FlashRecovery& r : result.recoveries)
    std::cout << "recovered: " << Recovered(r) << "\n";
  if (report) {
    for (int page : report->reread) {
      ReadReport at = *report;
      at.page = page;
      std::cout << "recovered: the chip left programming mode " << WhileReading(o.mode, at)
                << "; read again\n";
    }
    recoveries += report->reread.size();
  }
  if (recoveries > 0) std::cout << "recoveries: " << recoveries << "\n";

  if (o.mode == Mode::Upload) std::cout << "pages written: " << result.pagesWritten << "\n";
  if (reading.verify) std::cout << "pages verified: " << reading.verify->pagesVerified << "\n";
  if (reading.read) std::cout << "pages read: " << reading.read->pagesRead << "\n";
  if (reading.info && result) PrintInfo(result.signature, reading.info->info);
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "elapsed: %.3f s%s\n", elapsedMs / 1000.0,
                o.sim ? " on the simulated board's clock" : "");
  std::cout << elapsed;

  if (reading.read && result) {
    errno = 0;
    if (!WriteHexFile(o.readFile, reading.read->flash.data(), reading.read->flash.size())) {
      std::cerr << "quobin-flash: cannot write " << o.readFile << ": "
                << (errno ? std::strerror(errno) : "write failed") << "; the chip's flash is "
                << "read but not saved\n";
      return kExitUsage;
    }
    std::cout << "written: " << o.readFile << " (" << kFlashBytes << " bytes)\n";
  }
  return result ? kExitProgrammed : kExitFailed;
}

void PrintEepromRecoveries(const FlashResult& result) {
  for (const FlashRecovery& r : result.recoveries) {
    std::cout << "recovered: the chip left programming mode at " << EepromStep(r.eepromAddress)
              << "; " << (r.eepromAddress == kEepromReadStep ? "read again" : "written again")
              << "\n";
  }
}

// The EEPROM image written and read back, and its report.
bool RunEepromWrite(const FlashProfile& profile, const EepromImage& image, ConsoleStatus& status,
                    const Options& o) {
  const double start = ClockMs();
  const FlashResult result = ProgramEeprom(profile, image);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  if (!result) std::cout << "cause: " << EepromCause(result) << "\n";
  if (o.hexFile.empty()) PrintFastLine(result, o);
  PrintEepromRecoveries(result);
  std::cout << "EEPROM bytes " << (result ? "written and read back: " : "to write: ")
            << image.given.count() << "\n"
            << Elapsed(elapsedMs, o.sim) << "\n";
  return result.ok();
}

// The EEPROM read into a hex file, and its report.
bool RunEepromRead(const FlashProfile& profile, ConsoleStatus& status, const Options& o,
                   bool& fileWritten) {
  std::array<std::uint8_t, kEepromBytes> eeprom{};
  const double start = ClockMs();
  const FlashResult result = ReadEeprom(profile, eeprom);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  fileWritten = true;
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
  if (o.hexFile.empty() && o.eeprom.empty()) PrintFastLine(result, o);
  PrintEepromRecoveries(result);
  std::cout << Elapsed(elapsedMs, o.sim) << "\n";
  return result.ok();
}

}  // namespace

int RunOnChip(const Options& o, const EepromImage& eepromImage) {
  ConsoleStatus status;
  ConsoleProgress pages(status, "pages");
  ConsoleProgress bytes(status, "bytes");
  const FlashProfile profile = ChosenProfile(o, status, pages);
  FlashProfile eepromProfile = profile;
  eepromProfile.progress = &bytes;
  int code = kExitProgrammed;
  if (o.mode != Mode::Upload || !o.hexFile.empty()) code = RunFlash(o, profile, status);
  if (code == kExitProgrammed && !o.eeprom.empty() &&
      !RunEepromWrite(eepromProfile, eepromImage, status, o))
    code = kExitFailed;
  if (code == kExitProgrammed && !o.readEeprom.empty()) {
    bool fileWritten = true;
    if (!RunEepromRead(eepromProfile, status, o, fileWritten)) code = kExitFailed;
    if (!fileWritten) code = kExitUsage;
  }
  return code;
}

}  // namespace quobin::flash
