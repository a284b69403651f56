// quobin-flash: uploads an Intel HEX file into the board's ATtiny13 without the window,
// over a serial port or into the simulated board in this process, and writes or reads the
// chip's EEPROM.
//
//   quobin-flash [--sim | --port NAME] [--bootloader] [--fast [--phase-us N]]
//                [--eeprom FILE.hex] [--read-eeprom FILE.hex] [--dump-flash FILE]
//                [--trace FILE.vcd] [FILE.hex]
//
// Exit status: 0 the chip answered and was programmed, 1 it was not (the line after "   Fehler"
// says why), 2 usage errors and files or ports that cannot be used.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "hex/hex_records.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "serial/vcd_trace_device.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;

constexpr int kExitProgrammed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kPortTimeoutMs = 300;  // as the window sets it after opening the port
constexpr int kProgressWidth = 32;
constexpr std::int64_t kSimClockStepNs = 1000;  // the virtual clock advances 1 us per reading
constexpr std::size_t kChipFlashBytes = sim::Attiny13Chip::kFlashBytes;
// --phase-us: whole microseconds, up to the window's own phase (0.15 ms), whose 1 bits hold
// DTR off for 0.45 ms, well inside the reset node's millisecond.
constexpr int kShortestPhaseUs = 1;
constexpr int kLongestPhaseUs = 150;
constexpr int kDefaultPhaseUs = 20;
constexpr double kUsPerMs = 1000.0;

const char* const kUsage =
    "usage: quobin-flash [--sim | --port NAME] [--bootloader] [--fast [--phase-us N]]\n"
    "                    [--eeprom FILE.hex] [--read-eeprom FILE.hex] [--dump-flash FILE]\n"
    "                    [--trace FILE.vcd] [FILE.hex]\n"
    "  --sim             program the simulated board in this process\n"
    "  --port NAME       COM1 to COM9, or the path of a serial device\n"
    "  --bootloader      the bootloader profile (RES held to ground by hand; no restart)\n"
    "  --fast            the same instructions and checks at the chip's own pace: the low\n"
    "                    fuse is read first and the phases below must be longer than two\n"
    "                    cycles of the clock it selects; the erase and each page are waited\n"
    "                    for by polling RDY/BSY (busy past 10 ms per page fails the run);\n"
    "                    CTS is read with DTR on. 1 KB in about 4 s instead of 21\n"
    "  --phase-us N      with --fast: each of a bit's four phases, 1 to 150 us (default 20;\n"
    "                    the window uses 150). Shorter phases keep DTR off for less time\n"
    "                    (three phases in a 1 bit), so the reset node's hold of about 1 ms\n"
    "                    is less at risk, not more. On a USB serial adapter, where a line\n"
    "                    call can take a millisecond itself, try --check-port first\n"
    "  --eeprom FILE.hex write an EEPROM image (avr-objcopy -j .eeprom\n"
    "                    --change-section-lma .eeprom=0 -O ihex, or a program's hex with its\n"
    "                    EEPROM at 0x810000) with Write EEPROM Memory, 4 ms a byte or polled\n"
    "                    with --fast, and read it back; after the upload when FILE.hex is\n"
    "                    given (whose erase clears the EEPROM unless EESAVE is programmed)\n"
    "  --read-eeprom FILE.hex\n"
    "                    read the chip's 64 bytes of EEPROM into FILE.hex, written only when\n"
    "                    the whole reading succeeded\n"
    "  --dump-flash FILE write the simulated chip's 1024 bytes of flash to FILE (--sim only)\n"
    "  --trace FILE.vcd  write every line change and CTS sample with its time (VCD)\n"
    "  --version         print the program's name and version\n"
    "  Fuses are never written: a wrong fuse can lock a chip out of this kind of programming.\n";

struct Options {
  bool sim = false;
  std::string port;
  bool bootloader = false;
  bool fast = false;
  int phaseUs = 0;  // 0: not given
  std::string eeprom;
  std::string readEeprom;
  std::string dumpFlash;
  std::string trace;
  std::string hexFile;
};

