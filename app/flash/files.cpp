#include "app/flash/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "hex/hex_image.h"
#include "hex/hex_records.h"
#include "isp/chip_access.h"
#include "isp/eeprom_file.h"

namespace quobin::flash {

namespace {

// Notes the records that reach past the image, whose bytes the reader drops.
class DroppedRecords : public HexLoadListener {
 public:
  void RecordRead(std::uint16_t address) override {
    address_ = address;
    counted_ = false;
  }
  void DataByteStored(int position, std::uint8_t) override {
    const unsigned at = (address_ + static_cast<unsigned>(position) - 1) & 0xFFFFu;
    if (at >= kFlashImageSize && !counted_) {
      records.push_back(address_);
      counted_ = true;
    }
  }
  std::vector<std::uint16_t> records;

 private:
  unsigned address_ = 0;
  bool counted_ = false;
};

// Counts the bytes of a hex file that lie in one region of the AVR address space.
struct Region {
  std::uint32_t first = 0, count = 0;
};

// A program's hex file with address records (types 02, 04). A plain avr-objcopy -O ihex of
// an ELF writes the flash, then an extended linear address record 0x0081 and the EEPROM
// data from offset 0 again (and 0x0082 for fuses). The window's reader takes every record as
// data at its 16-bit address, which would store the address record's own two bytes and the
// EEPROM data over the program's first bytes; such a file is loaded by its full addresses
// instead, and what lies past the flash is named. False (nothing loaded) for a file without
// address records or one that is not well-formed, which LoadHexFile reads as the window does.
bool LoadByFullAddresses(const std::string& path, const Options& o) {
  HexData data;
  std::string error;
  if (!ReadHexData(path, data, error) || data.addressRecords == 0) return false;
  FlashImage.fill(0xFF);
  ImageTop = 0;
  std::size_t dropped = 0;
  Region eeprom, fuses, lock, signature, other;
  auto note = [](Region& region, std::uint32_t address) {
    if (region.count++ == 0) region.first = address;
  };
  for (const auto& [address, value] : data.bytes) {
    if (address < kFlashImageSize) {
      FlashImage[address] = value;
      ImageTop = std::max<std::uint16_t>(ImageTop, static_cast<std::uint16_t>(address));
    } else if (address < kAvrRegionSize) {
      ++dropped;
    } else if (address >= kAvrEepromRegion && address < kAvrEepromRegion + kAvrRegionSize) {
      note(eeprom, address);
    } else if (address >= kAvrFuseRegion && address < kAvrFuseRegion + kAvrRegionSize) {
      note(fuses, address);
    } else if (address >= kAvrLockRegion && address < kAvrLockRegion + kAvrRegionSize) {
      note(lock, address);
    } else if (address >= kAvrSignatureRegion && address < kAvrSignatureRegion + kAvrRegionSize) {
      note(signature, address);
    } else {
      note(other, address);
    }
  }
  auto at = [](const Region& region) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(region.first));
    return std::string(buf);
  };
  if (eeprom.count > 0 && o.eeprom.empty()) {
    std::cout << "note: " << path << " holds " << eeprom.count << " bytes for the EEPROM (from "
              << at(eeprom) << "): the EEPROM is written only when asked, with --eeprom " << path
              << "\n";
  } else if (eeprom.count > 0 && o.eeprom != path) {
    std::cout << "note: the " << eeprom.count << " EEPROM bytes of " << path
              << " are left aside; --eeprom " << o.eeprom << " is written\n";
  }
  if (fuses.count > 0)
    std::cout << "note: " << path << " holds fuse bytes (" << at(fuses)
              << "): fuses are written only when asked, with --write-fuses\n";
  if (lock.count > 0)
    std::cout << "note: " << path << " holds lock bits (" << at(lock)
              << "): lock bits are never written\n";
  if (signature.count > 0)
    std::cout << "note: " << path << " holds signature bytes (" << at(signature)
              << "): the chip answers its own\n";
  if (other.count > 0)
    std::cout << other.count << " data bytes from " << at(other)
              << " on, past the flash and the AVR regions, dropped\n";
  if (dropped > 0) std::cout << dropped << " data bytes dropped\n";
  return true;
}

// The console's words for what LoadEepromImage found wrong.
std::string EepromFileErrorText(const EepromFileLoad& load) {
  switch (load.error) {
    case EepromFileError::None:
      return {};
    case EepromFileError::Unreadable:
      return load.readError;
    case EepromFileError::PastEeprom: {
      char buf[96];
      std::snprintf(buf, sizeof buf, "data at 0x%0*X, past the chip's %d bytes of EEPROM",
                    load.inAvrRegion ? 6 : 4, static_cast<unsigned>(load.address), kEepromBytes);
      return buf;
    }
    case EepromFileError::NoData:
      return "no EEPROM data in it";
  }
  return {};
}

}  // namespace

bool LoadFiles(const Options& o, EepromImage& eepromImage) {
  if (o.mode == Mode::Upload && !o.hexFile.empty() && !LoadByFullAddresses(o.hexFile, o)) {
    DroppedRecords dropped;
    try {
      errno = 0;
      if (!LoadHexFile(o.hexFile, &dropped)) {
        const bool folder = errno == EISDIR;
        std::cerr << "quobin-flash: cannot open " << o.hexFile << ": "
                  << (!MayOpenAsHexFile(o.hexFile)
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
    for (std::uint16_t address : dropped.records) {
      char buf[96];
      std::snprintf(buf, sizeof buf,
                    "record at 0x%04X reaches past the image (0 to %zu): bytes dropped", address,
                    kFlashImageSize - 1);
      std::cout << buf << "\n";
    }
    if (stats.bytesDropped > 0) std::cout << stats.bytesDropped << " data bytes dropped\n";
  }
  if (o.mode == Mode::Upload && !o.hexFile.empty() && ImageTop >= kFlashBytes) {
    std::cout << "note: the image reaches address " << ImageTop
              << ", past the ATtiny13's 1024 bytes of flash\n";
  }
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
