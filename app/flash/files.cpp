#include "app/flash/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "app/flash/elf_file.h"
#include "hex/file_kind.h"
#include "hex/hex_image.h"
#include "hex/hex_records.h"
#include "hex/regions.h"
#include "isp/chip_access.h"
#include "isp/eeprom_file.h"
#include "isp/words.h"

namespace quobin::flash {

namespace {

// The highest address of a program's data that lies past the chip's flash; 0 when it all fits.
struct PastFlash {
  std::uint32_t highest = 0;
  explicit operator bool() const { return highest != 0; }
};

std::string HexAddress(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, address > 0xFFFF ? "0x%06X" : "0x%04X",
                static_cast<unsigned>(address));
  return buf;
}

// A program that does not fit the chip is refused before the port opens: written, its pages
// past the flash would wrap round onto the first ones (the chip takes the word address modulo
// its size) and spoil the program that had just gone there.
void PrintPastFlash(const std::string& path, const PastFlash& past) {
  std::cerr << "quobin-flash: " << path << " holds data up to address " << HexAddress(past.highest)
            << ", past the ATtiny13's " << kFlashBytes << " bytes of flash (0x0000 to "
            << HexAddress(kFlashBytes - 1) << "): not written, the chip was not touched\n";
}

// What a file that gave the flash no byte seems to be, and what to give instead.
void PrintNoFlashData(const std::string& path, bool fullAddresses) {
  std::cerr << "quobin-flash: " << path << " holds no data for the flash: ";
  if (fullAddresses) {
    std::cerr << "its bytes are all for the EEPROM, fuses or other regions";
  } else {
    switch (GuessFileKindOfFile(path)) {
      case FileKind::Empty:
        std::cerr << "the file is empty";
        break;
      case FileKind::Elf:
        std::cerr << "an ELF file whose segments carry no byte for the flash";
        break;
      case FileKind::Binary:
        std::cerr << "binary data, not Intel HEX text";
        break;
      case FileKind::Text:
        std::cerr << "text that is no Intel HEX (no line starts with ':'); give the program's "
                     ".hex or .elf file";
        break;
      case FileKind::HexWithoutData:
        std::cerr << "Intel HEX without a data record";
        break;
    }
  }
  std::cerr << "; not written, the chip was not touched\n";
}

bool StartsAsElf(const std::string& path) {
  return GuessFileKindOfFile(path) == FileKind::Elf;
}

// A program's hex file with address records (types 02, 04), or its ELF file. A plain
// avr-objcopy -O ihex of an ELF writes the flash, then an extended linear address record 0x0081
// and the EEPROM data from offset 0 again (and 0x0082 for fuses). The window's reader takes
// every record as data at its 16-bit address, which would store the address record's own two
// bytes and the EEPROM data over the program's first bytes; such a file is loaded by its full
// addresses instead (as the ELF file's load addresses are the same), and what lies in the
// other regions is named. `flashBytes` counts the bytes that went into the image; what lies
// past the chip's flash (below the regions of the other memories) comes back in `past`.
void LoadByFullAddresses(const std::map<std::uint32_t, std::uint8_t>& bytes,
                         const std::string& path, bool elf, const Options& o,
                         std::size_t& flashBytes, PastFlash& past) {
  FlashImage.fill(0xFF);
  ImageTop = 0;
  flashBytes = 0;
  const RegionBytes sorted = SortIntoRegions(bytes);
  for (const auto& [address, value] : sorted[AvrRegion::Flash]) {
    if (address < kFlashBytes) {
      FlashImage[address] = value;
      ImageTop = std::max<std::uint16_t>(ImageTop, static_cast<std::uint16_t>(address));
      ++flashBytes;
    } else {
      past.highest = std::max(past.highest, address);
    }
  }
  const RegionMap& eeprom = sorted[AvrRegion::Eeprom];
  const RegionMap& fuses = sorted[AvrRegion::Fuse];
  const RegionMap& lock = sorted[AvrRegion::Lock];
  const RegionMap& signature = sorted[AvrRegion::Signature];
  const RegionMap& other = sorted[AvrRegion::Other];
  // The full address of a region's first byte.
  auto at = [&sorted](AvrRegion which) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X",
                  static_cast<unsigned>(RegionStart(which) + sorted[which].begin()->first));
    return std::string(buf);
  };
  if (!eeprom.empty() && o.eeprom.empty()) {
    // --eeprom reads a hex file: of an ELF file, the one avr-objcopy makes of its .eeprom.
    std::cout << "note: " << path << " holds " << eeprom.size() << " bytes for the EEPROM (from "
              << at(AvrRegion::Eeprom) << "): the EEPROM is written only when asked, with --eeprom "
              << (elf ? "and its hex file (avr-objcopy -O ihex -j .eeprom)" : path) << "\n";
  } else if (!eeprom.empty() && o.eeprom != path) {
    std::cout << "note: the " << eeprom.size() << " EEPROM bytes of " << path
              << " are left aside; --eeprom " << o.eeprom << " is written\n";
  }
  if (!fuses.empty())
    std::cout << "note: " << path << " holds fuse bytes (" << at(AvrRegion::Fuse)
              << "): fuses are written only when asked, with --write-fuses\n";
  if (!lock.empty())
    std::cout << "note: " << path << " holds lock bits (" << at(AvrRegion::Lock)
              << "): lock bits are never written\n";
  if (!signature.empty())
    std::cout << "note: " << path << " holds signature bytes (" << at(AvrRegion::Signature)
              << "): the chip answers its own\n";
  if (!other.empty())
    std::cout << other.size() << " data bytes from " << at(AvrRegion::Other)
              << " on, past the flash and the AVR regions, dropped\n";
}

