// The build without libelf (the Windows one): ELF files are refused with the way around.
#include "app/flash/elf_file.h"

namespace quobin::flash {

bool ReadElfFile(const std::string&, std::map<std::uint32_t, std::uint8_t>& bytes,
                 std::string& error) {
  bytes.clear();
  error =
      "this build reads no ELF files; give the hex file (avr-objcopy -O ihex -R .eeprom main.elf "
      "main.hex)";
  return false;
}

}  // namespace quobin::flash
