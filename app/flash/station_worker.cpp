// The station's worker: one board's port, one process, so that the port module's one port and
// a run's state are this board's alone, and the run spins on a processor of its own.
//
// What it says to the parent, one line each:
//   found                 (--repeat) a board answered the echo; it waits for "go"
//   flashed               the flash passed (and was verified); it waits for "serial N" or
//                         "none CAUSE" with the chip in programming mode, DTR on, the break on
//   written N             N is in the board's EEPROM and was read back
//   result R\tPAGES\tRECOVERIES\tSIGNATURE\tSECONDS\tCAUSE
// and what it hears: "go", "serial N", "none CAUSE", "stop".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/flash/options.h"
#include "app/flash/port_open.h"
#include "app/flash/runs.h"
#include "app/flash/serial_numbers.h"
#include "app/flash/station.h"
#include "app/flash/station_platform.h"
#include "app/flash/texts.h"
#include "hex/hex_image.h"
#include "isp/chip_access.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/ftdi_open.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"

namespace quobin::flash {

namespace {

// While it waits for a board, or for a board to be taken away, the worker asks for the echo
// this often; the port is idle in between (RTS on, DTR and the break off), the chip runs.
constexpr double kProbeEveryMs = 500;

class QuietStatus final : public StatusSink {
 public:
  void ShowStatus(const std::string&) override {}
};
class QuietProgress final : public ProgressSink {
 public:
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

// After the pages and their check, the chip still in programming mode: the verify, the
// EEPROM file, then the serial number, which the parent hands out only now.
class StationStep final : public ProgrammingStep {
 public:
  StationStep(const Options& o, const EepromImage& eeprom, ProgressSink& progress)
      : o_(o), eeprom_(eeprom) {
    if (o.verify) verify = std::make_unique<VerifyStep>(FlashImage, ImageTop, &progress, false);
  }

  bool Run(ChipSession& chip) override {
    if (verify && !verify->Run(chip)) return false;
    if (eeprom_.given.any() && !chip.WriteEeprom(eeprom_)) return eepromFailed = true, false;
    if (o_.serialAddress < 0) return true;
    // The step begins and ends with DTR on and the break on: RES is held and SCK stands
    // still, so the chip waits in programming mode however long the parent takes to make the
    // next number durable.
    SendToParent("flashed");
    std::string line;
    const ParentSaid said = WaitForParent(-1, line);
    if (said != ParentSaid::kLine || line.rfind("serial ", 0) != 0) {
      serialCause = said == ParentSaid::kLine && line.rfind("none ", 0) == 0
                        ? line.substr(5)
                        : "the station ended before it gave a serial number";
      return false;
    }
    const std::uint64_t number = std::strtoull(line.c_str() + 7, nullptr, 10);
    if (!chip.WriteEeprom(SerialImage(number, o_.serialAddress, o_.serialBytes))) {
      serialCause = "the serial number " + std::to_string(number) + " was not written: ";
      eepromFailed = true;
      return false;
    }
    SendToParent("written " + std::to_string(number));
    return true;
  }

  std::unique_ptr<VerifyStep> verify;
  bool eepromFailed = false;
  std::string serialCause;

 private:
  const Options& o_;
  const EepromImage& eeprom_;
};

// The worker's port: with --sim-ftdi its own simulated board behind its channel of the
// simulated chip, and why the FTDI chip or channel did not open (--bitbang, --sim-ftdi, an
// ftdi name).
OpenedPort workerPort;

// The channel an FTDI name ends in ("ftdi:SERIAL:C" is 3), 1 without one.
int ChannelOfName(const std::string& name) {
  const std::size_t colon = name.rfind(':');
  if (colon == std::string::npos || colon + 2 != name.size() || name.find(':') == colon) return 1;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[colon + 1])));
  return c >= 'A' && c <= 'D' ? c - 'A' + 1 : 1;
}

// The worker's port, opened as quobin-flash opens one: an FTDI chip's channel in bit-bang
// (an ftdi name, --bitbang, or with --sim-ftdi this worker's channel of the simulated chip,
// its own board behind it), a COM name through the platform's resolution, anything else as a
// path: a simulated board's socket, or a device. A path that is not there stays unopened (a
// COM name whose entry is absent means the system's port).
void OpenWorkerPort(const Options& o, const std::string& name) {
  PortWays ways;
  ways.ftdiByName = true;
  ways.boardSockets = true;
  ways.model.channel = ChannelOfName(name);
  // The station's ports on this chip stream at once and share its USB link.
  ways.model.channelsInTurn = std::min(static_cast<int>(std::max<std::size_t>(1, o.ports.size())),
                                       sim::FtdiChipFactsOf(o.simFtdiChip).channels);
  ways.model.seed = static_cast<std::uint64_t>(ways.model.channel);
  std::string why;  // a station's options name no trace, the one reason given here
  OpenRunPort(o, name, ways, workerPort, why);
}

std::string PortNotOpenText(const std::string& name) {
  if (!workerPort.ftdiError->empty()) return *workerPort.ftdiError;
  const PortOpenFailure failure = LastPortOpenFailure();
  if (IsComName(name)) return PortNotOpen(failure);
  return name + " is not open";
}

std::string SignatureText(const ChipSignature& s) {
  if (s == ChipSignature{}) return {};
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", s[0], s[1], s[2]);
  return text;
}