// The console's words for what LoadEepromImage found wrong.
std::string EepromFileErrorText(const EepromFileLoad& load) {
  return EepromFileWords(load, load.readError, TextLanguage::English);
}

// The program for an upload into FlashImage and ImageTop; false (its reason printed) for a
// file that cannot be read, gives the flash no byte, or reaches past the chip's flash. A
// refused file leaves the port unopened, so the chip keeps what it holds.
bool LoadProgram(const Options& o) {
  const std::string& path = o.hexFile;
  std::size_t flashBytes = 0;
  PastFlash past;
  bool fullAddresses = false;
  if (MayOpenAsHexFile(path) && StartsAsElf(path)) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::string error;
    if (!ReadElfFile(path, bytes, error)) {
      std::cerr << "quobin-flash: cannot read " << path << ": " << error << "\n";
      return false;
    }
    LoadByFullAddresses(bytes, path, true, o, flashBytes, past);
    fullAddresses = !bytes.empty();
  } else if (HexData data; [&] {
               std::string error;
               return ReadHexData(path, data, error) && data.addressRecords > 0;
             }()) {
    LoadByFullAddresses(data.bytes, path, false, o, flashBytes, past);
    fullAddresses = true;
  } else {
    try {
      errno = 0;
      if (!LoadHexFile(path)) {
        const bool folder = errno == EISDIR;
        std::cerr << "quobin-flash: cannot open " << path << ": "
                  << (!MayOpenAsHexFile(path)
                          ? (folder ? "a folder, not a hex file"
                                    : "not a regular file (a named pipe or a device)")
                      : errno ? std::strerror(errno)
                              : "cannot be opened")
                  << "\n";
        return false;
      }
    } catch (const HexReadError& e) {
      std::cerr << "quobin-flash: cannot read " << e.path() << ": " << e.reason() << "\n";
      return false;
    }
    const HexLoadStats& stats = LastHexLoadStats();
    flashBytes = stats.DataBytes();
    if (stats.DataBytes() > 0 && stats.highestAddress >= kFlashBytes)
      past.highest = stats.highestAddress;
  }
  if (past) {
    PrintPastFlash(path, past);
    return false;
  }
  if (flashBytes == 0) {
    PrintNoFlashData(path, fullAddresses);
    return false;
  }
  return true;
}

}  // namespace

bool LoadFiles(const Options& o, EepromImage& eepromImage) {
  if (o.mode == Mode::Upload && !o.hexFile.empty() && !LoadProgram(o)) return false;
  if (!o.eeprom.empty()) {
    const EepromFileLoad load = LoadEepromImage(o.eeprom, eepromImage);
    if (!load) {
      std::cerr << "quobin-flash: cannot use " << o.eeprom
                << " as an EEPROM image: " << EepromFileErrorText(load) << "\n";
      return false;
    }
  }
  if (o.mode == Mode::Read) {
    // A read takes 20 s; a folder that cannot take the file is better known before it.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(o.readFile).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      std::cerr << "quobin-flash: cannot write " << o.readFile << ": no folder " << folder.string()
                << "\n";
      return false;
    }
  }

  return true;
}

}  // namespace quobin::flash
