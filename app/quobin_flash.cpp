// quobin-flash: uploads an Intel HEX file into the board's ATtiny13 without the window, over a
// serial port or into the simulated board in this process; writes and reads the chip's EEPROM;
// reads the chip back (to verify an upload, into a hex file, or its fuses), and times the
// port's own line calls.
//
//   quobin-flash [--sim | --port NAME] [--bootloader] [--fast [--phase-us N]] [--verify]
//                [--eeprom FILE.hex] [--read-eeprom FILE.hex] [--dump-flash FILE]
//                [--trace FILE.vcd] [FILE.hex]
//   quobin-flash [--sim | --port NAME] [--bootloader] (--read FILE.hex | --info)
//   quobin-flash --port NAME --check-port
//
// Exit status: 0 the chip answered and was programmed (or read), 1 it was not (the line after
// "   Fehler" says why; a verify that found a difference; a port that would reset the chip),
// 2 usage errors and files or ports that cannot be used.
#include <algorithm>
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

#include "app/chip_text.h"
#include "hex/hex_image.h"
#include "hex/hex_records.h"
#include "hex/hex_writer.h"
#include "isp/chip_access.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "serial/vcd_trace_device.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;

constexpr int kExitProgrammed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kProgressWidth = 32;
constexpr std::int64_t kSimClockStepNs = 1000;  // the virtual clock advances 1 us per reading
constexpr std::size_t kSimFlashBytes = sim::Attiny13Chip::kFlashBytes;
// --phase-us: whole microseconds, up to the window's own phase (0.15 ms), whose 1 bits hold
// DTR off for 0.45 ms, well inside the reset node's millisecond.
constexpr int kShortestPhaseUs = 1;
constexpr int kLongestPhaseUs = 150;
constexpr int kDefaultPhaseUs = 20;
constexpr double kUsPerMs = 1000.0;

const char* const kUsage =
    "usage: quobin-flash [--sim | --port NAME] [--bootloader] [--fast [--phase-us N]] [--verify]\n"
    "                    [--eeprom FILE.hex] [--read-eeprom FILE.hex] [--dump-flash FILE]\n"
    "                    [--trace FILE.vcd] [FILE.hex]\n"
    "       quobin-flash [--sim | --port NAME] [--bootloader] --read FILE.hex | --info\n"
    "       quobin-flash --port NAME --check-port\n"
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
    "  --verify          after the upload, read every page written back and compare it with\n"
    "                    the file; reading takes 19.2 ms a byte, so 1 KB adds about 20 s\n"
    "  --eeprom FILE.hex write an EEPROM image (avr-objcopy -j .eeprom\n"
    "                    --change-section-lma .eeprom=0 -O ihex, or a program's hex with its\n"
    "                    EEPROM at 0x810000) with Write EEPROM Memory, 4 ms a byte or polled\n"
    "                    with --fast, and read it back; after the upload when FILE.hex is\n"
    "                    given (whose erase clears the EEPROM unless EESAVE is programmed)\n"
    "  --read-eeprom FILE.hex\n"
    "                    read the chip's 64 bytes of EEPROM into FILE.hex, written only when\n"
    "                    the whole reading succeeded\n"
    "  --read FILE.hex   read the chip's 1024 bytes into FILE.hex (about 20 s); nothing is\n"
    "                    erased or written, FILE.hex is replaced only by a complete read\n"
    "  --info            print the signature, the fuse and lock bits and the calibration\n"
    "                    bytes with their meaning (about 0.2 s)\n"
    "  --check-port      time the port's own line calls (nothing programmed; about a second)\n"
    "                    and say whether they keep the chip's 1 ms reset hold\n"
    "  --dump-flash FILE at the end, write the simulated chip's 1024 bytes of flash to FILE\n"
    "                    (--sim only)\n"
    "  --trace FILE.vcd  write every line change and CTS sample with its time (VCD)\n"
    "  --version         print the program's name and version\n"
    "  Fuses are never written: a wrong fuse can lock a chip out of this kind of programming.\n";

// What a run does with the chip.
enum class Mode { Upload, Read, Info, CheckPort };

