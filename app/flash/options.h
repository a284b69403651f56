// quobin-flash's command line: what a run does, the options that say it, and their checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  bool slowPort = false;  // --slow-port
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
  // --sim-ftdi=MODEL: the chip modelled (FT232R without one).
  std::string simFtdiChipText;
  FtdiChip simFtdiChip = FtdiChip::FT232R;
  std::string ftdiPinsText;
  FtdiPinMap ftdiPins;

  // A programming station (app/flash/station.*): several boards in one run, each with its own
  // worker process, and what it keeps of them.
  std::vector<std::string> ports;  // every --port and --ports name, in order
  std::string serialText;          // --serial ADDR[:START[:STEP]] as given
  std::string serialFile;
  std::string serialBytesText;
  std::string log;
  bool repeat = false;
  // The record of numbers and boards: "sqlite:FILE" or "postgresql:CONNINFO" (--serial
  // without --serial-file takes kDefaultRecord), the series of numbers in it, what they
  // number, and this station's name there (empty: the machine's name).
  std::string record;
  std::string series = "default";
  std::string product;
  std::string stationName;
  // Reading the record instead of programming: print its lines, or write them to a CSV file.
  bool history = false;
  std::string exportCsv;
  bool seriesGiven = false;
  // From --serial, once checked: the EEPROM address, the first number for a new serial file,
  // the step between numbers, and the number's bytes (little-endian).
  int serialAddress = -1;
  std::uint64_t serialStart = 1;
  std::uint64_t serialStep = 1;
  int serialBytes = 2;
  // Internal: this process is the station's worker for this one port.
  std::string workerPort;

  bool station() const {
    return ports.size() > 1 || !serialText.empty() || !serialFile.empty() || !log.empty() ||
           repeat || !workerPort.empty() || !record.empty();
  }
  bool readsRecord() const { return history || !exportCsv.empty(); }
};

// Parses the arguments; an empty optional after a usage error has been reported, or after
// --help or --version, with the exit status in `exitCode`.
// The usage error's text also goes to `usageError` when given.
std::optional<Options> Parse(int argc, char** argv, int& exitCode,
                             std::string* usageError = nullptr);

// "COM1" to "COM256", in any case: a name the port module resolves itself.
bool IsComName(const std::string& name);

}  // namespace quobin::flash
