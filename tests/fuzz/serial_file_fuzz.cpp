// Any bytes as the station's serial-number file: the reader takes only one number in decimal
// (line ends after it), and the number it takes is the one the file's own writer would have
// written for it. A number's bytes in the EEPROM, at any place and width the options allow,
// read back as the number cut to that width.
#include <cstdlib>
#include <string>

#include "app/flash/serial_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::uint64_t> next = quobin::flash::ParseSerialFile(text);
  if (!next) return 0;
  // What was read holds only digits and line ends, and the writer's text for it reads back.
  if (text.find_first_not_of("0123456789\r\n") != std::string::npos) std::abort();
  const std::string written = quobin::flash::SerialFileText(*next);
  if (quobin::flash::ParseSerialFile(written) != next) std::abort();
  // The same digits without leading zeros and line ends are the writer's.
  std::string digits = text.substr(0, text.find_first_of("\r\n"));
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits + "\n" != written) std::abort();
  // In the EEPROM: a width of 1 to 8 bytes at a place where it fits.
  const int bytes = 1 + static_cast<int>(*next % 8);
  const int address = static_cast<int>((*next / 8) % (quobin::kEepromBytes - bytes + 1));
  const quobin::EepromImage image = quobin::flash::SerialImage(*next, address, bytes);
  if (static_cast<int>(image.given.count()) != bytes) std::abort();
  const std::uint64_t mask = bytes == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
  if (quobin::flash::SerialInEeprom(image.bytes, address, bytes) != (*next & mask)) std::abort();
  return 0;
}
