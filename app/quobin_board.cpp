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

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/board/command_line.h"
#include "board/board_host.h"
#include "board/board_link.h"
#include "board/board_server.h"
#include "board/log_entry.h"
#include "board/serving.h"
#include "link/adapter_model.h"
#include "link/board_protocol.h"
#include "serial/clock.h"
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
using quobin::board_cli::Options;
using quobin::board_cli::StuckBit;

// The board's own clock steps this often while nothing comes over the line: the running
// program advances, LED changes are noticed and the tool's bytes leave on time.
constexpr double kTickMs = 1.0;
constexpr int kUsageError = 2;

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

// The help, the version, or the command line read with its flash file; false with the exit
// status in `exitCode` when the board is not to be served.
bool ReadCommandLine(int argc, char** argv, Options& options, std::vector<std::uint8_t>& flash,
                     int& exitCode) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    quobin::board_cli::Usage(stdout);
    return exitCode = 0, false;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("quobin-board (" QUOBIN_PRODUCT_NAME ") " QUOBIN_VERSION);
    return exitCode = 0, false;
  }
  std::string error;
  if (!quobin::board_cli::Parse(argc, argv, options, error)) {
    if (error.empty()) {
      quobin::board_cli::Usage(stderr);
    } else {
      std::fprintf(stderr, "quobin-board: %s\n", error.c_str());
    }
    return exitCode = kUsageError, false;
  }
  if (!options.loadFlash.empty() &&
      !quobin::board_cli::ReadFlashFile(options.loadFlash, flash, error)) {
    std::fprintf(stderr, "quobin-board: --load-flash %s: %s\n", options.loadFlash.c_str(),
                 error.c_str());
    return exitCode = kUsageError, false;
  }
  return true;
}

// Where the board's log lines go: standard output when headless, the window's log otherwise,
// with a violation also on the terminal.
void ConnectLog(BoardHost& host, BoardLink& link, const Options& options) {
  host.onEntry = [&](const quobin::board::LogEntry& entry) {
    if (options.headless) {
      std::fprintf(stdout, "%s\n", quobin::board::LogText(entry).c_str());
    } else {
      link.AddEntry(entry);
    }
  };
  host.onEvent = [&](const quobin::sim::BoardEvent& event) {
    if (!options.headless && event.kind == quobin::sim::BoardEventKind::Violation)
      std::fprintf(stderr, "%s\n",
                   quobin::board::LogText(quobin::board::EventEntry(event)).c_str());
  };
}

// What the server tells the board of its tool: that one holds the port, the adapter it meets,
// and the line's time.
void ConnectServer(BoardServer& server, BoardHost& host) {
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
}

// The board as the options make it: its supply, reset hold, RES link, signature and worn cells.
void SetUpBoard(BoardHost& host, const Options& options) {
  host.SetBenchSupply(options.benchSupply);
  host.SetResetHoldMs(options.resetHoldMs);
  if (options.resGnd) host.SetResHeld(true);
  host.board().SetSignature(options.signature);
  for (const StuckBit& s : options.stuckBits) host.board().SetStuckBit(s.address, s.bit, s.level);
}

// Serves until "quit" on standard input, a signal or the window's closing.
void Serve(int argc, char** argv, BoardServer& server, BoardHost& host, BoardLink& link,
           const Options& options) {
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
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::uint8_t> loadedFlash;
  if (int exitCode = 0; !ReadCommandLine(argc, argv, options, loadedFlash, exitCode))
    return exitCode;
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
  ConnectLog(host, link, options);
  host.SetAdapter(*options.adapter, options.seed);
  if (!options.loadFlash.empty()) host.LoadFlash(loadedFlash);
  std::string error;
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
  ConnectServer(server, host);
  SetUpBoard(host, options);
  std::fprintf(stderr, "quobin-board: serving %s in %s (adapter %s, seed %llu)\n",
               options.port.c_str(), fs::current_path(ec).c_str(),
               std::string(options.adapter->name).c_str(),
               static_cast<unsigned long long>(options.seed));

  Serve(argc, argv, server, host, link, options);
  serving = nullptr;
  if (!host.End(error)) {
    std::fprintf(stderr, "quobin-board: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
