// quobin-board: the simulated board as a program. It serves the board on a Unix socket named
// COMn in a folder, where the tool's programs find it as their port, and runs what the chip
// holds: the interface firmware at first, the uploaded program once one has been written.
//
//   quobin-board [--dir DIR] [--port COMn] [--headless] [--dump-flash FILE]
//                [--dump-eeprom FILE] [--bench-supply] [--res-gnd] [--reset-hold MS]
//                [--signature HEX] [--stuck-bit ADDR:BIT=LEVEL]... [--adapter NAME] [--seed N]
//                [--load-flash FILE.hex]
//   quobin-board --help | -h | --version
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "board/board_host.h"
#include "board/board_link.h"
#include "board/board_server.h"
#include "board/log_entry.h"
#include "hex/hex_records.h"
#include "hex/regions.h"
#include "serial/adapter_model.h"
#include "serial/board_protocol.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"

#if QUOBIN_BOARD_WINDOW
#include <QApplication>
#include <thread>

#include "board/board_window.h"
#endif

namespace {

namespace fs = std::filesystem;
using quobin::board::BoardHost;
using quobin::board::BoardLink;
using quobin::board::BoardServer;

// The board's own clock steps this often while nothing comes over the line: the running
// program advances, LED changes are noticed and the tool's bytes leave on time.
constexpr double kTickMs = 1.0;
constexpr int kUsageError = 2;

// A worn flash cell: one bit of one byte that reads the same level whatever is written.
struct StuckBit {
  std::size_t address = 0;
  int bit = 0;
  bool level = false;
};

struct Options {
  std::string dir = ".";
  std::string port = "COM3";
  std::string dumpFlash;
  std::string dumpEeprom;
  bool headless = false;
  bool benchSupply = false;
  bool resGnd = false;
  double resetHoldMs = quobin::sim::ResetCircuit::kReleaseAfterDtrOffMs;
  std::array<std::uint8_t, 3> signature = quobin::sim::Attiny13Chip::kSignature;
  std::vector<StuckBit> stuckBits;
  const quobin::adapter::Model* adapter = &quobin::adapter::NativeModel();
  bool seedGiven = false;
  std::uint64_t seed = 0;
  std::string loadFlash;
};

// "ADDR:BIT=LEVEL": an address below 1 KB (decimal, or hexadecimal after 0x), a bit 0 to 7,
// the level 0 or 1 it is stuck at; "0x0040:3=1".
bool ParseStuckBit(const std::string& text, StuckBit& stuck) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || text.size() != colon + 4 ||
      text[colon + 2] != '=')
    return false;
  const std::string address = text.substr(0, colon);
  char* end = nullptr;
  const unsigned long value = std::strtoul(address.c_str(), &end, 0);
  const char bit = text[colon + 1], level = text[colon + 3];
  if (*end != 0 || value >= quobin::sim::Attiny13Chip::kFlashBytes || bit < '0' || bit > '7' ||
      (level != '0' && level != '1'))
    return false;
  stuck = {value, bit - '0', level == '1'};
  return true;
}

