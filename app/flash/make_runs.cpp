// The -U steps of the make form on the chip, each in a session of its own (the board restarted,
// programming mode entered, the lines off at the end), with the reports on standard error and
// the values read to "-" alone on standard output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <span>

#include "app/flash/console.h"
#include "app/flash/make_form.h"
#include "app/flash/runs.h"
#include "app/flash/texts.h"
#include "hex/hex_image.h"
#include "hex/hex_writer.h"
#include "isp/chip_access.h"
#include "isp/image_pages.h"
#include "serial/clock.h"

namespace quobin::flash {

namespace {

struct Steps {
  Steps(const Options& options, const MakeForm& makeForm, std::ostream& out, RunReport& run)
      : o(options), form(makeForm), data(out), report(run) {}
  const Options& o;
  const MakeForm& form;
  std::ostream& data;
  RunReport& report;
  ConsoleStatus status;
  ConsoleProgress pages{status, "pages"};
  ConsoleProgress bytes{status, "bytes"};
  ConsoleProgress read{status, "pages read"};
};

// The upload panel's profile as the plain form's options choose it, with the form's phase.
FlashProfile Profile(Steps& s, ProgressSink& progress) {
  return ChosenProfile(s.o, s.status, progress, s.form.phaseMs);
}

// What every session leaves in the report and on the console: its time, its recoveries, the
// signature it read, and why it failed.
// A flash session's result or an EEPROM session's, each with its own ok().
template <typename Result>
bool Finished(Steps& s, const Result& r, double ms, const std::string& cause,
              const ReadReport* reading = nullptr) {
  s.status.EndProgressLine();
  s.report.durationMs += ms;
  if (r.ok() || r.failure == FlashFailure::WrongSignature) s.report.signature = r.signature;
  for (const RunRecovery& recovery : r.recoveries) {
    const bool eeprom = recovery.step.kind == RunStep::Kind::EepromByte ||
                        recovery.step.kind == RunStep::Kind::EepromRead;
    const std::string text =
        eeprom ? "the chip left programming mode at " + EepromStep(recovery.step) + "; done again"
               : Recovered(recovery);
    std::cout << "recovered: " << text << "\n";
    s.report.recoveries.push_back(text);
  }
  if (reading) {
    for (int page : reading->reread) {
      const std::string text =
          "the chip left programming mode in page " + std::to_string(page) + "; read again";
      std::cout << "recovered: " << text << "\n";
      s.report.recoveries.push_back(text);
    }
  }
  // A chip in lock mode 3 answers no reading: the step refused it rather than compare.
  const std::string why =
      cause.empty() && reading && reading->readLocked ? ReadLockedText(*reading) : cause;
  if (!why.empty()) {
    std::cout << "cause: " << why << "\n";
    s.report.cause = why;
  }
  std::cout << Elapsed(ms, s.o.sim && !s.o.simFtdi) << "\n";
  return r.ok();
}

std::string ValueText(std::uint8_t value, char format) {
  char buf[16];
  if (format == 'h') {
    std::snprintf(buf, sizeof buf, "0x%02x", value);
    return buf;
  }
  if (format == 'd') return std::to_string(value);
  std::string bits;
  for (int v = value; v > 0; v >>= 1) bits.insert(bits.begin(), static_cast<char>('0' + (v & 1)));
  return "0b" + (bits.empty() ? std::string("0") : bits);
}

// What was read, into the -U's file (or standard output) in its format. False after the reason
// has been printed.
bool Deliver(Steps& s, const Update& u, std::span<const std::uint8_t> bytes) {
  std::string text;
  if (u.format == 'i') {
    text = HexFileText(bytes.data(), bytes.size());
  } else if (u.format == 'r') {
    text.assign(bytes.begin(), bytes.end());
  } else {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      text += (i ? "," : "") + ValueText(bytes[i], u.format);
    text += "\n";
  }
  s.report.bytesRead += static_cast<int>(bytes.size());
  if (u.file == "-") {
    s.data << text << std::flush;
    return true;
  }
  errno = 0;
  bool written = false;
  if (u.format == 'i') {
    written = WriteHexFile(u.file, bytes.data(), bytes.size());
  } else {
    std::ofstream out(u.file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    written = static_cast<bool>(out);
  }
  if (!written) {
    const std::string cause =
        "cannot write " + u.file + ": " + (errno ? std::strerror(errno) : "write failed");
    std::cout << "cause: " << cause << "\n";
    s.report.cause = cause;
    return false;
  }
  std::cout << MemoryName(u.memory) << ": " << bytes.size() << " bytes read into " << u.file
            << "\n";
  return true;
}

void LoadFlashImage(const MemoryBytes& input) {
  FlashImage.fill(kErasedByte);
  ImageTop = 0;
  for (const auto& [offset, value] : input) {
    FlashImage[static_cast<std::size_t>(offset)] = value;
    ImageTop = std::max<std::uint16_t>(ImageTop, static_cast<std::uint16_t>(offset));
  }
  // An image top of 0 means no pages to the upload; an input whose only byte is at address 0
  // (flash:w:0x12:m) still has page 0 to write, with erased bytes after its byte.
  if (!input.empty() && ImageTop == 0) ImageTop = 1;
}

bool NoteDifference(Steps& s, Memory memory, int address, int chip, int file) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s verify failed at 0x%04X: chip 0x%02X, file 0x%02X",
                MemoryName(memory), address, chip, file);
  std::cout << buf << "\n";
  s.report.difference = RunReport::Difference{MemoryName(memory), address, chip, file};
  s.report.cause = buf;
  return false;
}

// Chip Erase alone: a flash session without pages.
bool Erase(Steps& s) {
  std::cout << "erasing the chip (the EEPROM too, unless EESAVE is programmed)\n";
  FlashProfile profile = Profile(s, s.pages);
  const double start = ClockMs();
  const FlashResult r = ProgramFlash(profile, {}, 0);
  const double ms = ClockMs() - start;
  return Finished(s, r, ms, r ? "" : Cause(r, Mode::Upload, nullptr));
}

// A flash write (erased first or not) with its read-back, a verify, or a read of the flash.
bool FlashStep(Steps& s, const Update& u, const MemoryBytes& input, bool erase) {
  FlashProfile profile = Profile(s, s.pages);
  if (u.op != 'r') LoadFlashImage(input);
  VerifyStep verify(FlashImage, ImageTop, &s.read);
  ReadFlashStep reading(&s.read);
  if (u.op == 'r') {
    profile.program = false;
    profile.step = &reading;
    std::cout << "flash: reading " << kFlashBytes << " bytes (about "
              << Seconds(PageReadMs(kFlashPages)) << ")\n";
  } else {
    const int pages = PageCount(ImageTop);
    profile.program = u.op == 'w';
    profile.erase = erase;
    if (u.op == 'v' || !s.form.noVerify) profile.step = &verify;
    std::cout << "flash: " << (u.op == 'w' ? "writing " : "verifying ") << pages << " pages of "
              << u.file
              << (u.op != 'w'      ? ""
                  : erase          ? ", the chip erased first"
                  : s.form.noErase ? " without an erase (each byte ANDs into what is there)"
                                   : " (the chip is erased)")
              << "\n";
  }
  const double start = ClockMs();
  const FlashResult r = ProgramFlash(profile);
  const double ms = ClockMs() - start;
  const ReadReport* readReport = u.op == 'r'    ? &reading.report
                                 : profile.step ? &verify.report
                                                : nullptr;
  std::string cause;
  if (!r && r.failure != FlashFailure::None)
    cause = Cause(r, u.op == 'r' ? Mode::Read : Mode::Upload, readReport);
  if (u.op == 'w') {
    std::cout << "pages written: " << r.pagesWritten << "\n";
    s.report.pagesWritten = std::max(s.report.pagesWritten, 0) + r.pagesWritten;
  }
  if (profile.step == &verify) {
    std::cout << "pages verified: " << verify.pagesVerified << "\n";
    s.report.pagesVerified = std::max(s.report.pagesVerified, 0) + verify.pagesVerified;
    if (!verify.difference) s.report.bytesVerified += verify.pagesVerified * kPageBytes;
  }
  const bool ok = Finished(s, r, ms, cause, readReport);
  if (verify.difference) {
    const VerifyStep::Difference& d = *verify.difference;
    return NoteDifference(s, Memory::Flash, d.address, d.chip, d.file);
  }
  if (!ok) return false;
  return u.op != 'r' || Deliver(s, u, reading.flash);
}

bool EepromMemoryStep(Steps& s, const Update& u, const MemoryBytes& input) {
  FlashProfile profile = Profile(s, s.bytes);
  const double start = ClockMs();
  if (u.op == 'w') {
    EepromImage image;
    for (const auto& [offset, value] : input) {
      image.bytes[static_cast<std::size_t>(offset)] = value;
      image.given.set(static_cast<std::size_t>(offset));
    }
    std::cout << "eeprom: writing " << input.size() << " bytes of " << u.file
              << ", each read back\n";
    const EepromResult r = ProgramEeprom(profile, image);
    const double ms = ClockMs() - start;
    if (r) s.report.bytesVerified += static_cast<int>(input.size());
    std::cout << "EEPROM bytes " << (r ? "written and read back: " : "to write: ") << input.size()
              << "\n";
    if (r.failure == FlashFailure::EepromMismatch) {
      Finished(s, r, ms, "");
      return NoteDifference(s, Memory::Eeprom, r.failedAt.number, r.read, r.written);
    }
    return Finished(s, r, ms, r ? "" : EepromCause(r));
  }
  std::array<std::uint8_t, kEepromBytes> eeprom{};
  std::cout << "eeprom: reading " << kEepromBytes << " bytes\n";
  const EepromResult r = ReadEeprom(profile, eeprom);
  const double ms = ClockMs() - start;
  if (!Finished(s, r, ms, r ? "" : EepromCause(r))) return false;
  if (u.op == 'r') return Deliver(s, u, eeprom);
  for (const auto& [offset, value] : input) {
    if (eeprom[static_cast<std::size_t>(offset)] != value)
      return NoteDifference(s, Memory::Eeprom, offset, eeprom[static_cast<std::size_t>(offset)],
                            value);
  }
  s.report.bytesVerified += static_cast<int>(input.size());
  std::cout << "eeprom: " << input.size() << " bytes verified\n";
  return true;
}

// The bits of a byte that exist: a Makefile writes 0xFF or 0x3F where the chip has fewer.
int ExistingBits(Memory memory) {
  constexpr int kHighFuseBits = 0x1F;  // SELFPRGEN, DWEN, BODLEVEL1..0, RSTDISBL
  constexpr int kLockBits = 0x03;      // LB2, LB1
  if (memory == Memory::HighFuse) return kHighFuseBits;
  if (memory == Memory::Lock) return kLockBits;
  return 0xFF;
}

// The fuses, the lock byte, the signature or the calibration bytes, read or compared.
bool ChipByteStep(Steps& s, const Update& u, const MemoryBytes& input) {
  FlashProfile profile = Profile(s, s.pages);
  ChipInfoStep info;
  profile.program = false;
  profile.step = &info;
  std::cout << MemoryName(u.memory) << ": " << (u.op == 'r' ? "reading" : "verifying") << "\n";
  const double start = ClockMs();
  const FlashResult r = ProgramFlash(profile);
  const double ms = ClockMs() - start;
  if (r) {
    s.report.lowFuse = info.info.lowFuse;
    s.report.highFuse = info.info.highFuse;
    s.report.lockBits = info.info.lockBits;
  }
  if (!Finished(s, r, ms, r ? "" : Cause(r, Mode::Info, &info.report), &info.report)) return false;
  std::vector<std::uint8_t> bytes;
  switch (u.memory) {
    case Memory::LowFuse:
      bytes = {info.info.lowFuse};
      break;
    case Memory::HighFuse:
      bytes = {info.info.highFuse};
      break;
    case Memory::Lock:
      bytes = {info.info.lockBits};
      break;
    case Memory::Signature:
      bytes.assign(r.signature.begin(), r.signature.end());
      break;
    default:
      bytes.assign(info.info.calibration.begin(), info.info.calibration.end());
  }
  if (u.op == 'r') return Deliver(s, u, bytes);
  const int mask = ExistingBits(u.memory);
  for (const auto& [offset, value] : input) {
    const int chip = bytes[static_cast<std::size_t>(offset)];
    if ((chip & mask) != (value & mask)) return NoteDifference(s, u.memory, offset, chip, value);
  }
  s.report.bytesVerified += static_cast<int>(input.size());
  std::cout << MemoryName(u.memory) << ": verified\n";
  return true;
}

// Fuse and lock writes through the guard rails of --write-fuses and --write-lock: the -U
// writes that follow each other make one request, judged as a whole against the chip's bytes
// before any of it is written, the fuses before the lock bits (LB1 locks the fuses). `i`
// moves to the last -U of the request.
bool FuseStep(Steps& s, const std::vector<Update>& updates, const std::vector<MemoryBytes>& inputs,
              std::size_t& i) {
  Options o = s.o;
  o.fuses = {};
  for (; i < updates.size(); ++i) {
    const FuseRequest one = FuseWrite(updates[i], inputs[i]);
    if (one.Empty()) break;
    if (one.lowFuse) o.fuses.lowFuse = one.lowFuse;
    if (one.highFuse) o.fuses.highFuse = one.highFuse;
    if (one.lockBits) o.fuses.lockBits = one.lockBits;
  }
  --i;
  std::cout << "fuses: writing";
  if (o.fuses.lowFuse) std::cout << " the low fuse " << Hex2(*o.fuses.lowFuse);
  if (o.fuses.highFuse) std::cout << " the high fuse " << Hex2(*o.fuses.highFuse);
  if (o.fuses.lockBits) std::cout << " the lock bits " << Hex2(*o.fuses.lockBits);
  std::cout << "\n";
  return RunFuses(o, Profile(s, s.pages), s.status, FuseStage::Both, s.report);
}

}  // namespace

