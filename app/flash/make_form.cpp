// The form's parsing; the files of its -U steps are read in make_files.cpp and the steps run in
// make_runs.cpp.
#include "app/flash/make_form.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/flash/make_memories.h"
#include "app/flash/texts.h"
#include "hex/hex_records.h"
#include "hex/regions.h"
#include "isp/exchange.h"
#include "isp/fuses.h"

namespace quobin::flash {

namespace {

// The bit clock may be slowed (-B, -i) but a 1 bit keeps DTR off for three phases, and the
// board's reset node lets RES go about 1 ms after DTR goes off: three phases of 0.3 ms stay
// 0.1 ms inside it, for the line calls themselves.
constexpr double kLongestPhaseMs = 0.3;
// Turns a frequency into a period: 100000 Hz gives 10 us.
constexpr double kUsPerSecond = 1e6;

const MemoryRow kMemories[] = {
    {Memory::Flash, "flash", "flash", 0, AvrRegion::Flash, static_cast<int>(kFlashBytes), true},
    {Memory::Eeprom, "eeprom", "EEPROM", kAvrEepromRegion, AvrRegion::Eeprom, kEepromBytes, true},
    {Memory::LowFuse, "lfuse", "low fuse", kAvrFuseRegion, AvrRegion::Fuse, 1, true},
    {Memory::HighFuse, "hfuse", "high fuse", kAvrFuseRegion + 1, AvrRegion::Fuse, 1, true},
    {Memory::Lock, "lock", "lock byte", kAvrLockRegion, AvrRegion::Lock, 1, true},
    {Memory::Signature, "signature", "signature", kAvrSignatureRegion, AvrRegion::Signature, 3,
     false},
    {Memory::Calibration, "calibration", "calibration bytes", 0, AvrRegion::Flash,
     kOscillatorCalibrationBytes, false},
};

// The format letters of the form that this board's subset does not take, with what they are.
struct RefusedFormat {
  char letter;
  const char* what;
};
const RefusedFormat kRefusedFormats[] = {{'s', "Motorola S-record"},
                                         {'I', "Intel HEX with comments"},
                                         {'o', "octal values"},
                                         {'R', "a Motorola S-record written by address"}};

// The names -p takes for this board's chip, in any case; the first is the one suggested.
const char* const kParts[] = {"t13", "t13a", "attiny13", "attiny13a", "attiny13v"};

// The part names joined by ", " from `first` on, the last one after `lastJoin`.
std::string PartNames(std::size_t first, const char* lastJoin) {
  std::string text;
  for (std::size_t i = first; i < std::size(kParts); ++i) {
    if (i > first) text += i + 1 == std::size(kParts) ? lastJoin : ", ";
    text += kParts[i];
  }
  return text;
}
const char* const kFlagLetters = "FDeVnuqv";
const char* const kValueLetters = "pcPUBiC";

const std::string kUsage =
    "usage: quobin-flash -p PART [-c quobin] -P PORT [options] -U memory:op:file[:format]...\n"
    "  -p PART        " +
    PartNames(0, " or ") +
    ", in any case\n"
    "  -c quobin      this board's serial programmer (the default)\n"
    "  -P PORT        COM1 to COM256, or the path of a serial device\n"
    "  -U memory:op:file[:format]\n"
    "                 memory: flash, eeprom, lfuse, hfuse, lock, signature, calibration;\n"
    "                 op: r (read into file), w (write), v (verify); format: i Intel HEX,\n"
    "                 r raw binary, e ELF, a detect (the default for w and v), m an immediate\n"
    "                 value such as 0x7A; for reads i, r (the default), h, d, b (values as\n"
    "                 text: 0x6a, 106, 0b1101010). A file of - is standard output, which gets\n"
    "                 nothing else. -U FILE alone is flash:w:FILE:a. The steps run in order\n"
    "                 and the first that fails ends the run\n"
    "  -e             Chip Erase before all -U (the EEPROM too, unless EESAVE is programmed)\n"
    "  -D             write the flash without the erase that a flash write does first:\n"
    "                 programming only clears bits, so over flash that is not erased each\n"
    "                 byte becomes the AND of the old and the new (the verify then says so)\n"
    "  -V             no read-back after a flash write (the EEPROM is always read back)\n"
    "  -n             write and erase nothing; reads and verifies run\n"
    "  -B PERIOD      the bit clock's period in us, or a frequency (100kHz, 2MHz, 500Hz);\n"
    "                 each bit's phase is the longest of 150 us, half the period and -i\n"
    "  -i US          the delay between bit changes in us (a phase at most 300 us: three\n"
    "                 phases keep DTR off in a 1 bit, inside the board's 1 ms reset hold)\n"
    "  -F             accepted; the signature check stays (another chip is still refused)\n"
    "  -q, -qq, -v, -u, -C FILE\n"
    "                 accepted and ignored\n"
    "  --json         one JSON object with the outcome on standard output\n"
    "  --sim          the simulated board in this process instead of -P\n"
    "  --dump-flash FILE  with --sim, the simulated chip's flash into FILE at the end\n"
    "Exit status 0 when every step succeeded, 1 otherwise.\n";

// std::tolower is undefined for negative values, which a plain char above 0x7F may be; hence the
// cast to unsigned char.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Needs the slash after the colon: C:/main.hex is a drive path, while C:main.hex is not and would
// be split at its colon as memory:op:file.
bool IsDrivePath(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// A time in microseconds or a frequency (Hz, kHz, MHz) as a period in us; false if neither.
bool ParsePeriodUs(const std::string& text, double& us) {
  char* end = nullptr;
  // strtod stops at the unit, which `end` then points to: "100kHz" gives 100 and "khz", so 100000
  // Hz and a period of 10 us.
  const double value = std::strtod(text.c_str(), &end);
  // Written as !(value > 0) so that a NaN is refused along with zero and negative numbers.
  if (end == text.c_str() || !(value > 0)) return false;
  const std::string unit = Lower(end);
  double hz = 0;
  if (unit.empty() || unit == "us") {
    us = value;
    return true;
  }
  if (unit == "hz") hz = value;
  if (unit == "khz") hz = value * 1e3;
  if (unit == "mhz") hz = value * 1e6;
  // An unknown unit matched none of the three tests and left hz at 0.
  if (hz <= 0) return false;
  us = kUsPerSecond / hz;
  return true;
}

// Looks for the most telling reason first: a format known but not taken, then one that belongs to
// the other direction, then an unknown letter. Here `error` gets the bare reason; ParseUpdate puts
// the -U text before it.
bool FormatFits(const Update& u, std::string& error) {
  const std::string f(1, u.format);
  for (const RefusedFormat& r : kRefusedFormats) {
    if (u.format == r.letter) {
      error = "format " + f + " (" + r.what + ") is not taken here; inputs: i, r, e, a, m; " +
              "reads: i, r, h, d, b";
      return false;
    }
  }
  const bool input = u.op != 'r';
  // The letter r stands in both lists: raw binary can be read and written. An h in a write fails
  // here and is then reported as a format for reads.
  const std::string allowed = input ? "irema" : "irhdb";
  if (allowed.find(u.format) != std::string::npos) return true;
  if (std::string("irheadbm").find(u.format) == std::string::npos) {
    error = "unknown format " + f + "; inputs: i, r, e, a, m; reads: i, r, h, d, b";
  } else if (input) {
    error = "format " + f + " is for reads; a write or verify takes i, r, e, a or m";
  } else {
    error = "format " + f + " is for inputs; a read writes i, r, h, d or b";
  }
  return false;
}

}  // namespace

const MemoryRow& MemoryRowOf(Memory memory) {
  return *std::find_if(std::begin(kMemories), std::end(kMemories),
                       [&](const MemoryRow& r) { return r.memory == memory; });
}

const char* MemoryName(Memory memory) {
  return MemoryRowOf(memory).name;
}

// Judges by the first argument alone: "-p" makes it this form, while "--json" or a bare "-" in
// first place does not.
bool IsMakeForm(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string first = argv[1];
  if (first.size() < 2 || first[0] != '-' || first[1] == '-') return false;
  // strchr would also find the string's terminating zero, but the size test above means first[1]
  // is a real character.
  return std::strchr(kFlagLetters, first[1]) || std::strchr(kValueLetters, first[1]);
}

bool ParseUpdate(const std::string& text, Update& u, std::string& error) {
  u = Update{};
  if (text.empty()) {
    error = "-U needs memory:op:file[:format] or a file";
    return false;
  }
  const std::size_t first = text.find(':');
  if (first == std::string::npos || IsDrivePath(text)) {
    u.file = text;  // a file alone: written into the flash, its format detected
    if (u.file == "-") {
      error = "-U -: standard input is not read; give a file";
      return false;
    }
    return true;
  }
  const std::string memory = text.substr(0, first);
  const auto row = std::find_if(std::begin(kMemories), std::end(kMemories),
                                [&](const MemoryRow& r) { return memory == r.name; });
  if (row == std::end(kMemories)) {
    error = "-U " + text + ": no memory " + memory +
            " (flash, eeprom, lfuse, hfuse, lock, signature, calibration)";
    return false;
  }
  u.memory = row->memory;
  const std::size_t second = text.find(':', first + 1);
  const std::string op =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (op.size() != 1 || std::string("rwv").find(op[0]) == std::string::npos) {
    error = "-U " + text + ": operation " + op + " (give r, w or v)";
    return false;
  }
  u.op = op[0];
  if (second == std::string::npos || second + 1 == text.size()) {
    error = "-U " + text + ": no file";
    return false;
  }
  // The file, then a format only when a single letter follows the last colon: a drive
  // letter's colon is followed by a backslash or a slash and the rest of the path.
  std::string rest = text.substr(second + 1);
  u.format = u.op == 'r' ? 'r' : 'a';
  const std::size_t last = rest.rfind(':');
  if (last != std::string::npos && last + 2 == rest.size() && last > 0) {
    u.format = rest[last + 1];
    rest.resize(last);
  }
  u.file = rest;
  if (!FormatFits(u, error)) {
    error = "-U " + text + ": " + error;
    return false;
  }
  if (!row->writable && u.op == 'w') {
    error = "-U " + text + ": the " + row->says + " cannot be written";
    return false;
  }
  if (u.op != 'r' && u.file == "-") {
    error = "-U " + text + ": standard input is not read; give a file";
    return false;
  }
  return true;
}

namespace {

// What the form's options give before they are checked together.
struct FormValues {
  std::string part, programmer = "quobin", bitClock, delay;
};

// A value option (-p, -c, -P, -B, -i, -C, -U) into its place; false with the reason.
bool TakeValue(char letter, const std::string& value, Options& o, MakeForm& form, FormValues& v,
               std::string& error) {
  switch (letter) {
    case 'p':
      v.part = value;
      break;
    case 'c':
      v.programmer = value;
      break;
    case 'P':
      o.port = value;
      break;
    case 'B':
      v.bitClock = value;
      break;
    case 'i':
      v.delay = value;
      break;
    case 'C':
      break;  // a configuration file of the other tools: this one needs none
    case 'U': {
      Update u;
      if (!ParseUpdate(value, u, error)) return false;
      form.updates.push_back(u);
      break;
    }
  }
  return true;
}

// A flag (-F, -D, -e, -V, -n, -u, -q, -v; -qq and -vv repeat theirs); false when the form
// does not take it.
bool TakeFlag(const std::string& a, MakeForm& form, std::string& error) {
  const char letter = a[1];
  const std::string attached = a.substr(2);
  const bool repeated =
      (letter == 'q' || letter == 'v') &&
      std::all_of(attached.begin(), attached.end(), [&](char c) { return c == letter; });
  if (!std::strchr(kFlagLetters, letter) || (!attached.empty() && !repeated)) {
    error = "option " + a + " is not taken in this form";
    return false;
  }
  if (letter == 'F') {
    std::cout << "-F: the signature check stays: a chip that does not answer 1E 90 07 is still "
                 "refused\n";
  }
  if (letter == 'D') form.noErase = true;
  if (letter == 'e') form.eraseFirst = true;
  if (letter == 'V') form.noVerify = true;
  if (letter == 'n') form.noWrite = true;
  return true;
}

// The options taken together: the part, the programmer, the port and what is to be done.
bool CheckForm(const FormValues& v, Options& o, const MakeForm& form, std::string& error) {
  if (v.part.empty()) {
    error = std::string("-p is missing: give -p ") + kParts[0] + " (or " + PartNames(1, ", ") + ")";
    return false;
  }
  if (std::none_of(std::begin(kParts), std::end(kParts),
                   [&](const char* p) { return Lower(v.part) == p; })) {
    error = "-p " + v.part + ": this board's chip is the ATtiny13; give " + PartNames(0, " or ");
    return false;
  }
  // quobin-ftdi: an FTDI cable in synchronous bit-bang, -P naming it as --bitbang --port does.
  if (v.programmer == "quobin-ftdi") {
    o.bitbang = !o.sim;
    o.simFtdi = o.sim;
  } else if (v.programmer != "quobin") {
    error = "-c " + v.programmer + ": no such programmer here; programmers: quobin, quobin-ftdi";
    return false;
  }
  if (o.sim == !o.port.empty()) {
    error = o.sim ? "give either --sim or -P PORT"
                  : "-P is missing: give the port (COM1 to COM256 or "
                    "the path of a serial device)";
    return false;
  }
  if (const std::string bad = ComNameError(o.port); !bad.empty()) return error = "-P " + bad, false;
  if (!o.dumpFlash.empty() && !o.sim) return error = "--dump-flash needs --sim", false;
  if (form.updates.empty() && !form.eraseFirst) {
    error = "nothing to do: give -U memory:op:file[:format] or -e";
    return false;
  }
  if (o.json && std::any_of(form.updates.begin(), form.updates.end(),
                            [](const Update& u) { return u.op == 'r' && u.file == "-"; })) {
    error = "--json takes standard output for its object: read into a file, not -";
    return false;
  }
  return true;
}

// Each phase of a bit: the longest of the profile's, half of -B's period and -i.
bool FormPhase(const FormValues& v, MakeForm& form, std::string& error) {
  form.phaseMs = kIspPhaseMs;
  if (!v.bitClock.empty()) {
    double us = 0;
    if (!ParsePeriodUs(v.bitClock, us)) {
      error =
          "-B " + v.bitClock + ": give a period in microseconds or a frequency with Hz, kHz or MHz";
      return false;
    }
    form.phaseMs = std::max(form.phaseMs, us / 2 / kUsPerMs);
  }
  if (!v.delay.empty()) {
    char* end = nullptr;
    const double us = std::strtod(v.delay.c_str(), &end);
    if (end == v.delay.c_str() || *end != 0 || !(us >= 0)) {
      error = "-i " + v.delay + ": give the delay in microseconds";
      return false;
    }
    form.phaseMs = std::max(form.phaseMs, us / kUsPerMs);
  }
  if (form.phaseMs > kLongestPhaseMs) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "-B/-i ask for %.0f us phases: a 1 bit keeps DTR off three phases, and the "
                  "board lets RES go after 1 ms; at most %.0f us (-B %.0f)",
                  form.phaseMs * kUsPerMs, kLongestPhaseMs * kUsPerMs,
                  2 * kLongestPhaseMs * kUsPerMs);
    error = buf;
    return false;
  }
  return true;
}

}  // namespace