struct Options {
  Mode mode = Mode::Upload;
  int modes = 0;  // how many of --read, --info, --check-port were given
  bool sim = false;
  std::string port;
  bool bootloader = false;
  bool verify = false;
  std::string readFile;
  bool fast = false;
  std::string phaseUsText;  // as given; checked with the rest
  int phaseUs = 0;          // 0: not given
  std::string eeprom;
  std::string readEeprom;
  std::string dumpFlash;
  std::string trace;
  std::string hexFile;
};

int UsageError(const std::string& message) {
  std::cerr << "quobin-flash: " << message << "\n" << kUsage;
  return kExitUsage;
}

// The options, one row each: its name, whether it takes a value (and the error when that is
// missing), and what it sets.
struct OptionRow {
  const char* name;
  const char* missingValue;  // nullptr: a flag
  void (*apply)(Options&, const std::string& value);
};

void SetMode(Options& o, Mode mode) {
  o.mode = mode;
  ++o.modes;
}

const OptionRow kOptions[] = {
    {"--sim", nullptr, [](Options& o, const std::string&) { o.sim = true; }},
    {"--port", "--port needs a name", [](Options& o, const std::string& v) { o.port = v; }},
    {"--bootloader", nullptr, [](Options& o, const std::string&) { o.bootloader = true; }},
    {"--verify", nullptr, [](Options& o, const std::string&) { o.verify = true; }},
    {"--read", "--read needs a file",
     [](Options& o, const std::string& v) {
       SetMode(o, Mode::Read);
       o.readFile = v;
     }},
    {"--info", nullptr, [](Options& o, const std::string&) { SetMode(o, Mode::Info); }},
    {"--check-port", nullptr, [](Options& o, const std::string&) { SetMode(o, Mode::CheckPort); }},
    {"--dump-flash", "--dump-flash needs a file",
     [](Options& o, const std::string& v) { o.dumpFlash = v; }},
    {"--trace", "--trace needs a file", [](Options& o, const std::string& v) { o.trace = v; }},
    {"--fast", nullptr, [](Options& o, const std::string&) { o.fast = true; }},
    {"--phase-us", "--phase-us needs a number of microseconds",
     [](Options& o, const std::string& v) { o.phaseUsText = v; }},
    {"--eeprom", "--eeprom needs a file", [](Options& o, const std::string& v) { o.eeprom = v; }},
    {"--read-eeprom", "--read-eeprom needs a file",
     [](Options& o, const std::string& v) { o.readEeprom = v; }},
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

// The combinations that do not make sense; the first one that applies is the usage error.
std::string Conflict(Options& o) {
  if (o.modes > 1) return "give one of --read, --info and --check-port";
  const bool eepromOnly = o.hexFile.empty() && (!o.eeprom.empty() || !o.readEeprom.empty());
  if (o.mode == Mode::Upload && o.hexFile.empty() && !eepromOnly) return "no hex file given";
  if (o.mode != Mode::Upload && (!o.eeprom.empty() || !o.readEeprom.empty()))
    return "--eeprom and --read-eeprom go without --read, --info and --check-port";
  if (!o.phaseUsText.empty() && !o.fast) return "--phase-us goes with --fast";
  if (!o.phaseUsText.empty() && !ParsePhaseUs(o.phaseUsText, o.phaseUs)) {
    return "--phase-us needs a whole number of microseconds from " +
           std::to_string(kShortestPhaseUs) + " to " + std::to_string(kLongestPhaseUs);
  }
  if (o.fast && o.phaseUs == 0) o.phaseUs = kDefaultPhaseUs;
  if (o.fast && o.mode == Mode::CheckPort) return "--fast belongs to a programming run";
  if (o.verify && o.hexFile.empty()) return "--verify belongs to an upload";
  if (o.mode != Mode::Upload && !o.hexFile.empty())
    return "a hex file to upload goes without --read, --info and --check-port";
  if (o.sim == !o.port.empty()) return "give either --sim or --port NAME";
  if (o.verify && o.mode != Mode::Upload) return "--verify belongs to an upload";
  if (!o.dumpFlash.empty() && !o.sim) return "--dump-flash needs the simulated board (--sim)";
  if (o.mode == Mode::CheckPort && o.sim)
    return "--check-port times a port's line calls: give --port NAME";
  if (o.mode == Mode::CheckPort && !o.trace.empty())
    return "--check-port times the port itself; --trace would add its own time";
  if (o.mode == Mode::CheckPort && o.bootloader) return "--bootloader belongs to a programming run";
  return {};
}

// Parses the arguments; an empty optional after a usage error has been reported.
std::optional<Options> Parse(int argc, char** argv, int& exitCode) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const OptionRow& r) { return a == r.name; });
    if (row != std::end(kOptions)) {
      std::string value;
      if (row->missingValue) {
        if (i + 1 >= args.size() || args[i + 1].empty())
          return exitCode = UsageError(row->missingValue), std::nullopt;
        value = args[++i];
      }
      row->apply(o, value);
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
  const std::string conflict = Conflict(o);
  if (!conflict.empty()) return exitCode = UsageError(conflict), std::nullopt;
  return o;
}

