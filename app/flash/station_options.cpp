/*
 * Checks a station's options in one pass and fills in what follows from them, returning the first
 * conflict as a message. The ports come first, then which options may go together, then the serial
 * number's text, which is split and checked against its width and the EEPROM's size. Later steps
 * rely on earlier ones: the byte count has to be settled before the address and start can be
 * judged. Some options are changed on the way, so a refused set may already be partly completed.
 */
#include "app/flash/station_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/flash/record.h"
#include "chip/attiny13.h"
#include "serial/device_control.h"
#include "sim/ft232r_model.h"

namespace quobin::flash {

namespace {

// A whole number, decimal or 0x hex, into `value`.
bool ParseNumber(const std::string& text, std::uint64_t& value) {
  // strtoull would accept "-1" and wrap it round to the largest value, so a leading sign is
  // refused before it is called.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the base: 0x10 is 16, and a bare leading zero means octal, so
  // 010 is 8.
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  // The end pointer catches text with no digits and trailing characters such as "12x"; errno
  // catches a number too large for 64 bits. `value` is untouched on failure.
  if (end == text.c_str() || *end != 0 || errno != 0) return false;
  value = n;
  return true;
}

// The same port named twice would be two workers on one board: COM names in any case are one
// name, a path is itself.
std::string PortKey(const std::string& name) {
  return IsComName(name) ? ComPortName(ComPortNumber(name)) : name;
}

}  // namespace

std::string StationConflict(Options& o) {
  if (!o.station()) return {};
  if (o.sim && !o.simFtdi)
    return "a station programs boards on ports: give --port or --ports, not --sim";
  if (o.simFtdi && o.ports.empty()) {
    // A simulated chip's every channel, each with its own simulated board.
    const int channels = sim::FtdiChipFactsOf(o.simFtdiChip).channels;
    // Two channels, for example, give ftdi:SIM:A and ftdi:SIM:B.
    for (int c = 0; c < channels; ++c)
      o.ports.push_back(std::string("ftdi:SIM:") + static_cast<char>('A' + c));
    o.port = o.ports.front();
  }
  if (o.mode != Mode::Upload || o.hexFile.empty())
    return "a station uploads a hex file to every board: give FILE.hex (no --read, --info, "
           "--check-port)";
  if (!o.readEeprom.empty() || !o.dumpFlash.empty() || !o.trace.empty())
    return "--read-eeprom, --dump-flash and --trace go with one board, not a station";
  std::vector<std::string> seen;
  for (const std::string& name : o.ports) {
    if (name.empty()) return "--ports has an empty name";
    const std::string key = PortKey(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      return "the port " + key + " is given twice: one board, one worker";
    seen.push_back(key);
  }
  if (!o.serialFile.empty() && o.serialText.empty()) return "--serial-file goes with --serial";
  if (!o.serialFile.empty() && !o.record.empty())
    return "--serial-file and --record both keep the numbers: give one of them";
  if (!o.serialBytesText.empty() && o.serialText.empty())
    return "--serial-bytes goes with --serial";
  if ((o.seriesGiven || !o.product.empty()) && o.serialText.empty())
    return "--series and --product go with --serial";
  if ((o.seriesGiven || !o.product.empty() || !o.stationName.empty()) && o.record.empty() &&
      !o.serialFile.empty())
    return "--series, --product and --station belong to a --record, not to a serial file";
  // Numbers need a keeper, so --serial with neither a serial file nor a record gets the default
  // record. The name then passes through the same check as one given by hand.
  if (!o.serialText.empty() && o.serialFile.empty() && o.record.empty()) o.record = kDefaultRecord;
  if (!o.record.empty()) {
    if (const std::string bad = CheckRecordName(o.record); !bad.empty()) return bad;
  }
  if (o.series.empty()) return "--series needs a name";
  if (o.serialText.empty()) return {};
  if (!o.serialBytesText.empty()) {
    std::uint64_t n = 0;
    if (!ParseNumber(o.serialBytesText, n) || n < 1 || n > 4)
      return "--serial-bytes " + o.serialBytesText + ": a number takes 1 to 4 bytes";
    o.serialBytes = static_cast<int>(n);
  }
  std::vector<std::string> fields;
  // Splits at each colon: "4:100" gives "4" and "100". For the last field colon is npos, and
  // substr cuts the oversized length at the end of the text. An empty field, as in "4::2", is kept
  // and then refused by ParseNumber.
  for (std::size_t from = 0;;) {
    const std::size_t colon = o.serialText.find(':', from);
    fields.push_back(o.serialText.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  // Address, start and step. Fields left out keep the values set here, so "4:100" changes only the
  // first two.
  std::uint64_t parts[3] = {0, o.serialStart, o.serialStep};
  bool numbers = fields.size() <= 3;
  for (std::size_t i = 0; numbers && i < fields.size(); ++i)
    numbers = ParseNumber(fields[i], parts[i]);
  if (!numbers) return "--serial " + o.serialText + ": give ADDR[:START[:STEP]] as whole numbers";
  // The largest number that fits: 255 in one byte, 65535 in two.
  const std::uint64_t largest = (std::uint64_t{1} << (8 * o.serialBytes)) - 1;
  // Testing the address alone first keeps a huge one from wrapping round in the sum below.
  if (parts[0] >= kEepromBytes ||
      parts[0] + static_cast<std::uint64_t>(o.serialBytes) > kEepromBytes) {
    return "--serial " + o.serialText + ": " + std::to_string(o.serialBytes) +
           " bytes at address " + std::to_string(parts[0]) + " reach past the EEPROM's " +
           std::to_string(kEepromBytes) + " bytes (addresses 0 to " +
           std::to_string(kEepromBytes - 1) + ")";
  }
  if (parts[1] > largest) {
    return "--serial " + o.serialText + ": the number " + std::to_string(parts[1]) +
           " does not fit in " + std::to_string(o.serialBytes) + " bytes (0 to " +
           std::to_string(largest) + ")";
  }
  // A step of 0 would give every board the same number.
  if (parts[2] == 0) return "--serial " + o.serialText + ": the step must be at least 1";
  // Stored only after all three have passed, so a bad --serial leaves these fields as they were.
  o.serialAddress = static_cast<int>(parts[0]);
  o.serialStart = parts[1];
  o.serialStep = parts[2];
  return {};
}

}  // namespace quobin::flash
