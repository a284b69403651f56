// quobin-flash: uploads an Intel HEX file into the board's ATtiny13 without the window,
// over a serial port or into the simulated board in this process.
//
//   quobin-flash [--sim | --port NAME] [--bootloader] [--dump-flash FILE] [--trace FILE.vcd]
//                FILE.hex
//
// Exit status: 0 the chip answered and was programmed, 1 it was not (the line after "   Fehler"
// says why), 2 usage errors and files or ports that cannot be used.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hex/hex_image.h"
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

const char* const kUsage =
    "usage: quobin-flash [--sim | --port NAME] [--bootloader] [--dump-flash FILE]\n"
    "                    [--trace FILE.vcd] FILE.hex\n"
    "  --sim             program the simulated board in this process\n"
    "  --port NAME       COM1 to COM9, or the path of a serial device\n"
    "  --bootloader      the bootloader profile (RES held to ground by hand; no restart)\n"
    "  --dump-flash FILE write the simulated chip's 1024 bytes of flash to FILE (--sim only)\n"
    "  --trace FILE.vcd  write every line change and CTS sample with its time (VCD)\n"
    "  --version         print the program's name and version\n";

struct Options {
  bool sim = false;
  std::string port;
  bool bootloader = false;
  std::string dumpFlash;
  std::string trace;
  std::string hexFile;
};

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
  if (o.hexFile.empty()) return exitCode = UsageError("no hex file given"), std::nullopt;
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
              << position << "/" << maximum_ << " pages" << std::flush;
    status_.progressShown = true;
  }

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
      why = "the chip kept leaving programming mode " + AfterPage(r.failedPage) + ": " +
            std::to_string(kRecoveriesPerStep) +
            " re-entries did not hold (is the machine too busy, or the supply unsteady?)";
      break;
    case FlashFailure::PageSpoiled:
      why = "page " + std::to_string(r.failedPage) +
            " kept bits at 0 that the file needs at 1, also after a fresh erase";
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished) {
    why = "the chip left programming mode " + AfterPage(r.failedPage) +
          ", and entering it again failed: " + why;
  }
  return why;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = kExitUsage;
  const std::optional<Options> parsed = Parse(argc, argv, exitCode);
  if (!parsed) return exitCode;
  const Options& o = *parsed;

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
  if (ImageTop >= kChipFlashBytes) {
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
  const FlashProfile profile =
      o.bootloader ? BootloaderProfile(status, progress, {}) : UploadProfile(status, progress, {});
  const double start = ClockMs();
  const FlashResult result = ProgramFlash(profile);
  const double elapsedMs = ClockMs() - start;
  status.EndProgressLine();
  PortClose();
  SetDeviceResolver({});

  if (!result) std::cout << "cause: " << Cause(result) << "\n";
  for (const FlashRecovery& r : result.recoveries) {
    std::cout << "recovered: " << Recovered(r) << "\n";
  }
  if (!result.recoveries.empty()) std::cout << "recoveries: " << result.recoveries.size() << "\n";
  char summary[96];
  std::snprintf(summary, sizeof summary, "pages written: %d\nelapsed: %.3f s%s\n",
                result.pagesWritten, elapsedMs / 1000.0,
                o.sim ? " on the simulated board's clock" : "");
  std::cout << summary;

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
  return result ? kExitProgrammed : kExitFailed;
}