// "COM1" to "COM9", in any case: a name the port module resolves itself.
bool IsComName(const std::string& name) {
  return ComPortNumber(name) != 0;
}

std::string Seconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
  return buf;
}

std::string Hex2(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value & 0xFF));
  return buf;
}

std::string Hex4(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(value & 0xFFFF));
  return buf;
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

// A bar of pages on one line; each sink its own line, named by what it counts.
class ConsoleProgress : public ProgressSink {
 public:
  ConsoleProgress(ConsoleStatus& status, const char* what) : status_(status), what_(what) {}
  void SetMaximum(int maximum) override {
    status_.EndProgressLine();
    maximum_ = maximum;
  }
  void SetPosition(int position) override {
    if (position == 0 || maximum_ <= 0) return;  // the bar returning to 0 at the end
    const int filled = position * kProgressWidth / maximum_;
    std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kProgressWidth - filled), '.') << "] "
              << position << "/" << maximum_ << " " << what_ << std::flush;
    status_.progressShown = true;
  }

 private:
  ConsoleStatus& status_;
  const char* what_;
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

std::string AfterPage(int page) {
  return page < 0 ? "before the first page" : "after page " + std::to_string(page);
}

// One line for a stop the run survived.
std::string Recovered(const FlashRecovery& r) {
  if (r.page == kRecoveryAtStart)
    return "programming mode did not come at the first try; entered again";
  const std::string where = "the chip left programming mode " + AfterPage(r.page) + "; ";
  if (r.restarted) {
    return where + "a page write cut short had spoiled page " + std::to_string(r.page) +
           ", so the run began again with the erase";
  }
  return where + (r.page < 0 ? "erased again" : "page " + std::to_string(r.page) + " sent again");
}

// What a read step was doing at its page, for the texts of a stop there.
std::string WhileReading(Mode mode, const ReadReport& report) {
  if (report.page < 0) return "while the fuse and lock bytes were read";
  return "while page " + std::to_string(report.page) +
         (mode == Mode::Upload ? " was read back" : " was read");
}

// One line that says why a run ended in "   Fehler". `step` is the read step of the run, if
// any: a stop that happened in it is told by what it was reading.
std::string Cause(const FlashResult& r, Mode mode, const ReadReport* step) {
  const bool inStep = step && step->began;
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
    case FlashFailure::WrongSignature: {
      const std::string part = PartName(r.signature);
      why = "the chip's signature is " + Hex(r.signature) + ", not the ATtiny13's " +
            Hex(kAttiny13Signature) + ": another part in the socket" +
            (part.empty() ? "" : " (the " + part + "'s signature)") +
            ", or one that does not answer";
      if (!r.duringRecovery && mode == Mode::Upload) why += "; nothing was erased";
      break;
    }
    case FlashFailure::PortVanished:
      if (inStep) {
        why = "the port went away " + WhileReading(mode, *step) +
              " (the adapter unplugged, or the board closed its connection)";
      } else {
        why = "the port went away with " + std::to_string(r.pagesWritten) + " of " +
              std::to_string(r.pages) + " pages written (the adapter unplugged, or the board " +
              "closed its connection)";
      }
      break;
    case FlashFailure::LostAtEnd:
      why = "the chip stopped answering before the end: the signature read " + Hex(r.signature) +
            " instead of " + Hex(kAttiny13Signature) +
            " (it left programming mode: a reset glitch, a supply lead, the adapter)";
      break;
    case FlashFailure::LostMidRun:
      why = "the chip kept leaving programming mode " +
            (inStep ? WhileReading(mode, *step) : AfterPage(r.failedPage)) + ": " +
            std::to_string(kRecoveriesPerStep) +
            " re-entries did not hold (is the machine too busy, or the supply unsteady?)";
      break;
    case FlashFailure::PageSpoiled:
      why = "page " + std::to_string(r.failedPage) +
            " kept bits at 0 that the file needs at 1, also after a fresh erase";
      break;
    case FlashFailure::ClockUnknown:
      why = "the chip's low fuse " + Hex2(r.lowFuse) +
            " selects an external clock, whose rate it does not tell, so --fast cannot know "
            "the shortest phase; nothing was erased or written";
      break;
    case FlashFailure::PhaseTooShort: {
      const double clockHz = ChipClockHz(static_cast<std::uint8_t>(r.lowFuse));
      char text[160];
      std::snprintf(text, sizeof text,
                    "the phases are too short for the chip's clock: its low fuse %s selects "
                    "%.3f MHz, two cycles of which take %.3f us, and each phase must be longer",
                    Hex2(r.lowFuse).c_str(), clockHz / 1e6, TwoCyclesMs(clockHz) * kUsPerMs);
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
      why = "EEPROM byte " + Hex2(r.eepromAddress) + " reads back " + Hex2(r.eepromRead) + ", " +
            Hex2(r.eepromWritten) + " was written";
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished) {
    why = "the chip left programming mode " +
          (inStep ? WhileReading(mode, *step) : AfterPage(r.failedPage)) +
          ", and entering it again failed: " + why;
  }
  return why;
}

