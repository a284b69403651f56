// The form's parsing and the files of its -U steps; the steps themselves are in make_runs.cpp.
#include "app/flash/make_form.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/flash/elf_file.h"
#include "app/flash/texts.h"
#include "hex/hex_records.h"
#include "hex/regions.h"
#include "isp/fuses.h"
#include "isp/isp.h"

namespace quobin::flash {

namespace {

// The bit clock may be slowed (-B, -i) but a 1 bit keeps DTR off for three phases, and the
// board's reset node lets RES go about 1 ms after DTR goes off: three phases of 0.3 ms stay
// 0.1 ms inside it, for the line calls themselves.
constexpr double kLongestPhaseMs = 0.3;
constexpr double kUsPerSecond = 1e6;

struct MemoryRow {
  Memory memory;
  const char* name;
  const char* says;       // in a sentence
  std::uint32_t address;  // in an ELF file or a hex file with address records
  // Its region there; the calibration bytes, which have none of their own, are looked for in
  // the flash's first kAvrRegionSize bytes, as a hex file from 0 gives them.
  AvrRegion region;
  int size;
  bool writable;
};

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

const MemoryRow& Row(Memory memory) {
  return *std::find_if(std::begin(kMemories), std::end(kMemories),
                       [&](const MemoryRow& r) { return r.memory == memory; });
}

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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsDrivePath(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// A time in microseconds or a frequency (Hz, kHz, MHz) as a period in us; false if neither.
bool ParsePeriodUs(const std::string& text, double& us) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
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
  if (hz <= 0) return false;
  us = kUsPerSecond / hz;
  return true;
}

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

const char* MemoryName(Memory memory) {
  return Row(memory).name;
}

bool IsMakeForm(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string first = argv[1];
  if (first.size() < 2 || first[0] != '-' || first[1] == '-') return false;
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

bool ParseMakeForm(int argc, char** argv, Options& o, MakeForm& form, std::string& error,
                   bool& help) {
  help = false;
  form = MakeForm{};
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string part, programmer = "quobin", bitClock, delay;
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
    const std::string attached = a.substr(2);
    if (std::strchr(kValueLetters, letter)) {
      std::string value = attached;
      if (value.empty()) {
        if (i + 1 >= args.size())
          return error = std::string("-") + letter + " needs a value", false;
        value = args[++i];
      }
      switch (letter) {
        case 'p':
          part = value;
          break;
        case 'c':
          programmer = value;
          break;
        case 'P':
          o.port = value;
          break;
        case 'B':
          bitClock = value;
          break;
        case 'i':
          delay = value;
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
      continue;
    }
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
  }
  if (part.empty()) {
    error = std::string("-p is missing: give -p ") + kParts[0] + " (or " + PartNames(1, ", ") + ")";
    return false;
  }
  if (std::none_of(std::begin(kParts), std::end(kParts),
                   [&](const char* p) { return Lower(part) == p; })) {
    error = "-p " + part + ": this board's chip is the ATtiny13; give " + PartNames(0, " or ");
    return false;
  }
  // quobin-ftdi: an FTDI cable in synchronous bit-bang, -P naming it as --bitbang --port does.
  if (programmer == "quobin-ftdi") {
    o.bitbang = !o.sim;
    o.simFtdi = o.sim;
  } else if (programmer != "quobin") {
    error = "-c " + programmer + ": no such programmer here; programmers: quobin, quobin-ftdi";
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
  form.phaseMs = kIspPhaseMs;
  if (!bitClock.empty()) {
    double us = 0;
    if (!ParsePeriodUs(bitClock, us)) {
      error =
          "-B " + bitClock + ": give a period in microseconds or a frequency with Hz, kHz or MHz";
      return false;
    }
    form.phaseMs = std::max(form.phaseMs, us / 2 / kUsPerMs);
  }
  if (!delay.empty()) {
    char* end = nullptr;
    const double us = std::strtod(delay.c_str(), &end);
    if (end == delay.c_str() || *end != 0 || !(us >= 0)) {
      error = "-i " + delay + ": give the delay in microseconds";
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
  o.resetHoldMs = kBoardResetHoldMs;
  return true;
}

namespace {

// A file's bytes as avr-gcc's tools lay them out: by full address for an ELF or a hex file,
// from 0 for a raw one.
bool ReadWhole(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

char DetectFormat(const std::string& bytes) {
  if (bytes.rfind("\x7F"
                  "ELF",
                  0) == 0)
    return 'e';
  const std::size_t text = bytes.find_first_not_of(" \t\r\n");
  if (text != std::string::npos && bytes[text] == ':') return 'i';
  if (text != std::string::npos && bytes[text] == 'S' && text + 1 < bytes.size() &&
      std::isdigit(static_cast<unsigned char>(bytes[text + 1])))
    return 's';
  return 'r';
}

// "0x7A", "122", "0b1111010", "0172", several separated by commas or spaces.
bool ParseImmediate(const std::string& text, MemoryBytes& out, std::string& error) {
  std::size_t at = 0;
  int offset = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(", ", at);
    const std::string item = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (item.empty()) continue;
    char* stop = nullptr;
    long value = 0;
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'b' || item[1] == 'B')) {
      value = std::strtol(item.c_str() + 2, &stop, 2);
    } else {
      value = std::strtol(item.c_str(), &stop, 0);
    }
    if (*stop != 0 || value < 0 || value > 255) {
      error = "the value " + item + " is not a byte (0 to 255, 0xFF, 0b11111111)";
      return false;
    }
    out[offset++] = static_cast<std::uint8_t>(value);
  }
  if (out.empty()) return error = "no value given", false;
  return true;
}

std::string Address(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, address >= kAvrRegionSize ? "0x%06X" : "0x%04X", address);
  return buf;
}

// The bytes of a file read by full addresses that belong to the memory: the flash below
// 0x800000, the others in their region. A hex file of a memory alone (avr-objcopy -j .eeprom
// --change-section-lma .eeprom=0) gives it from 0 (`fromZero`, not for ELF files).
bool Pick(const std::map<std::uint32_t, std::uint8_t>& bytes, const MemoryRow& row, bool fromZero,
          const std::string& file, MemoryBytes& out, std::string& error) {
  const bool flash = row.memory == Memory::Flash;
  const RegionBytes sorted = SortIntoRegions(bytes);
  const AvrRegion region = row.region;
  std::uint32_t regionStart = RegionStart(region);
  std::uint32_t base = row.address - regionStart;  // the memory's offset in its region
  std::uint32_t limit = flash ? kAvrRamRegion : kAvrRegionSize;  // the flash's reaches the RAM's
  const RegionMap* source = &sorted[region];
  const bool inRegion = !source->empty() && source->begin()->first < limit;
  if (!inRegion && fromZero && !flash) {
    source = &sorted[AvrRegion::Flash];
    regionStart = 0;
    base = 0;
    limit = kAvrRegionSize;
  }
  std::uint32_t past = 0;  // the highest address past the memory, which says how far off it is
  for (const auto& [at, value] : *source) {
    if (at >= limit) break;
    if (at < base) continue;  // the low fuse's byte, for the high fuse
    const std::uint32_t offset = at - base;
    if (offset >= static_cast<std::uint32_t>(row.size)) {
      if (row.memory == Memory::LowFuse || row.memory == Memory::HighFuse) continue;
      past = regionStart + at;
      continue;
    }
    out[static_cast<int>(offset)] = value;
  }
  if (past != 0) {
    error = file + ": data up to " + Address(past) + ", past the chip's " +
            std::to_string(row.size) + " bytes of " + row.says;
    return false;
  }
  if (out.empty()) {
    error = file + " holds no data for the " + row.says +
            (fromZero ? std::string() : " (no loadable segment at " + Address(row.address) + ")");
    return false;
  }
  return true;
}

bool LoadOne(const Update& u, MemoryBytes& out, std::string& error) {
  const MemoryRow& row = Row(u.memory);
  if (u.format == 'm') {
    if (!ParseImmediate(u.file, out, error)) return false;
    if (static_cast<int>(out.size()) > row.size) {
      error = std::to_string(out.size()) + " values for the " + row.says + "'s " +
              std::to_string(row.size) + " bytes";
      return false;
    }
    return true;
  }
  std::string bytes;
  if (!ReadWhole(u.file, bytes, error)) {
    error = "cannot read " + u.file + ": " + error;
    return false;
  }
  char format = u.format;
  if (format == 'a') {
    format = DetectFormat(bytes);
    if (format == 's') {
      error = u.file +
              " looks like Motorola S-records, which are not taken here; give a hex or "
              "ELF file";
      return false;
    }
  }
  if (format == 'r') {
    if (static_cast<int>(bytes.size()) > row.size) {
      error = u.file + ": " + std::to_string(bytes.size()) + " bytes, more than the chip's " +
              std::to_string(row.size) + " bytes of " + row.says;
      return false;
    }
    if (bytes.empty()) return error = u.file + " is empty", false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      out[static_cast<int>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return true;
  }
  std::map<std::uint32_t, std::uint8_t> full;
  std::string why;
  if (format == 'e') {
    if (!ReadElfFile(u.file, full, why)) {
      error = "cannot read " + u.file + ": " + why;
      return false;
    }
    return Pick(full, row, false, u.file, out, error);
  }
  HexData data;
  if (!ParseHexData(bytes, data, why)) {
    error = "cannot read " + u.file + ": " + why;
    return false;
  }
  return Pick(std::map<std::uint32_t, std::uint8_t>(data.bytes.begin(), data.bytes.end()), row,
              true, u.file, out, error);
}

}  // namespace

FuseRequest FuseWrite(const Update& u, const MemoryBytes& input) {
  FuseRequest request;
  const auto value = input.find(0);
  if (u.op != 'w' || value == input.end()) return request;
  if (u.memory == Memory::LowFuse) request.lowFuse = value->second;
  if (u.memory == Memory::HighFuse) request.highFuse = value->second;
  if (u.memory == Memory::Lock) request.lockBits = value->second;
  return request;
}

bool LoadUpdateFiles(const MakeForm& form, std::vector<MemoryBytes>& inputs, std::string& error) {
  inputs.assign(form.updates.size(), {});
  for (std::size_t i = 0; i < form.updates.size(); ++i) {
    const Update& u = form.updates[i];
    if (u.op == 'r') continue;
    if (!LoadOne(u, inputs[i], error)) return false;
    // A value that would take this board's reset pin or clock, or that serial programming
    // cannot write, is refused whatever the chip holds: before the port opens, so that no
    // step of the run has written anything. What depends on the chip's own bytes (its lock
    // bits) is judged by the step itself.
    const FuseRequest request = FuseWrite(u, inputs[i]);
    if (request.Empty()) continue;
    const FusePlan plan = JudgeFuses(FuseBytes{}, request);
    switch (plan.refusal) {
      case FuseRefusal::ResetDisabled:
      case FuseRefusal::DebugWire:
      case FuseRefusal::ExternalClock:
      case FuseRefusal::SpienChange:
      case FuseRefusal::LockReserved:
        error = "-U " + std::string(MemoryName(u.memory)) + ":w:" + u.file + ":" + u.format +
                ": refused: " + FuseRefusalText(plan) + "; nothing was written";
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quobin::flash
