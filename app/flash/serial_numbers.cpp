#include "app/flash/serial_numbers.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "app/flash/station_platform.h"

namespace quobin::flash {

std::string SerialFileText(std::uint64_t next) {
  return std::to_string(next) + "\n";
}

std::optional<std::uint64_t> ParseSerialFile(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  // The largest 64-bit number has 20 digits, so longer text can't fit; text with nothing but line
  // ends is refused too.
  if (end == 0 || end > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value can't wrap: after 1844674407370955161 a final 5 still
    // fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

EepromImage SerialImage(std::uint64_t number, int address, int bytes) {
  EepromImage image;
  for (int i = 0; i < bytes; ++i) {
    const auto at = static_cast<std::size_t>(address + i);
    // The lowest byte goes first: 0x1234 in 2 bytes at address 10 puts 0x34 at 10 and 0x12 at 11.
    image.bytes[at] = static_cast<std::uint8_t>(number >> (8 * i));
    image.given.set(at);
  }
  return image;
}

std::uint64_t SerialInEeprom(const std::array<std::uint8_t, kEepromBytes>& eeprom, int address,
                             int bytes) {
  std::uint64_t number = 0;
  // Starts at the highest address, the top byte: 0x12, then 0x12 << 8 | 0x34 = 0x1234.
  for (int i = bytes - 1; i >= 0; --i)
    number = number << 8 | eeprom[static_cast<std::size_t>(address + i)];
  return number;
}

bool SerialNumbers::Open(const std::string& path, std::uint64_t start, std::uint64_t step,
                         int bytes, std::string& error) {
  path_ = path;
  step_ = step;
  largest_ = (std::uint64_t{1} << (8 * bytes)) - 1;
  next_ = start;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::optional<std::uint64_t> next = ParseSerialFile(text);
    if (!next) {
      error = path + " does not hold a serial number (one whole number on a line)";
      return false;
    }
    next_ = *next;
  }
  if (next_ > largest_) {
    error = "the next serial number " + std::to_string(next_) + " (" + path + ") does not fit in " +
            std::to_string(bytes) + " bytes (0 to " + std::to_string(largest_) + ")";
    return false;
  }
  return ReplaceFileDurably(path_, SerialFileText(next_), error);
}

std::optional<std::uint64_t> SerialNumbers::Take(std::string& cause, bool& forNow) {
  forNow = false;
  if (exhausted_ || next_ > largest_) {
    cause = "the serial numbers are used up: the next one does not fit in its bytes";
    return std::nullopt;
  }
  const std::uint64_t number = next_;
  const bool lastOne = largest_ - number < step_;
  // The number after this one goes into the file first; when none fits, the file keeps one
  // past the end, which Open then refuses.
  const std::uint64_t after = lastOne ? largest_ + 1 : number + step_;
  std::string error;
  if (!ReplaceFileDurably(path_, SerialFileText(after), error)) {
    cause = "no serial number: " + error;
    forNow = true;
    return std::nullopt;
  }
  next_ = after;
  exhausted_ = lastOne;
  return number;
}

}  // namespace quobin::flash
