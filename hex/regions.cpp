/*
 * Sorts bytes by AVR region: one table of region starts both classifies an address and gives the
 * base subtracted to make its offset.
 */
#include "hex/regions.h"

namespace quobin {

namespace {

struct RegionRow {
  AvrRegion region;
  std::uint32_t start;
};

// The regions past the flash, each kAvrRegionSize long.
constexpr RegionRow kAvrRegions[] = {{AvrRegion::Eeprom, kAvrEepromRegion},
                                     {AvrRegion::Fuse, kAvrFuseRegion},
                                     {AvrRegion::Lock, kAvrLockRegion},
                                     {AvrRegion::Signature, kAvrSignatureRegion}};

}  // namespace

AvrRegion RegionOf(std::uint32_t address) {
  if (address < kAvrRamRegion) return AvrRegion::Flash;
  for (const RegionRow& row : kAvrRegions) {
    // The end is exclusive: 0x81FFFF is still Eeprom, 0x820000 is Fuse.
    if (address >= row.start && address < row.start + kAvrRegionSize) return row.region;
  }
  return AvrRegion::Other;
}

std::uint32_t RegionStart(AvrRegion region) {
  for (const RegionRow& row : kAvrRegions) {
    if (row.region == region) return row.start;
  }
  return 0;
}

RegionBytes SortIntoRegions(const std::map<std::uint32_t, std::uint8_t>& bytes) {
  RegionBytes sorted;
  for (const auto& [address, value] : bytes) {
    const AvrRegion region = RegionOf(address);
    // Addresses come in ascending order and a region's start is fixed, so each offset belongs at
    // its map's end, as hinted; 0x810005 becomes Eeprom offset 5.
    sorted[region].emplace_hint(sorted[region].end(), address - RegionStart(region), value);
  }
  return sorted;
}

}  // namespace quobin