// A whole number of microseconds in the range --phase-us takes.
bool ParsePhaseUs(const std::string& text, int& phaseUs) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != 0 || value < kShortestPhaseUs || value > kLongestPhaseUs)
    return false;
  phaseUs = static_cast<int>(value);
  return true;
}

int UsageError(const std::string& message) {
  std::cerr << "quobin-flash: " << message << "\n" << kUsage;
  return kExitUsage;
}

// Parses the arguments; an empty optional after a usage error has been reported.
std::optional<Options> Parse(int argc, char** argv, int& exitCode) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--sim") {
      o.sim = true;
    } else if (a == "--bootloader") {
      o.bootloader = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--phase-us") {
      std::string text;
      if (!value(text) || !ParsePhaseUs(text, o.phaseUs)) {
        return exitCode = UsageError("--phase-us needs a whole number of microseconds from " +
                                     std::to_string(kShortestPhaseUs) + " to " +
                                     std::to_string(kLongestPhaseUs)),
               std::nullopt;
      }
    } else if (a == "--eeprom") {
      if (!value(o.eeprom)) return exitCode = UsageError("--eeprom needs a file"), std::nullopt;
    } else if (a == "--read-eeprom") {
      if (!value(o.readEeprom))
        return exitCode = UsageError("--read-eeprom needs a file"), std::nullopt;
    } else if (a == "--port") {
      if (!value(o.port)) return exitCode = UsageError("--port needs a name"), std::nullopt;
    } else if (a == "--dump-flash") {
      if (!value(o.dumpFlash))
        return exitCode = UsageError("--dump-flash needs a file"), std::nullopt;
    } else if (a == "--trace") {
      if (!value(o.trace)) return exitCode = UsageError("--trace needs a file"), std::nullopt;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return exitCode = kExitProgrammed, std::nullopt;
    } else if (a == "--version") {
      std::cout << "quobin-flash (" QUOBIN_PRODUCT_NAME ") " QUOBIN_VERSION "\n";
      return exitCode = kExitProgrammed, std::nullopt;
    } else if (a.size() > 1 && a[0] == '-') {
      return exitCode = UsageError("unknown option " + a), std::nullopt;
    } else if (o.hexFile.empty()) {
      o.hexFile = a;
    } else {
      return exitCode = UsageError("one hex file only"), std::nullopt;
    }
  }
  if (o.hexFile.empty() && o.eeprom.empty() && o.readEeprom.empty())
    return exitCode = UsageError("no hex file given"), std::nullopt;
  if (o.phaseUs != 0 && !o.fast)
    return exitCode = UsageError("--phase-us goes with --fast"), std::nullopt;
  if (o.fast && o.phaseUs == 0) o.phaseUs = kDefaultPhaseUs;
  if (o.sim == !o.port.empty()) {
    return exitCode = UsageError("give either --sim or --port NAME"), std::nullopt;
  }
  if (!o.dumpFlash.empty() && !o.sim) {
    return exitCode = UsageError("--dump-flash needs the simulated board (--sim)"), std::nullopt;
  }
  return o;
}

// "COM1" to "COM9": a name the port module resolves itself.
bool IsComName(const std::string& name) {
  return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '9';
}

class ConsoleStatus : public StatusSink {
 public:
  void ShowStatus(const std::string& text) override {
    EndProgressLine();
    std::cout << text << std::endl;
  }
  void EndProgressLine() {
    if (progressShown) std::cout << '\n';
    progressShown = false;
  }
  bool progressShown = false;
};

class ConsoleProgress : public ProgressSink {
 public:
  explicit ConsoleProgress(ConsoleStatus& status) : status_(status) {}
  void SetMaximum(int maximum) override { maximum_ = maximum; }
  void SetPosition(int position) override {
    if (position == 0 || maximum_ <= 0) return;  // the bar returning to 0 at the end
    const int filled = position * kProgressWidth / maximum_;
    std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kProgressWidth - filled), '.') << "] "
              << position << "/" << maximum_ << " " << unit << std::flush;
    status_.progressShown = true;
  }
  const char* unit = "pages";  // what the run counts

 private:
  ConsoleStatus& status_;
  int maximum_ = 0;
};

