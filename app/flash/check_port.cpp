/*
 * Examines an open port and reports in words and by exit status whether an upload through it can
 * work. CheckPort first raises DTR as a cheap probe, then lets MeasurePort time the calls, and
 * prints figures only if the port is still there and refused none of them. The adapter found at
 * the start is used again for the verdict, since its driver can bear on it. The helpers print as
 * they go, so their order in CheckPort is the order of the report.
 */
#include "app/flash/check_port.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/flash/texts.h"
#include "chip/format.h"
#include "isp/exchange.h"
#include "isp/port_words.h"
#include "isp/remedies.h"
#include "link/adapter_model.h"
#include "link/simulated_lines.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/port.h"

namespace quobin::flash {

namespace {

std::string Ms(double ms) {
  return FixedMillisText(ms, 3, TextLanguage::English);
}

// A COM name is looked up in the current folder under its normal spelling, "com3" as ./COM3; other
// names are taken as paths. With the error_code overload a missing path answers false and does not
// throw.
bool ReachesBoardSocket(const Options& o) {
  std::error_code ec;
  return std::filesystem::is_socket(
      IsComName(o.port) ? "./" + ComPortName(ComPortNumber(o.port)) : o.port, ec);
}

// What the port reaches, in words.
std::string PortDescription(const Options& o) {
  // A COM name is described as a device even when a socket serves it; PrintAdapter's line then
  // tells that it is a simulated board.
  if (IsComName(o.port)) return o.port + ": " + platform::DescribeDevice(o.port);
  if (ReachesBoardSocket(o)) return o.port + ": simulated board " + o.port;
  return o.port;
}

}  // namespace

// Builds the text from whatever the system gave, leaving out empty parts: tty "ttyACM0" with
// driver "cdc_acm" and no USB id gives "ttyACM0, driver cdc_acm". Maker, product and serial number
// appear only along with a USB id.
std::string AdapterText(const platform::AdapterInfo& a) {
  if (a.driver.empty() && a.usbId.empty()) {
    return a.tty.empty() ? "the system does not say" : a.tty + ", the system names no driver";
  }
  std::string text = a.tty + (a.driver.empty() ? "" : ", driver " + a.driver);
  if (!a.usbId.empty()) {
    text += ", USB " + a.usbId;
    const std::string name = a.manufacturer + (a.manufacturer.empty() ? "" : " ") + a.product;
    if (!name.empty()) text += " (" + name + ")";
    if (!a.serial.empty()) text += ", serial number " + a.serial;
  }
  return text;
}

namespace {

// Which adapter the port is, or that it is a simulated board's socket (whose adapter, if it
// models one, the socket names); the adapter found, empty for a socket.
platform::AdapterInfo PrintAdapter(const Options& o, const std::string& sysfsRoot) {
  // Stays empty for a socket, so the driver comparison in CheckPort has no system driver to go by
  // there.
  platform::AdapterInfo adapter;
  if (ReachesBoardSocket(o)) {
    std::string model = ModelledAdapterOf(PortDevice());
    // A model name that FindModel does not know is printed as the socket gave it, without the part
    // it stands for.
    if (const adapter::Model* m = adapter::FindModel(model))
      model += ", " + std::string(m->standsFor);
    if (model.empty()) {
      std::cout << "adapter: none, the port is the socket of a simulated board (quobin-board): "
                   "the times below are the socket's, each call a message to the board program\n";
    } else {
      std::cout << "adapter: the socket of a simulated board (quobin-board) modelling " << model
                << ": the times below are the model's\n";
    }
  } else {
    adapter = platform::DescribeAdapter(o.port, sysfsRoot);
    std::cout << "adapter: " << AdapterText(adapter) << "\n";
  }
  return adapter;
}

// The line calls' times, a break's length, how long DTR stays off in a 1 bit and a pulse, and
// what a byte costs on this port; where CTS comes from when an adapter reports it.
void PrintLineCallTimes(const PortCheck& c) {
  // The column widths here and in the row format below must stay the same for the table to line
  // up.
  std::printf("%-14s %10s %10s %7s\n", "line call", "median", "worst", "calls");
  for (const auto& [name, median, worst, calls] :
       {std::tuple<const char*, double, double, int>{"DTR change", c.typical.dtrMs, c.worst.dtrMs,
                                                     c.dtrCalls},
        {"break change", c.typical.breakMs, c.worst.breakMs, c.breakCalls},
        {"CTS reading", c.typical.ctsMs, c.worst.ctsMs, c.ctsCalls}}) {
    std::printf("%-14s %10s %10s %7d\n", name, Ms(median).c_str(), Ms(worst).c_str(), calls);
  }
  std::printf("a break of %s lasted %s (median of %d)\n", Ms(c.breakAskedMs).c_str(),
              Ms(c.breakLastedMs).c_str(), kBreakProbes);
  // The table goes through C stdio and the rest through std::cout; the flush puts it out before
  // the lines that follow.
  std::fflush(stdout);

  // Per bit, the fixed waits plus each kind of call at its median time, times the bits of a byte.
  // With calls that took no time only the waits would remain, the 4.8 ms named in the text below.
  const double byteMs =
      kIspBitsPerByte * (kPhasesPerBit * kIspPhaseMs + kDtrCallsPerBit * c.typical.dtrMs +
                         kBreakCallsPerBit * c.typical.breakMs + kCtsCallsPerBit * c.typical.ctsMs);
  std::cout << "DTR off in a 1 bit: " << Ms(c.upload.times.bitDtrOffMs) << " as a rule, "
            << Ms(c.bitWorstMs)
            << " at worst (0.45 ms of waits, the break-off, CTS and break-on calls, a DTR call); "
            << Ms(c.fast.times.bitDtrOffMs) << " with --fast, which reads CTS with DTR on; "
            << Ms(c.clockFirst.times.bitDtrOffMs)
            << " with --clock-first, whose data stands on DTR only around SCK's rise\n"
            << "DTR off in a pulse: " << Ms(c.upload.times.pulseDtrOffMs) << " as a rule, "
            << Ms(c.pulseWorstMs) << " at worst (0.2 ms of wait and a DTR call)\n";
  char perByte[96];
  // Formatted apart to get one decimal without changing std::cout's own number format.
  std::snprintf(perByte, sizeof perByte,
                "a byte to the chip takes about %.1f ms on this port (4.8 ms of waits)\n", byteMs);
  std::cout << perByte;
  if (c.ctsFromReports) {
    std::cout << "CTS comes from the adapter's status reports (a reading takes "
              << Ms(c.typical.ctsMs) << ", a DTR change " << Ms(c.typical.dtrMs)
              << "): a run reads each answer bit only once a report newer than its clock edge "
                 "has come, and measures their period\n";
  }
}

}  // namespace

// Needs the port open. Each early return prints its reason first, and the timing table appears
// only after the checks for a vanished port and a refused call.
int CheckPort(const Options& o, const std::string& sysfsRoot) {
  std::cout << "port " << PortDescription(o) << "\n";
  const platform::AdapterInfo adapter = PrintAdapter(o, sysfsRoot);
  // One DTR change shows whether the device takes modem-line calls at all, before the longer
  // measurement is started.
  PortSetDtr(1);
  if (!PortLineCallError().empty()) {
    std::cout << "the port's device refused the modem-line calls (" << PortLineCallError()
              << "): it has no DTR, RTS, break and CTS to program a chip with\n";
    // DTR goes back off, undoing the probe before the check gives up.
    PortSetDtr(0);
    return kExitFailed;
  }
  const PortCheck c = MeasurePort(o.resetHoldMs);
  // Tested before the refused calls, so that a port that went away gets its own message whatever
  // its last calls returned.
  if (PortVanished() != 0) {
    std::cout << "the port went away while its calls were timed\n";
    return kExitFailed;
  }
  // A device may take DTR and refuse the break (a USB CDC device that announces none): no
  // speed mends that, as an upload then finds too.
  if (!PortLineCallError().empty()) {
    std::cout << "verdict: cannot: the port's device refused a modem-line call ("
              << PortLineCallError() << "): the chip's clock is the break\n";
    return kExitFailed;
  }

  PrintLineCallTimes(c);
  char hold[64];
  std::snprintf(hold, sizeof hold, "the board's reset hold of about %g ms", o.resetHoldMs);

  VerdictGiven given;
  given.resetHoldMs = o.resetHoldMs;
  // Filled in only when the driver is the one that kCtsAlwaysOnDriver names; otherwise the field
  // keeps its default and the verdict's words get no driver to name.
  if (adapter.driver == kCtsAlwaysOnDriver) given.ctsAlwaysOnDriver = adapter.driver;
  const PortVerdict verdict = VerdictOf(c, adapter);
  std::cout << "verdict: " << PortVerdictWords(c, verdict, given, TextLanguage::English) << "\n";
  // There is no default case: the verdicts that break out, and a value not listed, end in
  // kExitFailed below.
  switch (verdict) {
    case PortVerdict::CanProgram:
      // A port can pass the verdict and still have had single calls this slow, so this is a note
      // and leaves the exit status alone. Reaching the hold exactly counts too. With a hold of 10
      // ms, a worst bit of 12 and a worst pulse of 8 it names the 1 bit, as it also does when both
      // are too long.
      if (c.bitWorstMs >= o.resetHoldMs || c.pulseWorstMs >= o.resetHoldMs) {
        std::cout << "note: the slowest calls seen would stretch "
                  << (c.bitWorstMs >= o.resetHoldMs ? "a 1 bit" : "the off half of a pulse")
                  << " past " << hold << " and reset the chip there; a run notices that at "
                  << "its next check and enters programming mode again, at the cost of that "
                  << "page\n";
      }
      // Nothing has been written to a chip here; the status says that the port is fit for it.
      return kExitProgrammed;
    // A slow port, or one that works only with the clock-first order, can still program the board
    // and so counts as success.
    case PortVerdict::SlowPort:
    case PortVerdict::OnlyClockFirst:
      return kExitProgrammed;
    // A port that would need RES held fails the check like one that cannot program at all; the
    // verdict line printed above tells the two apart.
    case PortVerdict::WithResHeld:
    case PortVerdict::Cannot:
      break;
  }
  return kExitFailed;
}

}  // namespace quobin::flash
