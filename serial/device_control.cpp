/*
 * Reads and builds the text that names a port and its line settings, and tells which settings a PC
 * port offers. SerialDevice::Configure ties the parsing to a device: it takes the current
 * settings, lets ParseDeviceControl overwrite those whose fields parse, and hands the result to
 * ApplySettings. A bad field is therefore passed over without a report, and the result of
 * Configure is the device's own answer.
 */
#include "serial/device_control.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "chip/board_wiring.h"

namespace quobin {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A whole field of decimal digits, nothing else; false leaves `out` alone.
bool ParseDecimal(std::string_view field, long& out) {
  field = Trim(field);
  // Nine digits at most keep the value, 999999999 at its largest, within a 32-bit long.
  if (field.empty() || field.size() > 9) return false;
  long value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops at the first character it cannot use, so 96x00 fails the end check; it
  // accepts a minus sign, so -5 fails the value check.
  if (ec != std::errc() || end != field.data() + field.size() || value < 0) return false;
  out = value;
  return true;
}

}  // namespace

namespace {

constexpr std::size_t kPrefixLength = 3;  // "COM"
constexpr std::size_t kMostDigits = 3;    // "256"

bool HasComPrefix(std::string_view name) {
  if (name.size() < kPrefixLength) return false;
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  return true;
}

}  // namespace

int ComPortNumber(std::string_view name) {
  if (!HasComPrefix(name)) return 0;
  const std::string_view digits = name.substr(kPrefixLength);
  // Three digits at most keep n below 1000, so the sum cannot overflow; COM257 passes here and
  // fails the last check.
  if (digits.empty() || digits.size() > kMostDigits || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kHighestComPort ? n : 0;
}

std::string ComPortName(int portNumber) {
  return "COM" + std::to_string(portNumber);
}

bool LooksLikeComName(std::string_view name) {
  return HasComPrefix(name) && name.find_first_of("/\\.") == std::string_view::npos;
}

bool IsNoPortName(std::string_view name) {
  return HasComPrefix(name) && name.substr(kPrefixLength) == "0";
}

std::string DeviceNameOf(std::string_view controlString) {
  return std::string(controlString.substr(0, controlString.find(':')));
}

void ParseDeviceControl(std::string_view s, LineSettings& settings) {
  // Skip the device part "COM<digits>:" when it is there.
  if (s.size() >= 3 && std::toupper(static_cast<unsigned char>(s[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(s[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(s[2])) == 'M') {
    std::size_t i = 3;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Without the colon nothing is removed: in COM3,9600 the first field is then COM3, no number,
    // and the baud rate stays as it was.
    if (i < s.size() && s[i] == ':') s.remove_prefix(i + 1);
  }
  std::vector<std::string_view> fields;
  // Empty fields are kept so that positions hold: ",E" leaves the baud rate alone and sets parity
  // E.
  while (true) {
    std::size_t comma = s.find(',');
    fields.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  long value = 0;
  if (fields.size() > 0 && ParseDecimal(fields[0], value)) settings.baud = value;
  if (fields.size() > 1) {
    std::string_view p = Trim(fields[1]);
    if (p.size() == 1) {
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
      if (letter == 'N' || letter == 'O' || letter == 'E' || letter == 'M' || letter == 'S') {
        settings.parity = letter;
      }
    }
  }
  if (fields.size() > 2 && ParseDecimal(fields[2], value))
    settings.dataBits = static_cast<int>(value);
  if (fields.size() > 3 && ParseDecimal(fields[3], value))
    settings.stopBits = static_cast<int>(value);
}

// baudText goes in unchecked; if it is no number, ParseDeviceControl later keeps the baud rate it
// was given.
std::string MakeDeviceControl(int portNumber, std::string_view baudText) {
  std::string s = "COM" + std::to_string(portNumber) + ":";
  s.append(baudText);
  s += kBoardFramingText;
  return s;
}

std::string DefaultDeviceControl(int portNumber) {
  return MakeDeviceControl(portNumber, kBoardBaudText);
}

bool OfferedByPcPort(const LineSettings& s) {
  static const long kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,
                                14400, 19200, 38400, 57600, 115200, 128000, 256000};
  bool rate = false;
  // The rate must equal an entry exactly; parity plays no part in the answer.
  for (long r : kRates) rate = rate || r == s.baud;
  return rate && s.dataBits >= 5 && s.dataBits <= 8 && (s.stopBits == 1 || s.stopBits == 2);
}

bool SerialDevice::Configure(std::string_view controlString) {
  // Starting from the current settings lets a short string such as COM1:19200 change the baud rate
  // alone.
  LineSettings settings = CurrentSettings();
  ParseDeviceControl(controlString, settings);
  return ApplySettings(settings);
}

}  // namespace quobin
