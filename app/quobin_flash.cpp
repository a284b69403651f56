// quobin-flash: uploads an Intel HEX file into the board's ATtiny13 without the window, over a
// serial port or into the simulated board in this process; writes and reads the chip's EEPROM;
// reads the chip back (to verify an upload, into a hex file, or its fuses), writes its fuses
// and lock bits, times the port's own line calls, and programs several boards at once.
//
//   quobin-flash [--sim | --port NAME] [--bootloader] [--fast [--phase-us N]] [--verify]
//                [--clock-first] [--slow-port] [--eeprom FILE.hex] [--read-eeprom FILE.hex]
//                [--dump-flash FILE] [--trace FILE.vcd] [--reset-hold MS]
//                [--write-fuses LOW[:HIGH]] [--write-lock BYTE] [--json] [FILE.hex]
//   quobin-flash [--sim | --port NAME] [--bootloader] (--read FILE.hex | --info)
//   quobin-flash --port NAME --check-port [--reset-hold MS]
//   quobin-flash (--bitbang --port ftdi[:SERIAL] | --sim-ftdi[=MODEL]) [--ftdi-pins MAP] ...
//   quobin-flash --port A --port B ... | --ports A,B,... [upload options]
//                [--serial ADDR[:START[:STEP]] --serial-file FILE [--serial-bytes N]]
//                [--log FILE.csv] [--repeat] [--record sqlite:FILE | postgresql:CONNINFO]
//                [--series NAME] [--product TEXT] [--station NAME] FILE.hex   (station.*)
//   quobin-flash --record RECORD (--history | --export-csv FILE.csv) [--series NAME]
//   quobin-flash --help | --version
//   quobin-flash -p t13 -c quobin -P NAME -U memory:op:file[:format]...   (make_form.*)
//
// --json, in both forms, prints one JSON object with the outcome on standard output and the
// text on standard error (json_report.*).
//
// Exit status: 0 the chip answered and was programmed (or read), 1 it was not (the line after
// "   Fehler" says why; a verify that found a difference; a port that would reset the chip),
// 2 usage errors and files or ports that cannot be used. The make form exits 0 or 1.
//
// main() reads the options and the files, opens the port and runs; the parts are in app/flash/:
// options.* the command line, files.* the hex and EEPROM files, runs.* the runs on the chip and
// their reports, texts.* the causes and numbers they print, check_port.* --check-port,
// port_open.* the port of every run. What the chip's bytes mean (isp/chip_text.*) and the
// EEPROM file's reading (isp/eeprom_file.*) are shared with the window.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flash/check_port.h"
#include "app/flash/files.h"
#include "app/flash/json_report.h"
#include "app/flash/make_form.h"
#include "app/flash/options.h"
#include "app/flash/port_open.h"
#include "app/flash/runs.h"
#include "app/flash/station.h"
#include "app/flash/texts.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/ftdi_open.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "serial/vcd_trace_device.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;
using namespace quobin::flash;

constexpr std::int64_t kSimClockStepNs = 1000;  // the virtual clock advances 1 us per reading

