/*
 * Turns the command line into one Options value, or into an exit code when there is nothing to
 * run. Parse walks the arguments once, looks their names up in the table kOptions and lets the
 * matching row store what was given without judging it. Conflict then checks the combination as a
 * whole and converts the stored texts into numbers, fuse bytes, the FTDI chip and its pins, so
 * Options is complete only after Conflict has found nothing wrong. Errors travel up as strings, an
 * empty one meaning no error, and Parse prints the first one with the usage text.
 */
#include "app/flash/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/flash/record.h"
#include "app/flash/station_options.h"
#include "app/flash/texts.h"
#include "chip/attiny13.h"
#include "isp/port_timing.h"
#include "isp/profiles.h"
#include "serial/device_control.h"
#include "serial/ftdi_bitbang_device.h"
#include "sim/ft232r_model.h"

namespace quobin::flash {

namespace {

// --phase-us: whole microseconds, up to the window's own phase (0.15 ms), whose 1 bits hold
// DTR off for 0.45 ms, well inside the reset node's millisecond.
constexpr int kShortestPhaseUs = 1;
constexpr int kLongestPhaseUs = kIspPhaseUs;
// Taken by Conflict when --fast comes without --phase-us. The usage text has the range and this
// default typed out, so a change to these constants needs the same change there.
constexpr int kDefaultPhaseUs = kFastPhaseUs;

// A time in ms as the help writes it ("4.5").
std::string MsText(double ms) {
  char text[16];
  // %g drops trailing zeros and keeps up to six significant digits: 4.5 gives "4.5" and 10.0 gives
  // "10". Even its longest output for a double fits the 16 bytes.
  std::snprintf(text, sizeof text, "%g", ms);
  return text;
}

// A std::string put together during static initialization, because the memory sizes and the
// millisecond limits are spliced in from their constants and follow them when they change. The
// other numbers in the text are literals and have to be edited by hand.
const std::string kUsage =
    "usage: quobin-flash [--sim | --port NAME] [--bootloader] [--fast [--phase-us N]] [--verify]\n"
    "                    [--clock-first] [--slow-port]\n"
    "                    [--eeprom FILE.hex] [--read-eeprom FILE.hex] [--dump-flash FILE]\n"
    "                    [--trace FILE.vcd] [--reset-hold MS]\n"
    "                    [--write-fuses LOW[:HIGH]] [--write-lock BYTE] [FILE.hex]\n"
    "       quobin-flash [--sim | --port NAME] [--bootloader] --read FILE.hex | --info\n"
    "       quobin-flash --port NAME --check-port [--reset-hold MS]\n"
    "       quobin-flash (--bitbang --port ftdi[:SERIAL] | --sim-ftdi[=MODEL]) [--ftdi-pins MAP] "
    "...\n"
    "       quobin-flash --port A --port B ... | --ports A,B,... [upload options]\n"
    "                    [--serial ADDR[:START[:STEP]] --serial-file FILE [--serial-bytes N]]\n"
    "                    [--log FILE.csv] [--json] [--repeat] FILE.hex\n"
    "                    [--record sqlite:FILE | --record postgresql:CONNINFO]\n"
    "                    [--series NAME] [--product TEXT] [--station NAME]\n"
    "       quobin-flash --record RECORD (--history | --export-csv FILE.csv) [--series NAME]\n"
    "  --sim             program the simulated board in this process\n"
    "  --port NAME       COM1 to COM256, or the path of a serial device\n"
    "  --bootloader      the bootloader profile (RES held to ground by hand; no restart)\n"
    "  --fast            the same instructions and checks at the chip's own pace: the low\n"
    "                    fuse is read first and the phases below must be longer than two\n"
    "                    cycles of the clock it selects; the erase and each page are waited\n"
    "                    for by polling RDY/BSY (busy past 10 ms per page fails the run);\n"
    "                    CTS is read with DTR on. 1 KB in about 4 s instead of 21\n"
    "  --phase-us N      with --fast: each of a bit's four phases, 1 to 150 us (default 20;\n"
    "                    the window uses 150). Shorter phases keep DTR off for less time\n"
    "                    (three phases in a 1 bit), so the reset node's hold of about 1 ms\n"
    "                    is less at risk, not more. On a USB serial adapter, where a line\n"
    "                    call can take a millisecond itself, try --check-port first\n"
    "  --clock-first     send each bit with SCK falling first and the data on DTR only for a\n"
    "                    phase before and after SCK rises (the chip samples at the rise), CTS\n"
    "                    read with DTR back on: a 1 bit keeps DTR off two phases and two\n"
    "                    line calls instead of three and four, for an adapter whose calls\n"
    "                    are too slow for the usual order (--check-port says)\n"
    "  --slow-port       the slow-port profile from the first instruction on: no line call\n"
    "                    that leaves a line as it is, CTS read only where an answer is used\n"
    "                    (fresh from an adapter's status reports), the chip's own phases. A\n"
    "                    run takes it by itself when the port's calls are slower than the\n"
    "                    board's reset hold and the chip answers all the same (RES held at\n"
    "                    GND, or a larger C1); it is refused before the erase otherwise\n"
    "  --verify          after the upload, read every page written back and compare it with\n"
    "                    the file; reading takes 19.2 ms a byte, so 1 KB adds about 20 s\n"
    "  --eeprom FILE.hex write an EEPROM image (avr-objcopy -j .eeprom\n"
    "                    --change-section-lma .eeprom=0 -O ihex, or a program's hex with its\n"
    "                    EEPROM at 0x810000) with Write EEPROM Memory, 4 ms a byte or polled\n"
    "                    with --fast, and read it back; after the upload when FILE.hex is\n"
    "                    given (whose erase clears the EEPROM unless EESAVE is programmed)\n"
    "  --read-eeprom FILE.hex\n"
    "                    read the chip's " +
    std::to_string(kEepromBytes) +
    " bytes of EEPROM into FILE.hex, written only when\n"
    "                    the whole reading succeeded\n"
    "  --read FILE.hex   read the chip's " +
    std::to_string(kFlashBytes) +
    " bytes into FILE.hex (about 20 s); nothing is\n"
    "                    erased or written, FILE.hex is replaced only by a complete read\n"
    "  --info            print the signature, the fuse and lock bits and the calibration\n"
    "                    bytes with their meaning (about 0.2 s)\n"
    "  --check-port      name the port's adapter, time its line calls and a 1 ms break\n"
    "                    (nothing programmed; about a second) and say whether an upload\n"
    "                    can program the board through it, only with --fast, or not at all\n"
    "  --reset-hold MS   how long the board holds RES after DTR goes off, " +
    MsText(kShortestResetHoldMs) + " to " + MsText(kLongestResetHoldMs) +
    " ms\n"
    "                    (default " +
    MsText(kBoardResetHoldMs) +
    ", this board's reset node). A run whose 1 bits or pulses\n"
    "                    keep DTR off that long ends before the erase, saying the port is\n"
    "                    too slow; --check-port judges by it too\n"
    "  --dump-flash FILE at the end, write the simulated chip's " +
    std::to_string(kFlashBytes) +
    " bytes of flash to FILE\n"
    "                    (--sim only)\n"
    "  --trace FILE.vcd  write every line change and CTS sample with its time (VCD)\n"
    "  --json            print one JSON object with the outcome on standard output (result,\n"
    "                    exit, cause, pages, signature, fuses, bytes read and verified,\n"
    "                    duration, recoveries, the first difference); the text goes to\n"
    "                    standard error\n"
    "  --bitbang         drive the lines through an FTDI chip (FT232R, FT232H, FT2232H, FT4232H) "
    "in\n"
    "                    synchronous\n"
    "                    bit-bang: the chip's own clock times every line change, so the run is\n"
    "                    exact through USB on any machine load. --port ftdi (the first FTDI\n"
    "                    device), ftdi:SERIAL (by its USB serial number) or COMn (a link to\n"
    "                    its ttyUSB port); Linux only\n"
    "  --sim-ftdi[=MODEL] the same through a model of an FTDI chip in an RS232 cable, wired to\n"
    "                    the simulated board in this process, on the real clock. MODEL ft232r\n"
    "                    (the default, with its bit-bang erratum: its samples now and then\n"
    "                    stretch, so the board must hold RES, as with --reset-hold 10 or\n"
    "                    --bootloader), ft232h, ft2232h or ft4232h (exact clocks)\n"
    "  --ftdi-pins MAP   where the cable's lines sit on the chip's pins, as LINE=PIN entries\n"
    "                    separated by commas over the default, LINE txd, rts, cts or dtr, PIN\n"
    "                    D0 to D7, with a leading ~ where the line's on is a low pin (as\n"
    "                    through an RS232 transceiver). Default "
    "\"txd=~D0,rts=~D2,cts=~D3,dtr=~D4\"\n"
    "  --version         print the program's name and version\n"
    "  --write-fuses LOW[:HIGH]\n"
    "                    write the low fuse (and the high fuse), hex 0x.. or decimal: the\n"
    "                    fuses are read three times, old -> new is shown with the meaning\n"
    "                    of every bit that changes, then written (" +
    MsText(kFuseWriteMs) +
    " ms each, polled with\n"
    "                    --fast) and read back. Refused with nothing written, whatever else\n"
    "                    is asked: RSTDISBL or DWEN programmed (the reset pin is lost to\n"
    "                    this board), CKSEL 00 (an external clock: the board has none), a\n"
    "                    change of SPIEN (serial programming cannot change it). With\n"
    "                    FILE.hex the fuses go first, so that EESAVE and the clock already\n"
    "                    count for the upload\n"
    "  --write-lock BYTE the lock bits (bits 1 and 0): 0xFE mode 2, no more programming of\n"
    "                    flash, EEPROM and fuses; 0xFC mode 3, no verification or reading\n"
    "                    either. Written last, after the upload, verify and EEPROM; only\n"
    "                    the erase of an upload clears them\n"
    "  A station: several --port (or --ports A,B,...) program one board each at once, each in\n"
    "  a process of its own (as many at a time as there are processors less one), one line per\n"
    "  board as it finishes and a summary; exit 0 only when every board passed\n"
    "  --serial ADDR[:START[:STEP]]\n"
    "                    after a board's flash passed (and was verified with --verify), write\n"
    "                    a number into its EEPROM at ADDR, little-endian, and read it back;\n"
    "                    the first number START (default 1) for a new --serial-file, STEP\n"
    "                    between numbers (default 1). A failed board uses no number\n"
    "  --serial-file FILE the next number, kept on disk before a board gets one: a number\n"
    "                    may be skipped after a crash, never given twice (one station only)\n"
    "  --record sqlite:FILE\n"
    "                    keep the numbers and every board's line in an SQLite file, which\n"
    "                    several stations on this machine may share; the default for\n"
    "                    --serial without --serial-file is sqlite:quobin-station.sqlite\n"
    "  --record postgresql:CONNINFO\n"
    "                    the same in a PostgreSQL database, for stations on several machines:\n"
    "                    a libpq connection string, URI or service name; the password only in\n"
    "                    libpq's password file (~/.pgpass) or service file, never here\n"
    "  --series NAME     the record's series of numbers (default \"default\"), created with\n"
    "                    --serial's address, start and step and --serial-bytes on first use\n"
    "  --product TEXT    what the series numbers, kept with it when it is created\n"
    "  --station NAME    this station's name in the record (default: the machine's name)\n"
    "  --history         print the record's board lines and its spoiled numbers\n"
    "  --export-csv FILE write the record's board lines to FILE as CSV\n"
    "  --serial-bytes N  the number's bytes, 1 to 4 (default 2)\n"
    "  --log FILE.csv    one line per board appended: time, port, file, its SHA-256,\n"
    "                    signature, result, cause, serial number, duration, recoveries\n"
    "  --repeat          keep going: on each port wait for a board (its echo), program it,\n"
    "                    wait until it is taken away, and the next; Ctrl+C or SIGTERM ends\n"
    "                    after the boards in progress\n"
    "  With --json a station prints one JSON line per board on standard output instead\n"
    "  (the summary goes to standard error)\n";

// Returns the exit code besides printing, so that a caller can report and set its result in one
// expression. The message comes before the long usage text, both on standard error, which leaves
// standard output to the results.
int UsageError(const std::string& message) {
  std::cerr << "quobin-flash: " << message << "\n" << kUsage;
  return kExitUsage;
}

// The options, one row each: its name, whether it takes a value (and the error when that is
// missing), and what it sets.
struct OptionRow {
  // Compared with the whole argument, dashes included, so "--port=COM3" does not match the
  // "--port" row.
  const char* name;
  // Doubles as the flag marker: a row with a text here consumes the next argument, and the text is
  // the usage error when that argument is absent or empty.
  const char* missingValue;  // nullptr: a flag
  // A plain function pointer, so the lambdas in the table must not capture anything. A flag's
  // function is handed an empty string and ignores it.
  void (*apply)(Options&, const std::string& value);
};

// Counts the calls as well as setting the mode, because a second mode overwrites the first without
// a trace: "--read a.hex --info" leaves Mode::Info with modes at 2, which Conflict refuses. Giving
// the same mode option twice counts as 2 too.
void SetMode(Options& o, Mode mode) {
  o.mode = mode;
  ++o.modes;
}

// --sim-ftdi with the chip it models.
constexpr const char* kSimFtdiWith = "--sim-ftdi=";

// One row per option; Parse takes the first row whose name matches. A row cannot know which
// options are still to come, so checks on values and combinations belong in Conflict or the
// functions it calls. A new option also needs its own text in kUsage, which is not generated from
// this table.
const OptionRow kOptions[] = {
    {"--sim", nullptr, [](Options& o, const std::string&) { o.sim = true; }},
    {"--json", nullptr, [](Options& o, const std::string&) { o.json = true; }},
    {"--port", "--port needs a name",
     [](Options& o, const std::string& v) {
       // The single port keeps the last name given while the list keeps them all: "--port A --port
       // B" leaves port at "B" and ports at A, B.
       o.port = v;
       o.ports.push_back(v);
     }},
    {"--bootloader", nullptr, [](Options& o, const std::string&) { o.bootloader = true; }},
    {"--verify", nullptr, [](Options& o, const std::string&) { o.verify = true; }},
    {"--read", "--read needs a file",
     [](Options& o, const std::string& v) {
       SetMode(o, Mode::Read);
       o.readFile = v;
     }},
    {"--info", nullptr, [](Options& o, const std::string&) { SetMode(o, Mode::Info); }},
    {"--check-port", nullptr, [](Options& o, const std::string&) { SetMode(o, Mode::CheckPort); }},
    {"--dump-flash", "--dump-flash needs a file",
     [](Options& o, const std::string& v) { o.dumpFlash = v; }},
    {"--trace", "--trace needs a file", [](Options& o, const std::string& v) { o.trace = v; }},
    {"--fast", nullptr, [](Options& o, const std::string&) { o.fast = true; }},
    {"--clock-first", nullptr, [](Options& o, const std::string&) { o.clockFirst = true; }},
    {"--slow-port", nullptr, [](Options& o, const std::string&) { o.slowPort = true; }},
    {"--phase-us", "--phase-us needs a number of microseconds",
     [](Options& o, const std::string& v) { o.phaseUsText = v; }},
    {"--eeprom", "--eeprom needs a file", [](Options& o, const std::string& v) { o.eeprom = v; }},
    {"--read-eeprom", "--read-eeprom needs a file",
     [](Options& o, const std::string& v) { o.readEeprom = v; }},
    {"--reset-hold", "--reset-hold needs a number of milliseconds",
     [](Options& o, const std::string& v) { o.resetHoldText = v; }},
    // Fuses and lock bits: the values are checked with the rest (ParseFuseOptions).
    {"--write-fuses", "--write-fuses needs LOW or LOW:HIGH, such as 0x7A or 0x6A:0xFF",
     [](Options& o, const std::string& v) { o.writeFusesText = v; }},
    {"--write-lock", "--write-lock needs a byte, such as 0xFC",
     [](Options& o, const std::string& v) { o.writeLockText = v; }},
    {"--bitbang", nullptr, [](Options& o, const std::string&) { o.bitbang = true; }},
    {"--sim-ftdi", nullptr,
     [](Options& o, const std::string&) {
       // Also counts as --sim, since the board behind the modelled adapter is the simulated one;
       // the checks that ask for a simulated board, such as the one for --dump-flash, then pass
       // without a case of their own.
       o.simFtdi = true;
       o.sim = true;
     }},
    {"--ftdi-pins", "--ftdi-pins needs a map such as txd=~D0,rts=~D2,cts=~D3,dtr=~D4",
     [](Options& o, const std::string& v) { o.ftdiPinsText = v; }},
    // The station's options.
    {"--ports", "--ports needs names separated by commas",
     [](Options& o, const std::string& v) {
       std::size_t from = 0;
       // The bound includes v.size() so that the text after the last comma is taken too. For "A,B"
       // the first turn stores "A" and moves from to 2, the second finds no comma, uses size 3 as
       // the end, stores "B" and leaves with from at 4. A trailing comma stores an empty name,
       // which Conflict passes to ComNameError like the others.
       while (from <= v.size()) {
         const std::size_t comma = std::min(v.find(',', from), v.size());
         o.ports.push_back(v.substr(from, comma - from));
         from = comma + 1;
       }
       // Code that looks at the single port sees a station's first name, unless an earlier --port
       // has already set it. front() is valid here because the loop stores at least one name.
       if (o.port.empty()) o.port = o.ports.front();
     }},
    {"--serial", "--serial needs ADDR[:START[:STEP]]",
     [](Options& o, const std::string& v) { o.serialText = v; }},
    {"--serial-file", "--serial-file needs a file",
     [](Options& o, const std::string& v) { o.serialFile = v; }},
    {"--serial-bytes", "--serial-bytes needs a number from 1 to 4",
     [](Options& o, const std::string& v) { o.serialBytesText = v; }},
    {"--log", "--log needs a file", [](Options& o, const std::string& v) { o.log = v; }},
    {"--repeat", nullptr, [](Options& o, const std::string&) { o.repeat = true; }},
    {"--record", "--record needs sqlite:FILE or postgresql:CONNINFO",
     [](Options& o, const std::string& v) { o.record = v; }},
    {"--series", "--series needs a name",
     [](Options& o, const std::string& v) {
       o.series = v;
       // Tells a name that was typed from the default, so that even "--series default" is refused
       // when no station is asked for.
       o.seriesGiven = true;
     }},
    {"--product", "--product needs a text",
     [](Options& o, const std::string& v) { o.product = v; }},
    {"--station", "--station needs a name",
     [](Options& o, const std::string& v) { o.stationName = v; }},
    {"--history", nullptr, [](Options& o, const std::string&) { o.history = true; }},
    {"--export-csv", "--export-csv needs a file",
     [](Options& o, const std::string& v) { o.exportCsv = v; }},
    {"--station-worker", "--station-worker needs a port",
     [](Options& o, const std::string& v) { o.workerPort = v; }},
};

// --write-fuses LOW[:HIGH] and --write-lock BYTE into the request; the usage error, or empty.
std::string ParseFuseOptions(Options& o) {
  // Fills the optional only after the text has parsed, so a bad byte leaves it without a value,
  // which in the request means that this byte is not to be written.
  const auto byte = [](const std::string& text, std::optional<std::uint8_t>& into) {
    std::uint8_t value = 0;
    if (!ParseFuseByte(text, value)) return false;
    into = value;
    return true;
  };
  if (!o.writeFusesText.empty()) {
    const std::string& t = o.writeFusesText;
    const std::size_t colon = t.find(':');
    // Without a colon find gives npos, and substr then takes the whole text. "0x6A:0xFF" splits
    // into low "0x6A" and high "0xFF"; "0x7A" alone is the low fuse.
    const std::string low = t.substr(0, colon);
    if (!byte(low, o.fuses.lowFuse)) {
      return "--write-fuses " + t + ": the low fuse \"" + low +
             "\" is not a byte (0x00 to 0xFF, or 0 to 255)";
    }
    // A missing high part leaves highFuse empty, so the request holds the low fuse alone.
    // Everything after the first colon is the high part, so a second colon ends up inside the text
    // to be parsed.
    if (colon != std::string::npos) {
      const std::string high = t.substr(colon + 1);
      if (!byte(high, o.fuses.highFuse)) {
        return "--write-fuses " + t + ": the high fuse \"" + high +
               "\" is not a byte (0x00 to 0xFF, or 0 to 255)";
      }
    }
  }
  // The call to byte is both the check and the assignment: on success the lock bits are in the
  // request when the condition turns out false.
  if (!o.writeLockText.empty() && !byte(o.writeLockText, o.fuses.lockBits)) {
    return "--write-lock " + o.writeLockText +
           ": not a byte (0x00 to 0xFF, or 0 to 255; the lock bits are bits 1 and 0)";
  }
  return {};
}

// The FTDI bit-bang options together: what they go with, and the pin map.
std::string FtdiConflict(Options& o) {
  // Comes first because the checks below treat the two options alike; with both given they could
  // not tell whether a real adapter or the model is meant.
  if (o.bitbang && o.simFtdi) return "--sim-ftdi is bit-bang already: give one of the two";
  if (o.bitbang && o.port.empty()) return "--bitbang needs --port ftdi, ftdi:SERIAL or COMn";
  if (!o.ftdiPinsText.empty() && !o.bitbang && !o.simFtdi)
    return "--ftdi-pins goes with --bitbang or --sim-ftdi";
  std::string error;
  // Writes o.ftdiPins on the way. Without --ftdi-pins the map keeps the value it has in a fresh
  // Options.
  if (!o.ftdiPinsText.empty() && !ParseFtdiPinMap(o.ftdiPinsText, o.ftdiPins, error))
    return "--ftdi-pins " + o.ftdiPinsText + ": " + error;
  if ((o.bitbang || o.simFtdi) && o.mode == Mode::CheckPort)
    return "--check-port times line calls; in bit-bang the adapter's clock times them";
  // Applies to the model as well as to a real adapter, since either way the run hands over whole
  // instructions and there are no single line calls to record.
  if ((o.bitbang || o.simFtdi) && !o.trace.empty())
    return "--trace records line calls; a bit-bang run hands the adapter whole instructions";
  return {};
}

// A number of milliseconds in the range --reset-hold takes.
bool ParseResetHold(const std::string& text, double& ms) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Refuses a text without a number ("abc") and one with something after it ("10ms"). The range is
  // tested with negated comparisons because strtod accepts "nan": every ordered comparison with
  // NaN is false, so value < shortest would let it through, while !(value >= shortest) refuses it.
  if (end == text.c_str() || *end != 0 || !(value >= kShortestResetHoldMs) ||
      !(value <= kLongestResetHoldMs))
    return false;
  ms = value;
  return true;
}

// A whole number of microseconds in the range --phase-us takes.
bool ParsePhaseUs(const std::string& text, int& phaseUs) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Needs no look at errno: strtol answers an overflow with LONG_MAX or LONG_MIN, both outside the
  // range. Base 10 stops at the x of "0x14" and at the u of "20us", so both are refused for what
  // follows the digits. Within the range the cast to int below loses nothing.
  if (end == text.c_str() || *end != 0 || value < kShortestPhaseUs || value > kLongestPhaseUs)
    return false;
  phaseUs = static_cast<int>(value);
  return true;
}