// The step of an EEPROM session a failure or recovery concerns.
std::string EepromStep(int eepromAddress) {
  return eepromAddress < 0 || eepromAddress == kEepromReadStep
             ? "the reading"
             : "EEPROM byte " + Hex2(eepromAddress);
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
      why = Cause(entry, Mode::Upload, nullptr);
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
                  o.phaseUs, clockHz / 1e6, Hex2(r.lowFuse).c_str(),
                  TwoCyclesMs(clockHz) * kUsPerMs);
  } else {
    std::snprintf(buf, sizeof buf, "fast: low fuse %s, an external clock", Hex2(r.lowFuse).c_str());
  }
  std::cout << buf << "\n";
}

// --- The runs on the chip ------------------------------------------------------------------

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
    const int pages = std::min(PageCount(ImageTop), kChipPages);
    std::snprintf(buf, sizeof buf,
                  "verify: reading back %d pages (%d bytes) adds about %s (%.1f ms a byte)", pages,
                  pages * kPageBytes, Seconds(PageReadMs(pages)).c_str(), byteMs);
  } else if (o.mode == Mode::Read) {
    std::snprintf(buf, sizeof buf, "reading %d bytes takes about %s (%.1f ms a byte)",
                  kChipFlashBytes, Seconds(PageReadMs(kChipPages)).c_str(), byteMs);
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
  if (d.address >= kChipFlashBytes) {
    std::cout << "  the chip has " << kChipFlashBytes << " bytes: the file's byte at "
              << Hex4(d.address) << " went to its " << Hex4(d.address % kChipFlashBytes)
              << ", which holds another byte of the file\n";
  } else if (PageCount(ImageTop) > kChipPages) {
    std::cout << "  the file reaches past the chip's " << kChipFlashBytes
              << " bytes, and its pages from " << Hex4(kChipFlashBytes)
              << " on were written over the chip's first ones\n";
  }
}

// The profile the options ask for: the fast one, the bootloader's or the upload panel's.
FlashProfile ChosenProfile(const Options& o, ConsoleStatus& status, ConsoleProgress& progress) {
  if (o.fast) {
    FlashProfile profile = FastProfile(status, progress, {}, o.phaseUs / kUsPerMs);
    if (o.bootloader) profile.restart = kBootloaderRestart;
    return profile;
  }
  return o.bootloader ? BootloaderProfile(status, progress, {})
                      : UploadProfile(status, progress, {});
}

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
    std::cout << "written: " << o.readFile << " (" << kChipFlashBytes << " bytes)\n";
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

// The run the options ask for: the upload (or reading) first, then the EEPROM written (the
// upload's erase clears it unless EESAVE is programmed), then read; a step that fails ends
// the chain.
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

// --- The port's own line calls ---------------------------------------------------------------