// Three bytes as six hexadecimal digits ("1E910A").
bool ParseSignature(const std::string& text, std::array<std::uint8_t, 3>& signature) {
  if (text.size() != 2 * signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    unsigned value = 0;
    for (char c : text.substr(2 * i, 2)) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    signature[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// The reset holds the option takes: from a node a tenth of the real board's to one that a
// large capacitor keeps charged for 100 ms (such a board stays in reset through the tool's
// 10 ms gap between its reset trains, which the tool must then be told).
constexpr double kShortestResetHoldMs = 0.1;
constexpr double kLongestResetHoldMs = 100.0;

// A program's hex file as the chip's flash: its bytes below 64 KB (the flash region of the
// AVR address space) must fit the chip's 1 KB; bytes of the other regions (EEPROM, fuses) are
// left out. False with the reason.
bool ReadFlashFile(const std::string& path, std::vector<std::uint8_t>& flash, std::string& error) {
  // A file that cannot be read says so first; what the reader then refuses is its text.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return false;
  }
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    error = std::strerror(errno);
    return false;
  }
  quobin::HexData data;
  if (!quobin::ReadHexData(path, data, error)) {
    error = "not an Intel HEX file (" + error + ")";
    return false;
  }
  flash.assign(quobin::sim::Attiny13Chip::kFlashBytes, quobin::sim::Attiny13Chip::kErased);
  // The flash's bytes in the 16-bit space of a hex file without address records (a program's
  // EEPROM and fuses at 0x810000 on are left aside, and so is what lies past 0xFFFF).
  const quobin::RegionBytes sorted = quobin::SortIntoRegions(data.bytes);
  for (const auto& [address, value] : sorted[quobin::AvrRegion::Flash]) {
    if (address >= quobin::kAvrRegionSize) break;
    if (address >= flash.size()) {
      char at[16];
      std::snprintf(at, sizeof at, "0x%04X", static_cast<unsigned>(address));
      error = std::string("holds a byte at ") + at + ", past the chip's " +
              std::to_string(flash.size()) + " bytes of flash";
      return false;
    }
    flash[address] = value;
  }
  return true;
}

// The adapters' names for the help, indented under their option, in lines of at most 80.
std::string AdapterNamesText() {
  constexpr std::size_t kIndent = 19, kWidth = 80;
  std::string text, line(kIndent, ' ');
  const auto& models = quobin::adapter::Models();
  for (std::size_t i = 0; i < models.size(); ++i) {
    std::string word = std::string(models[i].name) + (i == 0 ? " (the default)" : "") +
                       (i + 1 < models.size() ? "," : "");
    if (line.size() > kIndent && line.size() + 1 + word.size() > kWidth) {
      text += line + "\n";
      line.assign(kIndent, ' ');
    }
    if (line.size() > kIndent) line += ' ';
    line += word;
  }
  return text + line + "\n";
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: quobin-board [--dir DIR] [--port COMn] [--headless] [--dump-flash FILE]\n"
               "                    [--dump-eeprom FILE] [--bench-supply] [--res-gnd]\n"
               "                    [--reset-hold MS] [--signature HEX]\n"
               "                    [--stuck-bit ADDR:BIT=LEVEL]...\n"
               "                    [--adapter NAME] [--seed N] [--load-flash FILE.hex]\n"
               "  Serves a simulated board on the Unix socket DIR/COMn (default ./COM3), where\n"
               "  quobin and quobin-flash started in DIR find it as their port COMn.\n"
               "  --headless       no window: one line per board event on standard output;\n"
               "                   the line \"firmware\" on standard input restores the\n"
               "                   interface firmware, \"quit\" ends the board\n"
               "  --dump-flash F   keep F equal to the chip's %zu bytes of flash\n"
               "  --dump-eeprom F  keep F equal to the chip's %zu bytes of EEPROM, which the\n"
               "                   board keeps from tool to tool (erased by Chip Erase)\n"
               "  --bench-supply   power the board while no tool holds the port, so that the\n"
               "                   uploaded program runs on after the tool has closed it\n"
               "  --reset-hold MS  how long DTR must stay off before RES is released (default 1,\n"
               "                   the real board's; 0.1 to 100)\n"
               "  --res-gnd        RES wired to GND, as for the bootloader (the window's\n"
               "                   \"RES - GND\" box): the chip stays in reset however long DTR\n"
               "                   is off, and its program starts once the link is removed\n"
               "  --signature HEX  the three signature bytes the chip answers, such as 1E910A\n"
               "                   for another part in the socket (default 1E9007, ATtiny13)\n"
               "  --stuck-bit ADDR:BIT=LEVEL\n"
               "                   a worn flash cell: bit BIT of the byte at ADDR reads LEVEL\n"
               "                   (0 or 1) whatever is written, such as 0x40:3=1\n"
               "  --adapter NAME   the serial adapter between the tool and the board, whose\n"
               "                   line calls the tool then meets (docs/adapters.md):\n"
               "%s"
               "  --seed N         the seed of the adapter's drawn call times, for runs that\n"
               "                   repeat (default: drawn, and shown in the log)\n"
               "  --load-flash F   the chip starts with the program of the Intel HEX file F in\n"
               "                   its flash, and runs it\n"
               "  --version        print the program's name and version\n",
               quobin::sim::Attiny13Chip::kFlashBytes, quobin::sim::Attiny13Chip::kEepromBytes,
               AdapterNamesText().c_str());
}

// "COM1" to "COM256" in any case, served under the name the tools look for ("com3" as COM3).
bool ValidPort(std::string& name) {
  const int n = quobin::ComPortNumber(name);
  if (n != 0) name = quobin::ComPortName(n);
  return n != 0;
}

