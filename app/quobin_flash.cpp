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
//
// main() reads the options and the files, opens the port and runs; the parts are in app/flash/:
// options.* the command line, files.* the hex and EEPROM files, runs.* the runs on the chip and
// their reports, texts.* the causes and numbers they print, check_port.* --check-port. What the
// chip's bytes mean (isp/chip_text.*) and the EEPROM file's reading (isp/eeprom_file.*) are
// shared with the window.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/flash/check_port.h"
#include "app/flash/files.h"
#include "app/flash/options.h"
#include "app/flash/runs.h"
#include "app/flash/station.h"
#include "app/flash/texts.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "serial/vcd_trace_device.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;
using namespace quobin::flash;

constexpr std::int64_t kSimClockStepNs = 1000;  // the virtual clock advances 1 us per reading

// What the run's port stands on: the simulated board (--sim) and the trace (--trace).
struct Port {
  std::shared_ptr<sim::Board> board;
  std::shared_ptr<VcdTrace> trace;
};

// The clock of the run, and the port the options name (the simulated board, a COM name or a
// device's path), behind the trace when one is asked for, opened as the window opens it. False
// after the reason has been printed.
bool OpenPort(const Options& o, Port& port) {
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
  std::shared_ptr<sim::Board>& board = port.board;
  DeviceResolver base;
  int portNumber = 1;
  if (o.sim) {
    board = std::make_shared<sim::Board>();
    if (o.bootloader) board->SetResHeldToGround(true, ClockMs());
    // The simulated board is the board the options describe: its reset node holds RES as
    // long as --reset-hold says.
    if (!o.resetHoldText.empty()) board->SetResetHoldMs(o.resetHoldMs);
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
  std::shared_ptr<VcdTrace>& trace = port.trace;
  if (!o.trace.empty()) {
    auto file = std::make_unique<std::ofstream>(o.trace, std::ios::binary | std::ios::trunc);
    if (!*file) {
      std::cerr << "quobin-flash: cannot write " << o.trace << ": " << std::strerror(errno) << "\n";
      return false;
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

  // --check-port times the lines with the board unpowered: RTS stays off.
  PortOpenDefault(portNumber, o.mode == Mode::CheckPort ? RtsAfterOpen::kOff : RtsAfterOpen::kOn);
  if (PortDevice() == nullptr) {
    PortOpenFailure failure = LastPortOpenFailure();
    if (o.sim) {
      std::cerr << "quobin-flash: cannot open the port of the simulated board\n";
    } else if (IsComName(o.port)) {
      std::cerr << "quobin-flash: " << PortNotOpen(failure) << "\n";
    } else {
      // A path was opened under the name COM1: the message names the path.
      std::cerr << "quobin-flash: " << o.port << " is not open";
      if (failure.error != 0) std::cerr << ": " << std::strerror(failure.error);
      std::cerr << "\n";
    }
    return false;
  }
  return true;
}

// After the run: the simulated board's violations, its flash dumped, the trace's writing
// checked. The exit status.
int Finish(const Options& o, const Port& port, int code) {
  if (const sim::Board* board = port.board.get()) {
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
  if (port.trace && !port.trace->ok()) {
    std::cerr << "quobin-flash: writing " << o.trace << " failed\n";
    code = kExitUsage;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = kExitUsage;
  const std::optional<Options> parsed = Parse(argc, argv, exitCode);
  if (!parsed) return exitCode;
  const Options& o = *parsed;

  EepromImage eepromImage;
  if (!LoadFiles(o, eepromImage)) return kExitUsage;
  if (!o.workerPort.empty()) return RunStationWorker(o, eepromImage);
  if (o.station()) return RunStation(o, argc, argv);
  Port port;
  if (!OpenPort(o, port)) return kExitUsage;
  int code = kExitProgrammed;
  if (o.mode == Mode::CheckPort) {
    code = CheckPort(o);
  } else {
    code = RunOnChip(o, eepromImage);
  }
  PortClose();
  SetDeviceResolver({});
  return Finish(o, port, code);
}