// Notes the records that reach past the image, whose bytes the reader drops.
class DroppedRecords : public HexLoadListener {
 public:
  void RecordRead(std::uint16_t address) override {
    address_ = address;
    counted_ = false;
  }
  void DataByteStored(int position, std::uint8_t) override {
    const unsigned at = (address_ + static_cast<unsigned>(position) - 1) & 0xFFFFu;
    if (at >= kFlashImageSize && !counted_) {
      records.push_back(address_);
      counted_ = true;
    }
  }
  std::vector<std::uint16_t> records;

 private:
  unsigned address_ = 0;
  bool counted_ = false;
};

std::string Hex(const ChipSignature& signature) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X %02X %02X", signature[0], signature[1], signature[2]);
  return buf;
}

std::string HexByte(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value & 0xFF));
  return buf;
}

std::string AfterPage(int page) {
  return page < 0 ? "before the first page" : "after page " + std::to_string(page);
}

// One line that says why a run ended in "   Fehler".
std::string Cause(const FlashResult& r) {
  std::string why;
  switch (r.failure) {
    case FlashFailure::None:
    case FlashFailure::AlreadyRunning:
      return {};
    case FlashFailure::LineCallsRefused:
      why = "the port's device refused the modem-line calls (" + r.lineCallError +
            "): it has no DTR, RTS, break and CTS to program a chip with, as a "
            "pseudo-terminal has none";
      break;
    case FlashFailure::NoEcho: {
      const char* level = r.echo == 0      ? "CTS stayed off"
                          : r.echo == 0xFF ? "CTS stayed on"
                                           : nullptr;
      char garbled[48];
      std::snprintf(garbled, sizeof garbled, "0x%02X came back instead of 0x53",
                    static_cast<unsigned>(r.echo & 0xFF));
      why = std::string("no echo from the chip (") + (level ? level : garbled) +
            "): no board on the port, no supply, or RES not held low";
      break;
    }
    case FlashFailure::WrongSignature:
      why = "the chip's signature is " + Hex(r.signature) + ", not the ATtiny13's " +
            Hex(kAttiny13Signature) + ": another part in the socket, or one that does not answer";
      if (!r.duringRecovery) why += "; nothing was erased";
      break;
    case FlashFailure::PortVanished:
      why = "the port went away with " + std::to_string(r.pagesWritten) + " of " +
            std::to_string(r.pages) + " pages written (the adapter unplugged, or the board " +
            "closed its connection)";
      break;
    case FlashFailure::LostAtEnd:
      why = "the chip stopped answering before the end: the signature read " + Hex(r.signature) +
            " instead of " + Hex(kAttiny13Signature) +
            " (it left programming mode: a reset glitch, a supply lead, the adapter)";
      break;
    case FlashFailure::LostMidRun:
      why = "the chip left programming mode " + AfterPage(r.failedPage) + " " +
            std::to_string(kRecoveriesPerStep + 1) + " times";
      break;
    case FlashFailure::PageSpoiled:
      why = "page " + std::to_string(r.failedPage) +
            " kept bits at 0 that the file needs at 1, also after a fresh erase";
      break;
    case FlashFailure::ClockUnknown:
      why = "the chip's low fuse " + HexByte(r.lowFuse) +
            " selects an external clock, whose rate it does not tell, so --fast cannot know "
            "the shortest phase; nothing was erased or written";
      break;
    case FlashFailure::PhaseTooShort: {
      const double clockHz = ChipClockHz(static_cast<std::uint8_t>(r.lowFuse));
      char text[160];
      std::snprintf(text, sizeof text,
                    "the phases are too short for the chip's clock: its low fuse %s selects "
                    "%.3f MHz, two cycles of which take %.3f us, and each phase must be longer",
                    HexByte(r.lowFuse).c_str(), clockHz / 1e6, TwoCyclesMs(clockHz) * kUsPerMs);
      why = std::string(text) + "; nothing was erased or written";
      break;
    }
    case FlashFailure::BusyTooLong: {
      const std::string step =
          r.failedPage < 0 ? "the erase" : "page " + std::to_string(r.failedPage) + "'s write";
      char text[160];
      std::snprintf(text, sizeof text,
                    "the chip still said busy %.1f ms after %s (the data sheet's wait is "
                    "%.1f ms): a worn or faulty part",
                    r.busyMs, step.c_str(), r.failedPage < 0 ? kIspEraseMs : kIspPageWriteMs);
      why = text;
      break;
    }
    case FlashFailure::EepromMismatch:
      why = "EEPROM byte " + HexByte(r.eepromAddress) + " reads back " + HexByte(r.eepromRead) +
            ", " + HexByte(r.eepromWritten) + " was written";
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished) {
    why = "the chip left programming mode " + AfterPage(r.failedPage) +
          ", and entering it again failed: " + why;
  }
  return why;
}

