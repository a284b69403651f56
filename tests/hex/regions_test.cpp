// A program file's bytes sorted into the AVR regions by their full addresses.
#include "hex/regions.h"

#include <gtest/gtest.h>

namespace quobin {
namespace {

TEST(RegionsTest, EachByteGoesToItsRegionAtItsOffset) {
  const std::map<std::uint32_t, std::uint8_t> bytes = {
      {0x0000, 0x11},   {0x0400, 0x12},   {0x7FFFFF, 0x13}, {0x800010, 0x14}, {0x810005, 0x21},
      {0x820001, 0x31}, {0x830000, 0x41}, {0x840002, 0x51}, {0x850000, 0x61}};
  const RegionBytes sorted = SortIntoRegions(bytes);
  EXPECT_EQ(sorted[AvrRegion::Flash],
            (RegionMap{{0x0000, 0x11}, {0x0400, 0x12}, {0x7FFFFF, 0x13}}));
  EXPECT_EQ(sorted[AvrRegion::Eeprom], (RegionMap{{5, 0x21}}));
  EXPECT_EQ(sorted[AvrRegion::Fuse], (RegionMap{{1, 0x31}}));
  EXPECT_EQ(sorted[AvrRegion::Lock], (RegionMap{{0, 0x41}}));
  EXPECT_EQ(sorted[AvrRegion::Signature], (RegionMap{{2, 0x51}}));
  // The RAM's region and what lies past the signature's keep their full addresses.
  EXPECT_EQ(sorted[AvrRegion::Other], (RegionMap{{0x800010, 0x14}, {0x850000, 0x61}}));
}

TEST(RegionsTest, RegionsStartWhereTheToolchainPutsThem) {
  EXPECT_EQ(RegionStart(AvrRegion::Flash), 0u);
  EXPECT_EQ(RegionStart(AvrRegion::Eeprom), 0x810000u);
  EXPECT_EQ(RegionStart(AvrRegion::Fuse), 0x820000u);
  EXPECT_EQ(RegionOf(0x81FFFF), AvrRegion::Eeprom);
  EXPECT_EQ(RegionOf(0x800000), AvrRegion::Other);
}

}  // namespace
}  // namespace quobin