// "ft232r", "ft4232h": the model's name as --sim-ftdi takes it.
std::string ChipModelName(FtdiChip chip) {
  std::string name = FtdiChipName(chip);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// What the FTDI chip's model played, after the run: the sample lengths the board saw and the
// stalls, none of which may fall where DTR is off.
void PrintPlayed(const OpenedPort& port) {
  if (port.ftdiModel == nullptr) return;
  const auto* device = dynamic_cast<const FtdiBitbangDevice*>(PortDevice());
  const sim::Ft232rPlayed& p = port.ftdiModel->Played();
  const FtdiTiming none;
  const FtdiTiming& t = device ? device->Timing() : none;
  const FtdiTiming& s = device ? device->ShortTiming() : none;
  const bool both = s.pinRateHz > 0;
  char rates[96];
  if (both) {
    std::snprintf(rates, sizeof rates, "%.1f kHz, short steps at %.1f kHz", t.pinRateHz / 1e3,
                  s.pinRateHz / 1e3);
  } else {
    std::snprintf(rates, sizeof rates, "%.1f kHz", t.pinRateHz / 1e3);
  }
  char line[360];
  std::snprintf(line, sizeof line,
                "%s model: the run took %ld samples at %s (measured at open), each %.2f to %.2f us "
                "(the device allowed for %.2f to %.2f); %ld stalls, the longest %.3f ms, %ld of "
                "them with DTR off\n",
                ChipModelName(port.ftdiModel->Chip()).c_str(), p.samples, rates, p.shortestMs * 1e3,
                p.longestMs * 1e3, (both ? s.shortestMs : t.shortestMs) * 1e3, t.longestMs * 1e3,
                p.stalls, p.longestStallMs, p.stallsWithDtrOff);
  std::cout << line;
  if (p.stretched > 0) {
    std::snprintf(line, sizeof line,
                  "%s model: its erratum stretched %ld samples, %ld of them with DTR off and the "
                  "board powered, the longest of those %.3f ms\n",
                  ChipModelName(port.ftdiModel->Chip()).c_str(), p.stretched, p.stretchedWithDtrOff,
                  p.longestStretchWithDtrOffMs);
    std::cout << line;
  }
}

// The clock of the run, and the port the options name (the simulated board, a COM name or a
// device's path), behind the trace when one is asked for, opened as the window opens it. False
// with the reason in `why`.
bool OpenPort(const Options& o, OpenedPort& port, std::string& why) {
  if (o.simFtdi) {
    // The model of the chip runs on the real clock, as a cable would: the adapter's clock times
    // the lines, so the run needs no real-time priority.
    ClockStart();
    SetPriorityPlatformCalls(false);
  } else if (o.sim) {
    // The simulated board runs on the virtual clock: on the real clock the scheduler can
    // stretch a DTR-off phase past the reset circuit's millisecond and reset the chip in the
    // middle of a page, which says something about the machine, not about the hex file. On
    // the virtual clock the run is exact, quick and needs no real-time priority.
    UseVirtualClock(kSimClockStepNs);
    SetPriorityPlatformCalls(false);
  } else {
    ClockStart();
  }
  PortWays ways;
  // --check-port times the lines with the board unpowered: RTS stays off.
  ways.rts = o.mode == Mode::CheckPort ? RtsAfterOpen::kOff : RtsAfterOpen::kOn;
  if (OpenRunPort(o, o.port, ways, port, why)) return true;
  if (why.empty()) why = PortOpenFailureText(o, port);
  return false;
}

// After the run: the simulated board's violations, its flash dumped, the trace's writing
// checked. The exit status.
int Finish(const Options& o, const OpenedPort& port, int code) {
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

namespace {

// A run that could not begin: the command line, a file or the port could not be used.
int Refused(RunReport& report, const std::string& cause, int code) {
  if (!cause.empty()) std::cerr << "quobin-flash: " << cause << "\n";
  report.cause = cause;
  report.refused = true;
  return code;
}

// The run the command line asks for, in either form; the exit status.
int Main(int argc, char** argv, bool makeForm, std::ostream& data, RunReport& report) {
  Options o;
  MakeForm form;
  std::vector<MemoryBytes> inputs;
  EepromImage eepromImage;
  // The make form knows two outcomes: 0 and 1.
  const int unusable = makeForm ? kExitFailed : kExitUsage;
  if (makeForm) {
    std::string error;
    bool help = false;
    if (!ParseMakeForm(argc, argv, o, form, error, help))
      return help ? kExitProgrammed : Refused(report, error, kExitFailed);
    if (!LoadUpdateFiles(form, inputs, error)) return Refused(report, error, kExitFailed);
  } else {
    int exitCode = kExitUsage;
    std::string error;
    const std::optional<Options> parsed = Parse(argc, argv, exitCode, &error);
    if (!parsed) {
      if (exitCode == kExitProgrammed) return exitCode;  // --help, --version
      report.cause = error;
      report.refused = true;
      return exitCode;
    }
    o = *parsed;
    if (o.readsRecord()) return ReadRecord(o);
    if (!LoadFiles(o, eepromImage)) {  // the reason is printed
      report.cause = "a file named on the command line cannot be used";
      report.refused = true;
      return kExitUsage;
    }
    if (!o.workerPort.empty() || o.station()) {
      // A station and its workers keep standard output as they print it themselves: the
      // station's lines (or its JSON lines), a worker's to the station.
      std::cout.rdbuf(data.rdbuf());
      report.ownOutput = true;
      if (!o.workerPort.empty()) return RunStationWorker(o, eepromImage);
      return RunStation(o, argc, argv);
    }
  }
  OpenedPort port;
  std::string why;
  if (!OpenPort(o, port, why)) return Refused(report, why, unusable);
  int code = kExitProgrammed;
  if (port.ftdiModel != nullptr) port.ftdiModel->ClearPlayed();  // the run's samples only
  if (makeForm) {
    code = RunMakeForm(o, form, inputs, data, report);
  } else if (o.mode == Mode::CheckPort) {
    code = CheckPort(o);
  } else {
    code = RunOnChip(o, eepromImage, report);
  }
  PrintPlayed(port);
  PortClose();
  SetDeviceResolver({});
  code = Finish(o, port, code);
  return makeForm && code != kExitProgrammed ? kExitFailed : code;
}

}  // namespace

int main(int argc, char** argv) {
  // --json and the make form keep standard output for what a script takes from it: the JSON
  // object, or the values read to "-". Every other line goes to standard error then.
  const bool makeForm = IsMakeForm(argc, argv);
  const bool json = std::any_of(argv + 1, argv + argc,
                                [](const char* a) { return std::strcmp(a, "--json") == 0; });
  std::streambuf* const standardOutput = std::cout.rdbuf();
  std::ostream data(standardOutput);
  if (makeForm || json) std::cout.rdbuf(std::cerr.rdbuf());
  RunReport report;
  report.exitCode = Main(argc, argv, makeForm, data, report);
  std::cout.flush();
  if (json && !report.ownOutput) data << JsonText(report) << std::endl;
  std::cout.rdbuf(standardOutput);
  return report.exitCode;
}
