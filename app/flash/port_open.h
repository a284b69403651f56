// The port of a run, opened as the window opens it, for quobin-flash's plain run, its make
// form and a station's worker: the simulated board in this process (--sim), an FTDI chip in
// bit-bang (--bitbang, or the model of one with --sim-ftdi), a COM name through the platform's
// resolution, or the path of a device; behind the trace when one is asked for.
#pragma once

#include <memory>
#include <string>

#include "app/flash/options.h"
#include "serial/port.h"
#include "serial/vcd_trace_device.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"

namespace quobin::flash {

// What the run's port stands on: the simulated board (--sim, --sim-ftdi) and the trace
// (--trace).
struct OpenedPort {
  std::shared_ptr<sim::Board> board;
  std::shared_ptr<VcdTrace> trace;
  // --bitbang and --sim-ftdi: why the chip could not be opened, and the model (owned by the
  // device, which the port module holds while it is open).
  std::shared_ptr<std::string> ftdiError = std::make_shared<std::string>();
  sim::Ft232rModel* ftdiModel = nullptr;
};

// How the caller's port name is taken beyond what every run takes.
struct PortWays {
  // A name that begins with "ftdi" is an FTDI chip's, in bit-bang without --bitbang.
  bool ftdiByName = false;
  // A path is tried as a simulated board's socket first, then as a device.
  bool boardSockets = false;
  // With --sim-ftdi, the model of the chip: its channel, the channels that stream at once,
  // its seed (the chip and the cable's map come from the options).
  sim::Ft232rOptions model;
  // Whether RTS powers the board once the port is open.
  RtsAfterOpen rts = RtsAfterOpen::kOn;
};

// Opens the port `name` the options describe, in `port` what it stands on. False when the
// port module has no device then; the caller words why (PortOpenFailureText).
bool OpenRunPort(const Options& o, const std::string& name, const PortWays& ways, OpenedPort& port,
                 std::string& why);

// Why the plain run's port did not open, in quobin-flash's words.
std::string PortOpenFailureText(const Options& o, const OpenedPort& port);

}  // namespace quobin::flash