// The combinations that do not make sense; the first one that applies is the usage error.
std::string Conflict(Options& o) {
  // Covers the names from --port and from --ports, as both fill this list.
  for (const std::string& name : o.ports) {
    if (const std::string error = ComNameError(name); !error.empty()) return "--port " + error;
  }
  // Reading a record is a job without a board, so it is settled here and returns early; the checks
  // further down would ask for a hex file and a port. The conversions below are skipped with them,
  // so o.resetHoldMs, for one, is not set on this path.
  if (o.readsRecord()) {
    if (o.record.empty())
      return "--history and --export-csv read a record: give --record sqlite:FILE or "
             "postgresql:CONNINFO";
    if (const std::string bad = CheckRecordName(o.record); !bad.empty()) return bad;
    if (o.ports.size() > 0 || !o.port.empty() || !o.hexFile.empty() || o.sim ||
        !o.serialText.empty() || !o.serialFile.empty() || !o.log.empty() || o.repeat)
      return "--history and --export-csv only read the record: give no port, file or serial";
    return {};
  }
  if ((o.seriesGiven || !o.product.empty() || !o.stationName.empty()) && !o.station())
    return "--series, --product and --station belong to a station's --record";
  // Looks the model up and stores it in o.simFtdiChip. The text is empty for a plain --sim-ftdi,
  // which leaves the chip as a fresh Options has it.
  if (!o.simFtdiChipText.empty() && !sim::FtdiChipOfName(o.simFtdiChipText, o.simFtdiChip))
    return std::string(kSimFtdiWith) + o.simFtdiChipText +
           ": no model of that chip (ft232r, ft232h, ft2232h, ft4232h)";
  if (const std::string station = StationConflict(o); !station.empty()) return station;
  if (o.modes > 1) return "give one of --read, --info and --check-port";
  // Has to run before the two uses of o.fuses.Empty() below: until the texts are parsed the
  // request is empty, and "--write-fuses 0x6A" without a hex file would be turned away as having
  // nothing to do.
  const std::string fuses = ParseFuseOptions(o);
  if (!fuses.empty()) return fuses;
  if (o.mode != Mode::Upload && !o.fuses.Empty())
    return "--write-fuses and --write-lock go without --read, --info and --check-port";
  if (const std::string ftdi = FtdiConflict(o); !ftdi.empty()) return ftdi;
  // The two runs that need no hex file: EEPROM work alone, and fuse or lock writes alone. "--sim
  // --eeprom data.hex" gets past the next check, "--sim" by itself does not.
  const bool eepromOnly = o.hexFile.empty() && (!o.eeprom.empty() || !o.readEeprom.empty());
  const bool fusesOnly = o.hexFile.empty() && !o.fuses.Empty();
  if (o.mode == Mode::Upload && o.hexFile.empty() && !eepromOnly && !fusesOnly)
    return "no hex file given";
  if (o.mode != Mode::Upload && (!o.eeprom.empty() || !o.readEeprom.empty()))
    return "--eeprom and --read-eeprom go without --read, --info and --check-port";
  if (!o.phaseUsText.empty() && !o.fast) return "--phase-us goes with --fast";
  // A successful parse stores the value in o.phaseUs; the order matters, since the default below
  // fills in only where that is still 0.
  if (!o.phaseUsText.empty() && !ParsePhaseUs(o.phaseUsText, o.phaseUs)) {
    return "--phase-us needs a whole number of microseconds from " +
           std::to_string(kShortestPhaseUs) + " to " + std::to_string(kLongestPhaseUs);
  }
  // 0 can stand for "not given" because ParsePhaseUs accepts nothing below kShortestPhaseUs, which
  // is 1. Without --fast the field is left alone.
  if (o.fast && o.phaseUs == 0) o.phaseUs = kDefaultPhaseUs;
  // The default goes in first, and ParseResetHold overwrites it only when the text is good, so the
  // field is set whether or not the option was given.
  o.resetHoldMs = kBoardResetHoldMs;
  if (!o.resetHoldText.empty() && !ParseResetHold(o.resetHoldText, o.resetHoldMs)) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", kShortestResetHoldMs, kLongestResetHoldMs);
    return "--reset-hold " + o.resetHoldText + ": the board's reset hold is given in " +
           "milliseconds from " + range;
  }
  // Keeps --phase-us away from --check-port too, because it has already been refused without
  // --fast.
  if (o.fast && o.mode == Mode::CheckPort) return "--fast belongs to a programming run";
  if (o.slowPort && o.mode == Mode::CheckPort)
    return "--slow-port belongs to a programming run (--check-port judges it anyway)";
  if (o.clockFirst && o.mode == Mode::CheckPort)
    return "--clock-first belongs to a programming run (--check-port judges it anyway)";
  // Without a hex file there is nothing to compare the flash with, so this also refuses --verify
  // in a run that only writes EEPROM or fuses.
  if (o.verify && o.hexFile.empty()) return "--verify belongs to an upload";
  if (o.mode != Mode::Upload && !o.hexFile.empty())
    return "a hex file to upload goes without --read, --info and --check-port";
  // A station through the simulated FTDI chip has ports of its own: the chip's channels.
  if (o.sim == !o.port.empty() && !(o.simFtdi && o.station()))
    return "give either --sim or --port NAME";
  if (o.verify && o.mode != Mode::Upload) return "--verify belongs to an upload";
  // --sim-ftdi passes here as well, because it sets o.sim.
  if (!o.dumpFlash.empty() && !o.sim) return "--dump-flash needs the simulated board (--sim)";
  // Meets a plain --sim; the simulated FTDI chip was already refused with --check-port in
  // FtdiConflict.
  if (o.mode == Mode::CheckPort && o.sim)
    return "--check-port times a port's line calls: give --port NAME";
  if (o.mode == Mode::CheckPort && !o.trace.empty())
    return "--check-port times the port itself; --trace would add its own time";
  if (o.mode == Mode::CheckPort && o.bootloader) return "--bootloader belongs to a programming run";
  return {};
}

}  // namespace