bool ParseMakeForm(int argc, char** argv, Options& o, MakeForm& form, std::string& error,
                   bool& help) {
  help = false;
  form = MakeForm{};
  std::vector<std::string> args(argv + 1, argv + argc);
  FormValues v;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      o.json = true;
      continue;
    }
    if (a == "--sim") {
      o.sim = true;
      continue;
    }
    if (a == "--dump-flash") {
      if (i + 1 >= args.size()) return error = "--dump-flash needs a file", false;
      o.dumpFlash = args[++i];
      continue;
    }
    if (a == "-h" || a == "-?" || a == "--help") {
      std::cout << kUsage;
      help = true;
      return false;
    }
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') {
      error = a.size() > 1 && a[0] == '-' ? "option " + a + " is not taken in this form"
                                          : "unexpected " + a + " (files go with -U)";
      return false;
    }
    const char letter = a[1];
    if (std::strchr(kValueLetters, letter)) {
      std::string value = a.substr(2);
      if (value.empty()) {
        if (i + 1 >= args.size())
          return error = std::string("-") + letter + " needs a value", false;
        value = args[++i];
      }
      if (!TakeValue(letter, value, o, form, v, error)) return false;
      continue;
    }
    if (!TakeFlag(a, form, error)) return false;
  }
  if (!CheckForm(v, o, form, error) || !FormPhase(v, form, error)) return false;
  o.resetHoldMs = kBoardResetHoldMs;
  return true;
}

}  // namespace quobin::flash