int RunMakeForm(const Options& o, const MakeForm& form, const std::vector<MemoryBytes>& inputs,
                std::ostream& data, RunReport& report) {
  Steps s(o, form, data, report);
  const auto& updates = form.updates;
  const auto firstFlashWrite = std::find_if(updates.begin(), updates.end(), [](const Update& u) {
    return u.memory == Memory::Flash && u.op == 'w';
  });
  const bool flashWrite = firstFlashWrite != updates.end();
  // A flash write erases the chip first, as callers expect. When an EEPROM write comes
  // before it, the erase goes before every -U, or it would clear what that step wrote.
  const bool eepromFirst = std::any_of(updates.begin(), firstFlashWrite, [](const Update& u) {
    return u.memory == Memory::Eeprom && u.op == 'w';
  });
  const bool eraseBefore =
      !form.noWrite && (form.eraseFirst || (flashWrite && !form.noErase && eepromFirst));
  bool eraseWithWrite = !form.noWrite && !eraseBefore && flashWrite && !form.noErase;
  if (form.noWrite && (form.eraseFirst || flashWrite))
    std::cout << "-n: nothing is erased or written\n";
  if (eraseBefore && !Erase(s)) return kExitFailed;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const Update& u = updates[i];
    if (u.op == 'w' && form.noWrite) {
      std::cout << "-n: " << MemoryName(u.memory) << ":w " << u.file << " not written\n";
      continue;
    }
    bool ok = false;
    const FuseRequest fuses = FuseWrite(u, inputs[i]);
    if (!fuses.Empty()) {
      ok = FuseStep(s, updates, inputs, i);
    } else if (u.memory == Memory::Flash) {
      const bool erase = u.op == 'w' && eraseWithWrite;
      if (u.op == 'w') eraseWithWrite = false;  // one erase a run: a later flash write ANDs
      ok = FlashStep(s, u, inputs[i], erase);
    } else if (u.memory == Memory::Eeprom) {
      ok = EepromMemoryStep(s, u, inputs[i]);
    } else {
      ok = ChipByteStep(s, u, inputs[i]);
    }
    if (!ok) return report.exitCode = kExitFailed;
  }
  return report.exitCode = kExitProgrammed;
}

}  // namespace quobin::flash
