// Writes bytes as an Intel HEX file that avr-objcopy and the tool's own readers read back to
// the same bytes: data records of 16 bytes with 16-bit addresses from 0, then the end record,
// each line ended by CR LF, as avr-objcopy writes them. quobin-flash writes the flash it reads
// (--read) and the EEPROM (--read-eeprom) with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quobin {

inline constexpr std::size_t kHexRecordBytes = 16;
// The largest size a file of 16-bit addresses can hold.
inline constexpr std::size_t kHexMaxBytes = 0x10000;

// The file's text for `size` bytes (at most kHexMaxBytes) placed from address 0. Every byte
// gets its record, erased ones (0xFF) too, so the file gives the whole memory back.
std::string HexFileText(const std::uint8_t* data, std::size_t size);

// Writes that text to `path` so that the file is either complete or untouched: into a
// temporary file beside it, renamed over `path` only when all of it was written and closed.
// False when it could not be (errno says why); the temporary file is then removed.
bool WriteHexFile(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace quobin