// The step of an EEPROM session a failure or recovery concerns.
std::string EepromStep(int eepromAddress) {
  return eepromAddress < 0 || eepromAddress == kEepromReadStep
             ? "the reading"
             : "EEPROM byte " + HexByte(eepromAddress);
}

// One line that says why an EEPROM session ended in "   Fehler".
std::string EepromCause(const FlashResult& r) {
  FlashResult entry = r;
  entry.duringRecovery = false;
  std::string why;
  switch (r.failure) {
    case FlashFailure::BusyTooLong: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the chip still said busy %.1f ms after %s was written (the data sheet's "
                    "wait is %.1f ms): a worn or faulty part",
                    r.busyMs, EepromStep(r.eepromAddress).c_str(), kIspEepromWriteMs);
      why = text;
      break;
    }
    case FlashFailure::LostMidRun:
    case FlashFailure::LostAtEnd:
      why = "the chip left programming mode at " + EepromStep(r.eepromAddress) + " " +
            std::to_string(kRecoveriesPerStep + 1) + " times";
      break;
    case FlashFailure::PortVanished:
      why =
          "the port went away during the EEPROM session (the adapter unplugged, or the board "
          "closed its connection)";
      break;
    default:
      why = Cause(entry);
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished &&
      r.failure != FlashFailure::LostMidRun && r.failure != FlashFailure::LostAtEnd) {
    why = "the chip left programming mode at " + EepromStep(r.eepromAddress) +
          ", and entering it again failed: " + why;
  }
  return why;
}

// Counts the bytes of a hex file that lie in one region of the AVR address space.
struct Region {
  std::uint32_t first = 0, count = 0;
};