// False when the command line cannot be used; `error` then says which value is wrong (empty:
// an unknown option or a missing value, for which the usage is shown).
bool Parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--dir") {
      if (!value(o.dir)) return false;
    } else if (a == "--port") {
      if (!value(o.port) || !ValidPort(o.port)) return false;
    } else if (a == "--dump-flash") {
      if (!value(o.dumpFlash)) return false;
    } else if (a == "--dump-eeprom") {
      if (!value(o.dumpEeprom)) return false;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--bench-supply") {
      o.benchSupply = true;
    } else if (a == "--res-gnd") {
      o.resGnd = true;
    } else if (a == "--reset-hold") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      o.resetHoldMs = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != 0 || !(o.resetHoldMs >= kShortestResetHoldMs) ||
          !(o.resetHoldMs <= kLongestResetHoldMs)) {
        error = "--reset-hold \"" + text + "\": not a time from 0.1 to 100 ms";
        return false;
      }
    } else if (a == "--signature") {
      std::string text;
      if (!value(text) || !ParseSignature(text, o.signature)) return false;
    } else if (a == "--stuck-bit") {
      std::string text;
      StuckBit stuck;
      if (!value(text) || !ParseStuckBit(text, stuck)) return false;
      o.stuckBits.push_back(stuck);
    } else if (a == "--adapter") {
      std::string text;
      if (!value(text)) return false;
      o.adapter = quobin::adapter::FindModel(text);
      if (o.adapter == nullptr) {
        error =
            "--adapter \"" + text + "\": no such adapter (" + quobin::adapter::ModelNames() + ")";
        return false;
      }
    } else if (a == "--seed") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      errno = 0;
      o.seed = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != 0 ||
          errno == ERANGE) {
        error = "--seed \"" + text + "\": not a whole number from 0 to 18446744073709551615";
        return false;
      }
      o.seedGiven = true;
    } else if (a == "--load-flash") {
      if (!value(o.loadFlash)) return false;
    } else {
      return false;
    }
  }
  return true;
}

BoardServer* serving = nullptr;

extern "C" void OnStopSignal(int) {
  if (serving) serving->Stop();
}

void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = &OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A board started in the background of a terminal must not be stopped for reading it.
  signal(SIGTTIN, SIG_IGN);
}

// Commands typed on standard input in headless mode, one a line.
class StdinCommands {
 public:
  // Returns the next complete line, or an empty string when none is there yet.
  std::string Poll() {
    if (closed_) return {};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      char buffer[256];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        closed_ = n == 0 || errno != EAGAIN;  // end of input, or a background terminal
      } else {
        pending_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return {};
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line.empty() ? " " : line;
  }

 private:
  std::string pending_;
  bool closed_ = false;
};

// A display to open the window on: an X or Wayland session, or a Qt platform chosen by hand
// (QT_QPA_PLATFORM=offscreen runs the window without one, as the tests do).
bool HasDisplay() {
#if QUOBIN_BOARD_WINDOW
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
#endif
  return false;
}

