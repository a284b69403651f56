// The station's serial numbers: the file that keeps the next one, and a number's bytes in the
// EEPROM. A number goes to a board only after the file already holds the one after it, so a
// crash at any moment can skip a number but never give one twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "isp/sessions.h"

namespace quobin::flash {

// The file's text for the next number: the number in decimal and a newline.
std::string SerialFileText(std::uint64_t next);
// The next number in a file's text; none when it is not one number in decimal.
std::optional<std::uint64_t> ParseSerialFile(const std::string& text);

// `number` little-endian in `bytes` bytes from `address` on, the only bytes given.
EepromImage SerialImage(std::uint64_t number, int address, int bytes);
// The number in those bytes of an EEPROM's contents.
std::uint64_t SerialInEeprom(const std::array<std::uint8_t, kEepromBytes>& eeprom, int address,
                             int bytes);

class SerialNumbers {
 public:
  // Reads the file (or, when there is none, starts at `start`) and writes it back durably, so
  // that a file that cannot be written is found before any board is programmed. False with
  // the reason: the file does not parse, its number does not fit `bytes`, it cannot be
  // written.
  bool Open(const std::string& path, std::uint64_t start, std::uint64_t step, int bytes,
            std::string& error);
  // The next number for a board whose flash passed, once the file holds the one after it;
  // none, with the cause, when the numbers are used up or the file cannot be written (then
  // `forNow`: the file may be writable again later).
  std::optional<std::uint64_t> Take(std::string& cause, bool& forNow);
  std::uint64_t next() const { return next_; }

 private:
  std::string path_;
  std::uint64_t next_ = 0;
  std::uint64_t step_ = 1;
  std::uint64_t largest_ = 0;
  bool exhausted_ = false;  // the number after the last one taken does not fit
};

}  // namespace quobin::flash
