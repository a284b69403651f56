// Intel HEX with the record types the AVR toolchain writes, for files beyond the window's
// flash image: an EEPROM image to write, the EEPROM read back into a file, and a program's hex
// file whose extended address records carry EEPROM or fuse data after the flash. Unlike the
// flash image's reader, this one checks each record and its checksum. Such files are written
// by hex_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quobin {

// The regions of an AVR ELF file's address space, which a plain `avr-objcopy -O ihex` of the
// ELF carries through extended linear address records: flash from 0, then the EEPROM (.eeprom),
// the fuses (.fuse), the lock bits (.lock) and the signature (.signature), each in a region of
// its own.
inline constexpr std::uint32_t kAvrRegionSize = 0x10000;
// The flash lies below the RAM's region (0x800000), where no loadable byte of a program stands.
inline constexpr std::uint32_t kAvrRamRegion = 0x800000;
inline constexpr std::uint32_t kAvrEepromRegion = 0x810000;
inline constexpr std::uint32_t kAvrFuseRegion = 0x820000;
inline constexpr std::uint32_t kAvrLockRegion = 0x830000;
inline constexpr std::uint32_t kAvrSignatureRegion = 0x840000;

// Every data byte of a file at its full address (a later record's byte replaces an earlier
// one at the same address), and how many address records set the upper address bits.
struct HexData {
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::size_t addressRecords = 0;
};

// Reads Intel HEX text: data (00), end of file (01), extended segment address (02: the base is
// the value times 16), extended linear address (04: the value is the upper 16 bits); start
// addresses (03, 05) are ignored. Each line starts with ':', holds hexadecimal digit pairs
// whose length byte matches and whose checksum holds; empty lines are skipped and the end
// record ends the reading. False with `error` ("line 3: ...") otherwise, or without an end
// record.
bool ParseHexData(std::string_view text, HexData& data, std::string& error);
// The same for a file; the system's reason when it cannot be read.
bool ReadHexData(const std::string& path, HexData& data, std::string& error);

// Why a file was not read, for front ends that word it themselves; `text` is the English
// reason above.
struct HexDataFailure {
  enum class Kind {
    kNone,
    kSystem,            // the system's error `errorNumber` (cannot be opened or read, a folder)
    kNotRegularFile,    // a pipe, a device: not read
    kNoStartCode,       // line `line` does not start with ':'
    kOddDigits,         // an odd number of digits
    kNotHexDigit,       // a character that is no hexadecimal digit
    kLengthMismatch,    // the record's length byte does not match its digits
    kBadChecksum,       // the checksum does not match
    kBadAddressRecord,  // an address record of other than 2 bytes
    kUnknownRecord,     // record type `recordType` is none of Intel HEX's
    kNoEndRecord,       // the text ends without an end record
  };
  Kind kind = Kind::kNone;
  std::size_t line = 0;
  int errorNumber = 0;
  int recordType = 0;
  std::string text;
};
bool ParseHexData(std::string_view text, HexData& data, HexDataFailure& failure);
bool ReadHexData(const std::string& path, HexData& data, HexDataFailure& failure);

}  // namespace quobin
