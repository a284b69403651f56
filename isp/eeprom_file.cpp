#include "isp/eeprom_file.h"

#include "hex/hex_records.h"

namespace quobin {

EepromFileLoad LoadEepromImage(const std::string& path, EepromImage& image) {
  EepromFileLoad load;
  HexData data;
  if (!ReadHexData(path, data, load.readFailure)) {
    load.error = EepromFileError::Unreadable;
    load.readError = load.readFailure.text;
    return load;
  }
  const auto inEepromRegion = [](std::uint32_t a) {
    return a >= kAvrEepromRegion && a < kAvrEepromRegion + kAvrRegionSize;
  };
  for (const auto& entry : data.bytes)
    load.inAvrRegion = load.inAvrRegion || inEepromRegion(entry.first);
  for (const auto& [address, value] : data.bytes) {
    if (load.inAvrRegion && !inEepromRegion(address)) continue;  // the program's flash and fuses
    const std::uint32_t offset = load.inAvrRegion ? address - kAvrEepromRegion : address;
    if (offset >= static_cast<std::uint32_t>(kEepromBytes)) {
      // The map is in address order: the last such byte is the highest, which says how far
      // the file is from fitting.
      load.error = EepromFileError::PastEeprom;
      load.address = address;
      continue;
    }
    image.bytes[offset] = value;
    image.given.set(offset);
  }
  if (load.error == EepromFileError::PastEeprom) return load;
  if (image.given.none()) load.error = EepromFileError::NoData;
  return load;
}

}  // namespace quobin