// Timed calls of each kind: enough for a median and a worst that mean something, few enough
// for a second or so on an adapter whose call is a millisecond USB transfer.
constexpr int kTimedCalls = 300;
// The board's reset node lets RES rise about 1 ms after DTR goes off.
constexpr double kBoardResetHoldMs = 1.0;
// The phases of a bit with the data on DTR: set-up, clock, clock back.
constexpr int kDataWindowPhases = 3;
// The line calls of one bit: DTR to the data and back on, the break released and set, CTS.
constexpr int kDtrCallsPerBit = 2, kBreakCallsPerBit = 2, kCtsCallsPerBit = 1;

struct CallTimes {
  std::vector<double> ms;
  double Median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
  double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

template <typename Call>
void Time(CallTimes& times, Call call) {
  const double before = ClockMs();
  call();
  times.ms.push_back(ClockMs() - before);
}

std::string Ms(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", ms);
  return buf;
}

// What the port reaches, in words.
std::string PortDescription(const Options& o) {
  std::error_code ec;
  if (IsComName(o.port)) return o.port + ": " + platform::DescribeDevice(o.port);
  if (std::filesystem::is_socket(o.port, ec)) return o.port + ": simulated board " + o.port;
  return o.port;
}

bool ReachesBoardSocket(const Options& o) {
  std::error_code ec;
  return std::filesystem::is_socket(
      IsComName(o.port) ? "./" + ComPortName(ComPortNumber(o.port)) : o.port, ec);
}

int CheckPort(const Options& o) {
  std::cout << "port " << PortDescription(o) << "\n";
  if (ReachesBoardSocket(o)) {
    std::cout << "the port is the socket of a simulated board (quobin-board): the times below "
                 "are the socket's, each call a message to the board program\n";
  }
  // The board without supply, and DTR on between the timed changes: RES stays low, and the
  // break changes (SCK) reach no chip in programming context, so nothing is shifted in.
  PortSetRts(0);
  PortSetTxd(0);
  PortSetDtr(1);
  if (!PortLineCallError().empty()) {
    std::cout << "the port's device refused the modem-line calls (" << PortLineCallError()
              << "): it has no DTR, RTS, break and CTS to program a chip with\n";
    return kExitFailed;
  }
  CallTimes dtr, brk, cts;
  PriorityRealtime();
  // Between the timed calls DTR is on, where an upload lets the platform pause the run (a
  // move to another processor, the kernel's real-time budget): the same here, so that the
  // times are those an upload's calls meet.
  for (int i = 0; i < kTimedCalls / 2; ++i) {
    Time(dtr, [] { PortSetDtr(0); });  // off only until the next call
    Time(dtr, [] { PortSetDtr(1); });
    PauseAtSafePoint();
  }
  for (int i = 0; i < kTimedCalls / 2; ++i) {
    Time(brk, [] { PortSetTxd(1); });
    Time(brk, [] { PortSetTxd(0); });
    PauseAtSafePoint();
  }
  for (int i = 0; i < kTimedCalls; ++i) {
    Time(cts, [] { PortReadCts(); });
    PauseAtSafePoint();
  }
  PriorityNormal();
  // The lines as an upload leaves them: the board powered, running its program.
  PortSetTxd(0);
  PortSetDtr(0);
  PortSetRts(1);
  if (PortVanished() != 0) {
    std::cout << "the port went away while its calls were timed\n";
    return kExitFailed;
  }

  std::printf("%-14s %10s %10s   (%d calls each)\n", "line call", "median", "worst", kTimedCalls);
  for (const auto& [name, t] : {std::pair<const char*, const CallTimes*>{"DTR change", &dtr},
                                {"break change", &brk},
                                {"CTS reading", &cts}}) {
    std::printf("%-14s %10s %10s\n", name, Ms(t->Median()).c_str(), Ms(t->Worst()).c_str());
  }
  std::fflush(stdout);

  // DTR off in a 1 bit: from the DTR call that sets the data to the one that puts DTR back on,
  // three phases and the calls between them; the two DTR calls count about one between them
  // (the line changes somewhere inside each). In a pulse: the off half and the next DTR call.
  auto bitWindow = [&](double d, double b, double c) {
    return kDataWindowPhases * kIspPhaseMs + 2 * b + c + d;
  };
  const double bitTypical = bitWindow(dtr.Median(), brk.Median(), cts.Median());
  const double bitWorst = bitWindow(dtr.Worst(), brk.Worst(), cts.Worst());
  const double pulseTypical = kPulseHalfMs + dtr.Median();
  const double pulseWorst = kPulseHalfMs + dtr.Worst();
  const double byteMs =
      kIspBitsPerByte * (4 * kIspPhaseMs + kDtrCallsPerBit * dtr.Median() +
                         kBreakCallsPerBit * brk.Median() + kCtsCallsPerBit * cts.Median());
  std::cout << "DTR off in a 1 bit: " << Ms(bitTypical) << " as a rule, " << Ms(bitWorst)
            << " at worst (0.45 ms of waits, the break-off, CTS and break-on calls, a DTR call)\n"
            << "DTR off in a pulse: " << Ms(pulseTypical) << " as a rule, " << Ms(pulseWorst)
            << " at worst (0.2 ms of wait and a DTR call)\n";
  char perByte[96];
  std::snprintf(perByte, sizeof perByte,
                "a byte to the chip takes about %.1f ms on this port (4.8 ms of waits)\n", byteMs);
  std::cout << perByte;

  const char* hold = "the board's reset hold of about 1 ms";
  if (bitTypical >= kBoardResetHoldMs || pulseTypical >= kBoardResetHoldMs) {
    std::string parts = bitTypical >= kBoardResetHoldMs ? "every 1 bit of every instruction" : "";
    if (pulseTypical >= kBoardResetHoldMs)
      parts += std::string(parts.empty() ? "" : " and ") + "every pulse of the reset trains";
    std::cout << "verdict: this port resets the chip: " << parts << " keeps DTR off longer than "
              << hold << ", so RES rises and the chip leaves programming mode; programming "
              << "through this port fails\n";
    return kExitFailed;
  }
  if (bitWorst >= kBoardResetHoldMs || pulseWorst >= kBoardResetHoldMs) {
    std::cout << "verdict: as a rule DTR stays off inside " << hold << ", but the slowest calls "
              << "seen would stretch "
              << (bitWorst >= kBoardResetHoldMs ? "a 1 bit" : "the off half of a pulse")
              << " past it and reset the chip there; a run notices that at its next check and "
              << "enters programming mode again, at the cost of that page\n";
    return kExitProgrammed;
  }
  std::cout << "verdict: DTR stays off at most " << Ms(std::max(bitWorst, pulseWorst))
            << ", inside " << hold << ": this port can program the board\n";
  return kExitProgrammed;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = kExitUsage;
  const std::optional<Options> parsed = Parse(argc, argv, exitCode);
  if (!parsed) return exitCode;
  const Options& o = *parsed;

  if (o.mode == Mode::Upload && !o.hexFile.empty() && !LoadByFullAddresses(o.hexFile, o)) {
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
  if (o.mode == Mode::Upload && !o.hexFile.empty() && ImageTop >= kSimFlashBytes) {
    std::cout << "note: the image reaches address " << ImageTop
              << ", past the ATtiny13's 1024 bytes of flash\n";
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
  if (o.mode == Mode::Read) {
    // A read takes 20 s; a folder that cannot take the file is better known before it.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(o.readFile).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      std::cerr << "quobin-flash: cannot write " << o.readFile << ": no folder " << folder.string()
                << "\n";
      return kExitUsage;
    }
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
  int portNumber = 1;
  if (o.sim) {
    board = std::make_shared<sim::Board>();
    if (o.bootloader) board->SetResHeldToGround(true, ClockMs());
    base = [board](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<sim::SimBoard>(board);
    };
  } else if (IsComName(o.port)) {
    portNumber = ComPortNumber(o.port);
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
  // --check-port times the lines with the board unpowered: RTS stays off.
  PortOpenDefault(portNumber, o.mode == Mode::CheckPort ? RtsAfterOpen::kOff : RtsAfterOpen::kOn);
  if (PortDevice() == nullptr) {
    std::cerr << "quobin-flash: cannot open port " << (o.sim ? "of the simulated board" : o.port);
    if (errno) std::cerr << ": " << std::strerror(errno);
    std::cerr << "\n";
    return kExitUsage;
  }
  if (o.mode == Mode::CheckPort) {
    const int code = CheckPort(o);
    PortClose();
    SetDeviceResolver({});
    return code;
  }
  int code = RunOnChip(o, eepromImage);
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
    code = kExitUsage;
  }
  return code;
}
