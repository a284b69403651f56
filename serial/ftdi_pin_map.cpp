#include "serial/ftdi_pin_map.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quobin {

namespace {

constexpr int kPins = 8;

}  // namespace

std::string FtdiPinMapError(const FtdiPinMap& map) {
  const std::pair<const char*, FtdiLine> lines[] = {
      {"txd", map.txd}, {"rts", map.rts}, {"cts", map.cts}, {"dtr", map.dtr}};
  for (const auto& [name, line] : lines) {
    if (line.pin < 0 || line.pin >= kPins)
      return std::string(name) + " on D" + std::to_string(line.pin) +
             ": the chip's pins are D0 to D7";
  }
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    for (std::size_t k = i + 1; k < std::size(lines); ++k) {
      if (lines[i].second.pin == lines[k].second.pin)
        return std::string(lines[i].first) + " and " + lines[k].first + " both on D" +
               std::to_string(lines[i].second.pin);
    }
  }
  return {};
}

bool ParseFtdiPinMap(std::string_view text, FtdiPinMap& map, std::string& error) {
  FtdiPinMap parsed = map;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    FtdiLine* line = name == "txd"   ? &parsed.txd
                     : name == "rts" ? &parsed.rts
                     : name == "cts" ? &parsed.cts
                     : name == "dtr" ? &parsed.dtr
                                     : nullptr;
    std::string_view pin = equals == std::string_view::npos ? "" : entry.substr(equals + 1);
    const bool inverted = !pin.empty() && pin.front() == '~';
    if (inverted) pin.remove_prefix(1);
    if (!pin.empty() && (pin.front() == 'D' || pin.front() == 'd')) pin.remove_prefix(1);
    const bool digits =
        !pin.empty() && pin.size() <= 2 &&
        std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (line == nullptr || !digits) {
      error = "\"" + std::string(entry) +
              "\": each entry is LINE=PIN, LINE one of txd, rts, cts, dtr, PIN D0 to D7 with a "
              "leading ~ when the line's on is a low pin";
      return false;
    }
    *line = {std::stoi(std::string(pin)), inverted};
  }
  error = FtdiPinMapError(parsed);
  if (!error.empty()) return false;
  map = parsed;
  return true;
}

std::string FtdiPinMapText(const FtdiPinMap& map) {
  const auto entry = [](const char* name, const FtdiLine& line) {
    return std::string(name) + "=" + (line.onIsLow ? "~" : "") + "D" + std::to_string(line.pin);
  };
  return entry("txd", map.txd) + "," + entry("rts", map.rts) + "," + entry("cts", map.cts) + "," +
         entry("dtr", map.dtr);
}

}  // namespace quobin
