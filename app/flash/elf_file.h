// A program's ELF file as avr-gcc links it, read through libelf: the bytes of its loadable
// segments at their load (physical) addresses, which is where avr-objcopy would put them in a
// hex file: the flash below 0x800000 (.text, then .data at its load address, not the RAM
// address it is copied to), the EEPROM from 0x810000, the fuses from 0x820000, the lock bits
// from 0x830000. A build without libelf (the Windows one) refuses ELF files with a reason.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quobin::flash {

// The ELF machine of AVR parts (e_machine), the only one accepted.
inline constexpr int kElfMachineAvr = 83;

// False with `error` for a file that cannot be read, is no ELF file, is built for another
// machine, or when this build has no ELF reader.
bool ReadElfFile(const std::string& path, std::map<std::uint32_t, std::uint8_t>& bytes,
                 std::string& error);

}  // namespace quobin::flash
