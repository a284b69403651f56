// A program file's bytes at their full addresses (an ELF file's load addresses, a hex file
// with extended address records) sorted into the AVR regions they belong to: the flash below
// the RAM's region, then the EEPROM, the fuses, the lock bits and the signature, each byte
// by its offset in its region. What lies in none of them is kept by its full address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "hex/hex_records.h"

namespace quobin {

enum class AvrRegion { Flash, Eeprom, Fuse, Lock, Signature, Other };
inline constexpr std::size_t kAvrRegionCount = 6;

// The region of a full address.
AvrRegion RegionOf(std::uint32_t address);

// The full address of a region's offset 0 (0 for the flash, and for Other, whose bytes keep
// their full addresses).
std::uint32_t RegionStart(AvrRegion region);

using RegionMap = std::map<std::uint32_t, std::uint8_t>;

struct RegionBytes {
  std::array<RegionMap, kAvrRegionCount> regions;
  const RegionMap& operator[](AvrRegion region) const {
    return regions[static_cast<std::size_t>(region)];
  }
  RegionMap& operator[](AvrRegion region) { return regions[static_cast<std::size_t>(region)]; }
};

// Every byte of `bytes` in its region, at its offset there; the maps keep address order.
RegionBytes SortIntoRegions(const std::map<std::uint32_t, std::uint8_t>& bytes);

}  // namespace quobin
