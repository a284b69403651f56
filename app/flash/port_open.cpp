/*
 * Picks the device behind a run's port name and opens it through the port module. OpenRunPort gets
 * a resolver for the name, wraps it when a trace is wanted, installs it and only then opens the
 * port, so the device is built inside the resolver. Why an FTDI chip did not open lands in a
 * string shared through OpenedPort, which PortOpenFailureText reads afterwards. Some resolvers
 * hold the options and the OpenedPort by reference, so both must outlive the installed resolver.
 */
#include "app/flash/port_open.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/flash/texts.h"
#include "link/board_socket.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/ftdi_open.h"
#include "serial/platform.h"

namespace quobin::flash {

namespace {

// The bit-bang device over `bus`, or nullptr with the reason in `error`.
std::unique_ptr<SerialDevice> BitbangDevice(std::unique_ptr<FtdiBus> bus, const Options& o,
                                            std::string& error) {
  // `error` is left alone here, so the reason written by whoever failed to make the bus stands.
  if (!bus) return nullptr;
  return FtdiBitbangDevice::Open(std::move(bus), o.ftdiPins, error, o.fast);
}

bool IsFtdiName(const std::string& name) {
  // The size test comes first and keeps begin() + 4 in range. Only the name's side is lowered, so
  // "FTDI:1" matches and "ftd" does not.
  return name.size() >= 4 && std::equal(name.begin(), name.begin() + 4, "ftdi", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// The simulated board the options describe: RES held to ground for --bootloader, and its
// reset node holding RES as long as --reset-hold says.
std::shared_ptr<sim::Board> SimulatedBoard(const Options& o) {
  auto board = std::make_shared<sim::Board>();
  if (o.bootloader) board->SetResHeldToGround(true, ClockMs());
  // The text, not the number, tells whether a hold was given; without it the board keeps its own.
  if (!o.resetHoldText.empty()) board->SetResetHoldMs(o.resetHoldMs);
  return board;
}

// The resolver of the device behind `name`, and the port number it is opened under.
DeviceResolver Resolver(const Options& o, const std::string& name, const PortWays& ways,
                        OpenedPort& port, int& portNumber) {
  std::shared_ptr<std::string> ftdiError = port.ftdiError;
  // This test must come before the one for o.sim, which is also set with --sim-ftdi and would give
  // the plain simulated board.
  if (o.simFtdi) {
    port.board = SimulatedBoard(o);
    sim::Ft232rOptions options = ways.model;
    options.chip = o.simFtdiChip;
    options.pins = o.ftdiPins;
    options.blockingReads = true;  // on the real clock, as libftdi's reads wait on USB
    return [board = port.board, options, &o, &port,
            ftdiError](const std::string&) -> std::unique_ptr<SerialDevice> {
      auto model = std::make_unique<sim::Ft232rModel>(board, options);
      // The pointer is taken before the move, since ownership then passes to the device; it is
      // valid only as long as that device lives.
      port.ftdiModel = model.get();
      return BitbangDevice(std::move(model), o, *ftdiError);
    };
  }
  if (o.bitbang || (ways.ftdiByName && IsFtdiName(name))) {
    return [name, &o, ftdiError](const std::string&) -> std::unique_ptr<SerialDevice> {
      return BitbangDevice(OpenFtdiBus(name, *ftdiError), o, *ftdiError);
    };
  }
  if (o.sim) {
    port.board = SimulatedBoard(o);
    return [board = port.board](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<sim::SimBoard>(board);
    };
  }
  if (IsComName(name)) {
    // Only a COM name changes the port number and uses the name handed to the resolver. The other
    // ways ignore that argument and open the `name` they captured.
    portNumber = ComPortNumber(name);
    return [](const std::string& n) { return ResolvePlatformDevice(n); };
  }
  if (ways.boardSockets) {
    return [name](const std::string&) -> std::unique_ptr<SerialDevice> {
      if (auto board = platform::OpenBoardSocket(name)) return board;
      return platform::OpenDevicePath(name);
    };
  }
  return [name](const std::string&) { return platform::OpenDevicePath(name); };
}

}  // namespace

bool OpenRunPort(const Options& o, const std::string& name, const PortWays& ways, OpenedPort& port,
                 std::string& why) {
  // Anything but a COM name is opened as port 1, with the resolver supplying the real device.
  int portNumber = 1;
  DeviceResolver base = Resolver(o, name, ways, port, portNumber);
  if (!o.trace.empty()) {
    // The trace file is opened before the port, so a path that cannot be written ends the run
    // without touching the device.
    auto file = std::make_unique<std::ofstream>(o.trace, std::ios::binary | std::ios::trunc);
    if (!*file) {
      why = "cannot write " + o.trace + ": " + std::strerror(errno);
      return false;
    }
    port.trace = std::make_shared<VcdTrace>(std::move(file));
    SetDeviceResolver(
        [base, trace = port.trace](const std::string& n) -> std::unique_ptr<SerialDevice> {
          auto device = base(n);
          // A null device is passed on unwrapped, so a failed open still shows as one with tracing
          // on.
          if (!device) return nullptr;
          return std::make_unique<VcdTraceDevice>(std::move(device), trace);
        });
  } else {
    SetDeviceResolver(base);
  }
  PortOpenDefault(portNumber, ways.rts);
  // `why` is not filled on this path, only for the trace file.
  return PortDevice() != nullptr;
}

std::string PortOpenFailureText(const Options& o, const OpenedPort& port) {
  const PortOpenFailure failure = LastPortOpenFailure();
  if (o.bitbang || o.simFtdi) {
    // The shared string holds the reason here, as the port module's failure knows nothing of the
    // chip; a model's reason gets the chip's name in front.
    return (o.simFtdi ? "the " + std::string(FtdiChipName(o.simFtdiChip)) + " model: " : "") +
           *port.ftdiError;
  }
  if (o.sim) return "cannot open the port of the simulated board";
  if (IsComName(o.port)) return PortNotOpen(failure);
  // A path was opened under the name COM1: the message names the path.
  std::string why = o.port + " is not open";
  // An error of 0 means no system reason, and the text then ends at "is not open".
  if (failure.error != 0) why += std::string(": ") + std::strerror(failure.error);
  return why;
}

}  // namespace quobin::flash
