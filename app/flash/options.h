// quobin-flash's command line: what a run does, the options that say it, and their checks.
#pragma once

#include <optional>
#include <string>

#include "isp/fuses.h"
#include "serial/ftdi_bus.h"

namespace quobin::flash {

// The exit status: 0 the chip answered and was programmed (or read), 1 it was not, 2 usage
// errors and files or ports that cannot be used.
inline constexpr int kExitProgrammed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr double kUsPerMs = 1000.0;

// What a run does with the chip.
enum class Mode { Upload, Read, Info, CheckPort };

struct Options {
  Mode mode = Mode::Upload;
  int modes = 0;  // how many of --read, --info, --check-port were given
  bool sim = false;
  bool json = false;  // one JSON object on standard output, the text on standard error
  std::string port;
  bool bootloader = false;
  bool verify = false;
  std::string readFile;
  bool fast = false;
  bool clockFirst = false;
  std::string phaseUsText;    // as given; checked with the rest
  int phaseUs = 0;            // 0: not given
  std::string resetHoldText;  // as given; checked with the rest
  double resetHoldMs = 0;     // the board's reset hold (kBoardResetHoldMs when not given)
  std::string eeprom;
  std::string readEeprom;
  std::string dumpFlash;
  std::string trace;
  std::string hexFile;
  // --write-fuses LOW[:HIGH] and --write-lock BYTE as given, and the bytes they ask for.
  std::string writeFusesText;
  std::string writeLockText;
  FuseRequest fuses;
  // FTDI synchronous bit-bang: --bitbang on the chip --port names, --sim-ftdi through the
  // model of an FT232R in this process (sim is then set too), the cable's map --ftdi-pins.
  bool bitbang = false;
  bool simFtdi = false;
  std::string ftdiPinsText;
  FtdiPinMap ftdiPins;
};

// Parses the arguments; an empty optional after a usage error has been reported, or after
// --help or --version, with the exit status in `exitCode`.
// The usage error's text also goes to `usageError` when given.
std::optional<Options> Parse(int argc, char** argv, int& exitCode,
                             std::string* usageError = nullptr);

// "COM1" to "COM9", in any case: a name the port module resolves itself.
bool IsComName(const std::string& name);

}  // namespace quobin::flash
