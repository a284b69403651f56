#include "isp/eeprom_file.h"

#include "hex/hex_records.h"
#include "hex/regions.h"

namespace quobin {

EepromFileLoad LoadEepromImage(const std::string& path, EepromImage& image) {
  EepromFileLoad load;
  HexData data;
  if (!ReadHexData(path, data, load.readFailure)) {
    load.error = EepromFileError::Unreadable;
    load.readError = load.readFailure.text;
    return load;
  }
  const RegionBytes sorted = SortIntoRegions(data.bytes);
  load.inAvrRegion = !sorted[AvrRegion::Eeprom].empty();
  // The EEPROM's region of a program's file (its flash and fuses left aside), or else every
  // byte of the file from 0.
  const std::map<std::uint32_t, std::uint8_t>& source =
      load.inAvrRegion ? sorted[AvrRegion::Eeprom] : data.bytes;
  const std::uint32_t base = load.inAvrRegion ? RegionStart(AvrRegion::Eeprom) : 0;
  for (const auto& [offset, value] : source) {
    if (offset >= static_cast<std::uint32_t>(kEepromBytes)) {
      // The map is in address order: the last such byte is the highest, which says how far
      // the file is from fitting.
      load.error = EepromFileError::PastEeprom;
      load.address = base + offset;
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
