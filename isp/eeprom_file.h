// An EEPROM image read from an Intel HEX file, for quobin-flash's --eeprom and the window's
// "EEPROM schreiben …": the file's bytes from 0x810000 on (a program's hex file, where avr-gcc
// puts the .eeprom section), or else its bytes from 0 (what avr-objcopy -j .eeprom
// --change-section-lma .eeprom=0 makes). Each side words the outcome in its own language.
#pragma once

#include <cstdint>
#include <string>

#include "hex/hex_records.h"
#include "isp/sessions.h"

namespace quobin {

enum class EepromFileError {
  None,
  Unreadable,  // the file could not be opened or read as Intel HEX (`readError` says why)
  PastEeprom,  // a byte lies past the chip's 64 bytes of EEPROM (`address`)
  NoData,      // the file holds no byte for the EEPROM
};

struct EepromFileLoad {
  EepromFileError error = EepromFileError::None;
  std::string readError;       // the reader's reason, for Unreadable
  HexDataFailure readFailure;  // the same as a small result
  std::uint32_t address = 0;   // the file's address of the highest byte past the EEPROM
  bool inAvrRegion = false;    // the file gave the EEPROM at 0x810000
  explicit operator bool() const { return error == EepromFileError::None; }
};

// Fills `image` from the file at `path`; on any error `image` may hold part of it.
EepromFileLoad LoadEepromImage(const std::string& path, EepromImage& image);

}  // namespace quobin