// An EEPROM write inside the upload's session failed: its cause as an EEPROM session's.
std::string InSessionEepromCause(const FlashResult& result) {
  EepromResult eeprom;
  static_cast<SessionResult&>(eeprom) = result;
  return EepromCause(eeprom);
}

// One board: the upload with its step, and the result line to the parent.
void ProgramBoard(const Options& o, const EepromImage& eepromImage) {
  QuietStatus status;
  QuietProgress progress;
  const double start = ClockMs();
  FlashResult result;
  std::string cause;
  int recoveries = 0;
  if (PortDevice() == nullptr) {
    cause = PortNotOpenText(o.workerPort);
    result.failure = FlashFailure::PortNotOpen;
  } else {
    FlashProfile profile = ChosenProfile(o, status, progress);
    StationStep step(o, eepromImage, progress);
    profile.step = &step;
    result = ProgramFlash(profile);
    // A simulated board is looked at directly: the flash the file's, and nothing the chip
    // objected to.
    std::string simFault;
    if (const sim::Board* simBoard = workerPort.board.get(); result && simBoard) {
      for (std::size_t i = 0; i < simBoard->Flash().size() && simFault.empty(); ++i) {
        if (simBoard->Flash()[i] != FlashImage[i])
          simFault =
              "the simulated board's flash differs from the file at " + Hex4(static_cast<int>(i));
      }
      if (simFault.empty() && !simBoard->Violations().empty())
        simFault = "the simulated board saw: " + simBoard->Violations().front().text;
    }
    recoveries = static_cast<int>(result.recoveries.size());
    if (step.verify) recoveries += static_cast<int>(step.verify->report.reread.size());
    if (!result) {
      if (!step.serialCause.empty()) {
        cause = step.serialCause;
        if (step.eepromFailed) cause += InSessionEepromCause(result);
      } else if (step.eepromFailed) {
        cause = InSessionEepromCause(result);
      } else {
        cause = Cause(result, Mode::Upload, step.verify ? &step.verify->report : nullptr);
        if (cause.empty() && step.verify && step.verify->difference)
          cause = "the verify found byte " + Hex4(step.verify->difference->address) +
                  " different from the file";
        if (cause.empty()) cause = "the run ended in \"   Fehler\"";
      }
    } else if (!simFault.empty()) {
      result.failure = FlashFailure::LostAtEnd;
      cause = simFault;
    }
  }
  for (char& c : cause) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", (ClockMs() - start) / 1000.0);
  SendToParent(std::string("result ") + (result ? "ok" : "failed") + "\t" +
               std::to_string(result.pagesWritten) + "\t" + std::to_string(recoveries) + "\t" +
               SignatureText(result.signature) + "\t" + seconds + "\t" + cause);
}

// Whether a board answers the echo on the open port: programming mode entered and left, the
// signature read, nothing erased or written.
bool BoardAnswers(const Options& o) {
  if (PortDevice() == nullptr || PortVanished() != 0) return false;
  QuietStatus status;
  QuietProgress progress;
  FlashProfile profile = ChosenProfile(o, status, progress);
  profile.program = false;
  profile.step = nullptr;
  const FlashResult r = ProgramFlash(profile);
  switch (r.failure) {
    case FlashFailure::NoEcho:
    case FlashFailure::PortVanished:
    case FlashFailure::PortNotOpen:
    case FlashFailure::LineCallsRefused:
      return false;
    default:
      return true;
  }
}

// Waits for "go"; false when told to stop or left alone.
bool WaitForGo() {
  std::string line;
  while (WaitForParent(-1, line) == ParentSaid::kLine) {
    if (line == "go") return true;
    if (line == "stop") return false;
  }
  return false;
}

// Waits kProbeEveryMs for the parent; false when it said stop or has gone.
bool PauseUnlessStopped() {
  std::string line;
  const ParentSaid said = WaitForParent(kProbeEveryMs, line);
  return said == ParentSaid::kNothing || (said == ParentSaid::kLine && line != "stop");
}

}  // namespace

int RunStationWorker(const Options& o, const EepromImage& eepromImage) {
  WorkerLeavesStopsToParent();
  ClockStart();
  if (!o.repeat) {
    if (!WaitForGo()) return kExitFailed;
    OpenWorkerPort(o, o.workerPort);
    ProgramBoard(o, eepromImage);
    PortClose();
    return kExitProgrammed;
  }
  for (;;) {
    // A board comes: its port appears (a board program started, an adapter plugged in) and
    // the echo answers.
    for (;;) {
      if (PortDevice() == nullptr || PortVanished() != 0) {
        PortClose();
        OpenWorkerPort(o, o.workerPort);
      }
      if (BoardAnswers(o)) break;
      if (!PauseUnlessStopped()) return kExitProgrammed;
    }
    SendToParent("found");
    if (!WaitForGo()) return kExitProgrammed;
    ProgramBoard(o, eepromImage);
    // The board is taken away: its port vanishes, or the echo no longer answers.
    for (;;) {
      if (!PauseUnlessStopped()) return kExitProgrammed;
      if (PortVanished() != 0 || !BoardAnswers(o)) break;
    }
    PortClose();
    SendToParent("waiting");
  }
}

}  // namespace quobin::flash