// The window on this thread, the board served on another; closing the window ends the board,
// and a signal that ends the board closes the window.
void RunWindow(int argc, char** argv, BoardServer& server, BoardHost& host, BoardLink& link,
               const std::string& port) {
#if QUOBIN_BOARD_WINDOW
  QApplication app(argc, argv);
  quobin::board::BoardWindow window(link, QString::fromStdString(port));
  std::thread serving([&] {
    server.Run(kTickMs, [&] {
      host.Tick();
      link.RunPosted(host);
      link.Publish(host);
    });
    link.MarkStopped();
  });
  window.show();
  app.exec();
  server.Stop();
  serving.join();
#else
  (void)argc, (void)argv, (void)server, (void)host, (void)link, (void)port;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("quobin-board (" QUOBIN_PRODUCT_NAME ") " QUOBIN_VERSION);
    return 0;
  }
  std::string error;
  if (!Parse(argc, argv, options, error)) {
    if (error.empty()) {
      Usage(stderr);
    } else {
      std::fprintf(stderr, "quobin-board: %s\n", error.c_str());
    }
    return kUsageError;
  }
  std::vector<std::uint8_t> loadedFlash;
  if (!options.loadFlash.empty() && !ReadFlashFile(options.loadFlash, loadedFlash, error)) {
    std::fprintf(stderr, "quobin-board: --load-flash %s: %s\n", options.loadFlash.c_str(),
                 error.c_str());
    return kUsageError;
  }
  if (!options.seedGiven) options.seed = std::random_device{}();
  // Paths given relative to where the board was started stay so after it moves into DIR,
  // whose socket it then binds by its short name (a socket path has room for 107 bytes).
  std::error_code ec;
  auto absolute = [&ec](const std::string& path) {
    return path.empty() ? std::string() : fs::absolute(path, ec).string();
  };
  const std::string dumpPath = absolute(options.dumpFlash);
  const std::string eepromDumpPath = absolute(options.dumpEeprom);
  if (chdir(options.dir.c_str()) != 0) {
    std::fprintf(stderr, "quobin-board: %s: %s\n", options.dir.c_str(), std::strerror(errno));
    return kUsageError;
  }
  if (!options.headless && !HasDisplay()) {
    std::fprintf(stderr, "quobin-board: no display; running headless\n");
    options.headless = true;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  quobin::ClockStart();
  BoardHost host(dumpPath, eepromDumpPath);
  BoardLink link;
  host.onEntry = [&](const quobin::board::LogEntry& entry) {
    if (options.headless) {
      std::fprintf(stdout, "%s\n", quobin::board::LogText(entry).c_str());
    } else {
      link.AddEntry(entry);
    }
  };
  // The window's log shows everything; a violation also goes to the terminal.
  host.onEvent = [&](const quobin::sim::BoardEvent& event) {
    if (!options.headless && event.kind == quobin::sim::BoardEventKind::Violation)
      std::fprintf(stderr, "%s\n",
                   quobin::board::LogText(quobin::board::EventEntry(event)).c_str());
  };
  host.SetAdapter(*options.adapter, options.seed);
  if (!options.loadFlash.empty()) host.LoadFlash(loadedFlash);
  if (!host.Begin(error)) {
    std::fprintf(stderr, "quobin-board: %s\n", error.c_str());
    return 1;
  }

  BoardServer server(host.Device());
  // Ready for SIGTERM before the socket appears: whoever sees the socket may stop the board at
  // once, and a stop that comes before serving begins ends the board as cleanly as one during it.
  serving = &server;
  InstallSignals();
  if (!server.Listen(options.port, error)) {
    serving = nullptr;
    std::fprintf(stderr, "quobin-board: %s\n", error.c_str());
    return 1;
  }
  server.onClient = [&](bool connected) {
    host.ToolConnected(connected);
    // While a tool holds the port, its CTS readings wait for the board's answers: the serving
    // thread runs real-time, one above the tool, where the process may, and drops back when
    // the tool lets go. It waits on its socket, or during a run spins at the run's own priority
    // and moves on as the run does (BoardServer::Run), so the kernel never needs to stop it.
    if (connected) {
      quobin::platform::RaiseForServing();
    } else {
      quobin::platform::DropServing();
    }
  };
  // A tool that models adapters greets the board back and is told which one it meets.
  server.onToolGreeting = [&host] {
    host.ToolTakesAdapter();
    quobin::board_protocol::Message answer{quobin::board_protocol::Op::Adapter,
                                           host.Adapter().code};
    answer.seed = host.AdapterSeed();
    return answer;
  };
  host.SetLineClock([&server] { return server.LineTimeMs(); });
  host.SetBenchSupply(options.benchSupply);
  host.SetResetHoldMs(options.resetHoldMs);
  if (options.resGnd) host.SetResHeld(true);
  host.board().SetSignature(options.signature);
  for (const StuckBit& s : options.stuckBits) host.board().SetStuckBit(s.address, s.bit, s.level);
  std::fprintf(stderr, "quobin-board: serving %s in %s (adapter %s, seed %llu)\n",
               options.port.c_str(), fs::current_path(ec).c_str(),
               std::string(options.adapter->name).c_str(),
               static_cast<unsigned long long>(options.seed));

  if (options.headless) {
    StdinCommands commands;
    server.Run(kTickMs, [&] {
      host.Tick();
      std::string command = commands.Poll();
      if (command == "firmware") host.RestoreFirmware();
      if (command == "quit") server.Stop();
    });
  } else {
    host.SetInstructionEntries([&](const quobin::board::LogEntry& entry) { link.AddEntry(entry); });
    RunWindow(argc, argv, server, host, link, options.port);
  }
  serving = nullptr;
  if (!host.End(error)) {
    std::fprintf(stderr, "quobin-board: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