// Checks the form of the name and opens nothing; returns the usage error, or an empty string.
// rfind with position 0 can match only at the very start, which makes it a prefix test. The
// prefixes are case-sensitive.
std::string CheckRecordName(const std::string& record) {
  if (record.rfind("sqlite:", 0) == 0) {
    if (record.size() == std::string("sqlite:").size())
      return "--record sqlite: needs a file, such as sqlite:stations.sqlite";
    return {};
  }
  // The connection text is not looked at, and nothing after the colon is accepted too, unlike the
  // empty file name above.
  if (record.rfind("postgresql:", 0) == 0) return {};
  // Not echoed: a connection text may hold what no one should see.
  return "--record takes sqlite:FILE or postgresql:CONNINFO";
}

// On nullopt exitCode says how to end: the usage code after an error, kExitProgrammed after --help
// or --version. With a value returned exitCode is left untouched, so a caller must test the
// optional first. usageError may be null.
std::optional<Options> Parse(int argc, char** argv, int& exitCode, std::string* usageError) {
  // Hides the function of the same name so that every error in Parse also reaches the caller's
  // string. The call inside needs the flash:: qualifier, because the plain name would mean this
  // lambda itself.
  const auto UsageError = [usageError](const std::string& message) {
    if (usageError) *usageError = message;
    return flash::UsageError(message);
  };
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const OptionRow& r) { return a == r.name; });
    if (row != std::end(kOptions)) {
      std::string value;
      if (row->missingValue) {
        // An empty argument counts as missing. Anything else is taken as the value, even if it
        // looks like an option: "--log --json" makes "--json" the log's file name and does not
        // turn JSON on. The comma expression sets exitCode and then yields nullopt as the result.
        if (i + 1 >= args.size() || args[i + 1].empty())
          return exitCode = UsageError(row->missingValue), std::nullopt;
        // Steps over the value, so the loop does not read it again as an option or a hex file.
        value = args[++i];
      }
      row->apply(o, value);
    } else if (a.rfind(kSimFtdiWith, 0) == 0) {
      // --sim-ftdi=MODEL: the chip the model plays.
      o.simFtdi = o.sim = true;
      // Keeps what follows the equals sign: "--sim-ftdi=ft232h" leaves "ft232h". Whether there is
      // a model of that name is settled in Conflict.
      o.simFtdiChipText = a.substr(std::string_view(kSimFtdiWith).size());
    } else if (a == "--help" || a == "-h") {
      // Answers at once, without Conflict and without looking at later arguments; an error in an
      // earlier argument still comes first. Help that was asked for goes to standard output,
      // unlike the usage text after an error.
      std::cout << kUsage;
      return exitCode = kExitProgrammed, std::nullopt;
    } else if (a == "--version") {
      // The pieces are joined as adjacent literals at compile time, so both macros must expand to
      // quoted strings.
      std::cout << "quobin-flash (" QUOBIN_PRODUCT_NAME ") " QUOBIN_VERSION "\n";
      return exitCode = kExitProgrammed, std::nullopt;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is let through and becomes the hex file's name. A file whose name starts with a
      // dash can be given with a path in front, as in "./-a.hex".
      return exitCode = UsageError("unknown option " + a), std::nullopt;
    } else if (o.hexFile.empty()) {
      o.hexFile = a;
    } else {
      return exitCode = UsageError("one hex file only"), std::nullopt;
    }
  }
  // Runs after the whole command line has been read, as its checks need the complete set. It takes
  // o by reference and finishes it, so returning o without this call would hand out unparsed fuse,
  // phase and reset-hold texts.
  const std::string conflict = Conflict(o);
  if (!conflict.empty()) return exitCode = UsageError(conflict), std::nullopt;
  return o;
}

// "COM1" to "COM256", in any case: a name the port module resolves itself.
bool IsComName(const std::string& name) {
  // ComPortNumber answers 0 for a name that is not a COM name, which works as a marker because the
  // numbers start at 1.
  return ComPortNumber(name) != 0;
}

}  // namespace quobin::flash