// A program's hex file with address records (types 02, 04). A plain avr-objcopy -O ihex of
// an ELF writes the flash, then an extended linear address record 0x0081 and the EEPROM
// data from offset 0 again (and 0x0082 for fuses). The window's reader takes every record as
// data at its 16-bit address, which would store the address record's own two bytes and the
// EEPROM data over the program's first bytes; such a file is loaded by its full addresses
// instead, and what lies past the flash is named. False (nothing loaded) for a file without
// address records or one that is not well-formed, which LoadHexFile reads as the window does.
bool LoadByFullAddresses(const std::string& path, const Options& o) {
  HexData data;
  std::string error;
  if (!ReadHexData(path, data, error) || data.addressRecords == 0) return false;
  FlashImage.fill(0xFF);
  ImageTop = 0;
  std::size_t dropped = 0;
  Region eeprom, fuses, lock, signature, other;
  auto note = [](Region& region, std::uint32_t address) {
    if (region.count++ == 0) region.first = address;
  };
  for (const auto& [address, value] : data.bytes) {
    if (address < kFlashImageSize) {
      FlashImage[address] = value;
      ImageTop = std::max<std::uint16_t>(ImageTop, static_cast<std::uint16_t>(address));
    } else if (address < kAvrRegionSize) {
      ++dropped;
    } else if (address >= kAvrEepromRegion && address < kAvrEepromRegion + kAvrRegionSize) {
      note(eeprom, address);
    } else if (address >= kAvrFuseRegion && address < kAvrFuseRegion + kAvrRegionSize) {
      note(fuses, address);
    } else if (address >= kAvrLockRegion && address < kAvrLockRegion + kAvrRegionSize) {
      note(lock, address);
    } else if (address >= kAvrSignatureRegion && address < kAvrSignatureRegion + kAvrRegionSize) {
      note(signature, address);
    } else {
      note(other, address);
    }
  }
  auto at = [](const Region& region) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(region.first));
    return std::string(buf);
  };
  if (eeprom.count > 0 && o.eeprom.empty()) {
    std::cout << "note: " << path << " holds " << eeprom.count << " bytes for the EEPROM (from "
              << at(eeprom) << "): the EEPROM is written only when asked, with --eeprom " << path
              << "\n";
  } else if (eeprom.count > 0 && o.eeprom != path) {
    std::cout << "note: the " << eeprom.count << " EEPROM bytes of " << path
              << " are left aside; --eeprom " << o.eeprom << " is written\n";
  }
  if (fuses.count > 0)
    std::cout << "note: " << path << " holds fuse bytes (" << at(fuses)
              << "): fuses are never written\n";
  if (lock.count > 0)
    std::cout << "note: " << path << " holds lock bits (" << at(lock)
              << "): lock bits are never written\n";
  if (signature.count > 0)
    std::cout << "note: " << path << " holds signature bytes (" << at(signature)
              << "): the chip answers its own\n";
  if (other.count > 0)
    std::cout << other.count << " data bytes from " << at(other)
              << " on, past the flash and the AVR regions, dropped\n";
  if (dropped > 0) std::cout << dropped << " data bytes dropped\n";
  return true;
}

// The EEPROM image of a hex file: its bytes from 0x810000 on (a program's hex file), or else
// its bytes from 0 (what avr-objcopy -j .eeprom --change-section-lma .eeprom=0 makes). False
// with the reason when the file cannot be read or holds bytes past the 64 of the EEPROM.
bool LoadEepromImage(const std::string& path, EepromImage& image, std::string& error) {
  HexData data;
  if (!ReadHexData(path, data, error)) return false;
  const auto inEepromRegion = [](std::uint32_t a) {
    return a >= kAvrEepromRegion && a < kAvrEepromRegion + kAvrRegionSize;
  };
  bool region = false;
  for (const auto& entry : data.bytes) region = region || inEepromRegion(entry.first);
  for (const auto& [address, value] : data.bytes) {
    if (region && !inEepromRegion(address)) continue;  // the program's flash and fuses
    const std::uint32_t offset = region ? address - kAvrEepromRegion : address;
    if (offset >= static_cast<std::uint32_t>(kEepromBytes)) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "data at 0x%0*X, past the chip's %d bytes of EEPROM",
                    region ? 6 : 4, static_cast<unsigned>(address), kEepromBytes);
      error = buf;
      return false;
    }
    image.bytes[offset] = value;
    image.given.set(offset);
  }
  if (image.given.none()) {
    error = "no EEPROM data in it";
    return false;
  }
  return true;
}

// Writes `text` beside `path` and renames it over the file: a reader never finds half of it.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      error = std::strerror(errno);
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    error = ec.message();
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::string Elapsed(double ms, bool sim) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "elapsed: %.3f s%s", ms / 1000.0,
                sim ? " on the simulated board's clock" : "");
  return buf;
}

// What the fast profile found: the chip's clock and the phase it allowed.
void PrintFastLine(const FlashResult& r, const Options& o) {
  if (!o.fast || r.lowFuse < 0) return;
  const double clockHz = ChipClockHz(static_cast<std::uint8_t>(r.lowFuse));
  char buf[160];
  if (clockHz > 0) {
    std::snprintf(buf, sizeof buf,
                  "fast: %d us phases, the chip's clock %.3f MHz (low fuse %s; phases must be "
                  "longer than %.3f us), RDY/BSY polled",
                  o.phaseUs, clockHz / 1e6, HexByte(r.lowFuse).c_str(),
                  TwoCyclesMs(clockHz) * kUsPerMs);
  } else {
    std::snprintf(buf, sizeof buf, "fast: low fuse %s, an external clock",
                  HexByte(r.lowFuse).c_str());
  }
  std::cout << buf << "\n";
}

// The upload, and its report.
bool RunUpload(const FlashProfile& profile, ConsoleStatus& status, const Options& o) {
  const double start = ClockMs();
  const FlashResult result = ProgramFlash(profile);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  if (!result) std::cout << "cause: " << Cause(result) << "\n";
  PrintFastLine(result, o);
  for (const FlashRecovery& r : result.recoveries) {
    std::cout << "recovered: the chip left programming mode " << AfterPage(r.page) << "; "
              << (r.restarted
                      ? "a page write cut short had spoiled page " + std::to_string(r.page) +
                            ", so the run began again with the erase"
                  : r.page < 0 ? "erased again"
                               : "page " + std::to_string(r.page) + " sent again")
              << "\n";
  }
  if (!result.recoveries.empty()) std::cout << "recoveries: " << result.recoveries.size() << "\n";
  std::cout << "pages written: " << result.pagesWritten << "\n"
            << Elapsed(elapsedMs, o.sim) << "\n";
  return result.ok();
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
                    ConsoleProgress& progress, const Options& o) {
  progress.unit = "bytes";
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
bool RunEepromRead(const FlashProfile& profile, ConsoleStatus& status, ConsoleProgress& progress,
                   const Options& o, bool& fileWritten) {
  progress.unit = "bytes";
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
    std::string error;
    fileWritten = WriteWhole(o.readEeprom, FormatHex(eeprom.data(), eeprom.size()), error);
    if (!fileWritten) {
      std::cerr << "quobin-flash: cannot write " << o.readEeprom << ": " << error << "\n";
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

int main(int argc, char** argv) {
  int exitCode = kExitUsage;
  const std::optional<Options> parsed = Parse(argc, argv, exitCode);
  if (!parsed) return exitCode;
  const Options& o = *parsed;

  if (!o.hexFile.empty() && !LoadByFullAddresses(o.hexFile, o)) {
    DroppedRecords dropped;
    try {
      errno = 0;
      if (!LoadHexFile(o.hexFile, &dropped)) {
        std::cerr << "quobin-flash: cannot open " << o.hexFile << ": "
                  << (errno ? std::strerror(errno) : "cannot be opened") << "\n";
        return kExitUsage;
      }
    } catch (const HexReadError& e) {
      std::cerr << "quobin-flash: cannot read " << e.path() << ": " << e.reason() << "\n";
      return kExitUsage;
    }
    const HexLoadStats& stats = LastHexLoadStats();
    for (std::uint16_t address : dropped.records) {
      char buf[96];
      std::snprintf(buf, sizeof buf,
                    "record at 0x%04X reaches past the image (0 to %zu): bytes dropped", address,
                    kFlashImageSize - 1);
      std::cout << buf << "\n";
    }
    if (stats.bytesDropped > 0) std::cout << stats.bytesDropped << " data bytes dropped\n";
  }
  EepromImage eepromImage;
  if (!o.eeprom.empty()) {
    std::string error;
    if (!LoadEepromImage(o.eeprom, eepromImage, error)) {
      std::cerr << "quobin-flash: cannot use " << o.eeprom << " as an EEPROM image: " << error
                << "\n";
      return kExitUsage;
    }
  }
  if (!o.hexFile.empty() && ImageTop >= kChipFlashBytes) {
    std::cout << "note: the image reaches address " << ImageTop
              << ", past the ATtiny13's 1024 bytes of flash\n";
  }

  if (o.sim) {
    // The simulated board runs on the virtual clock: on the real clock the scheduler can
    // stretch a DTR-off phase past the reset circuit's millisecond and reset the chip in the
    // middle of a page, which says something about the machine, not about the hex file. On
    // the virtual clock the run is exact, quick and needs no real-time priority.
    UseVirtualClock(kSimClockStepNs);
    SetPriorityPlatformCalls(false);
  } else {
    ClockStart();
  }
  std::shared_ptr<sim::Board> board;
  DeviceResolver base;
  std::string comName = "COM1";
  if (o.sim) {
    board = std::make_shared<sim::Board>();
    if (o.bootloader) board->SetResHeldToGround(true, ClockMs());
    base = [board](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<sim::SimBoard>(board);
    };
  } else if (IsComName(o.port)) {
    comName = o.port;
    base = [](const std::string& name) { return ResolvePlatformDevice(name); };
  } else {
    const std::string path = o.port;
    base = [path](const std::string&) { return platform::OpenDevicePath(path); };
  }
  std::shared_ptr<VcdTrace> trace;
  if (!o.trace.empty()) {
    auto file = std::make_unique<std::ofstream>(o.trace, std::ios::binary | std::ios::trunc);
    if (!*file) {
      std::cerr << "quobin-flash: cannot write " << o.trace << ": " << std::strerror(errno) << "\n";
      return kExitUsage;
    }
    trace = std::make_shared<VcdTrace>(std::move(file));
    SetDeviceResolver([base, trace](const std::string& name) -> std::unique_ptr<SerialDevice> {
      auto device = base(name);
      if (!device) return nullptr;
      return std::make_unique<VcdTraceDevice>(std::move(device), trace);
    });
  } else {
    SetDeviceResolver(base);
  }

  errno = 0;
  PortOpen(comName + ":9600,N,8,1");
  if (PortDevice() == nullptr) {
    std::cerr << "quobin-flash: cannot open port " << (o.sim ? "of the simulated board" : o.port);
    if (errno) std::cerr << ": " << std::strerror(errno);
    std::cerr << "\n";
    return kExitUsage;
  }
  PortSetTimeouts(kPortTimeoutMs);
  PortSetRts(1);

  ConsoleStatus status;
  ConsoleProgress progress(status);
  FlashProfile profile;
  if (o.fast) {
    profile = FastProfile(status, progress, {}, o.phaseUs / kUsPerMs);
    if (o.bootloader) profile.restart = kBootloaderRestart;
  } else {
    profile = o.bootloader ? BootloaderProfile(status, progress, {})
                           : UploadProfile(status, progress, {});
  }
  // The upload first (its erase clears the EEPROM unless EESAVE is programmed), then the
  // EEPROM written, then read; a step that fails ends the chain.
  bool ok = true;
  bool fileWritten = true;
  if (!o.hexFile.empty()) ok = RunUpload(profile, status, o);
  if (ok && !o.eeprom.empty()) ok = RunEepromWrite(profile, eepromImage, status, progress, o);
  if (ok && !o.readEeprom.empty()) ok = RunEepromRead(profile, status, progress, o, fileWritten);
  PortClose();
  SetDeviceResolver({});

  if (board) {
    for (const sim::Violation& v : board->Violations()) {
      std::cerr << "simulated board: at " << v.timeMs << " ms: " << v.text << "\n";
    }
    if (!o.dumpFlash.empty()) {
      std::ofstream out(o.dumpFlash, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(board->Flash().data()),
                static_cast<std::streamsize>(board->Flash().size()));
      out.close();
      if (!out) {
        std::cerr << "quobin-flash: cannot write " << o.dumpFlash << ": " << std::strerror(errno)
                  << "\n";
        return kExitUsage;
      }
    }
  }
  if (trace && !trace->ok()) {
    std::cerr << "quobin-flash: writing " << o.trace << " failed\n";
    return kExitUsage;
  }
  if (!fileWritten) return kExitUsage;
  return ok ? kExitProgrammed : kExitFailed;
}
