// The FTDI pin map read from text and written as text, and the maps it refuses.
#include "serial/ftdi_pin_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quobin {
namespace {

// A map is read from LINE=PIN entries, where ~ marks a line that is on when its pin is low, and
// the default map is written back as the same text.
TEST(FtdiPinMapTest, ReadsTheDefaultAndOtherMaps) {
  FtdiPinMap map;
  std::string error;
  ASSERT_TRUE(ParseFtdiPinMap("txd=~D0,rts=~D2,cts=~D3,dtr=~D4", map, error)) << error;
  EXPECT_EQ(map, FtdiPinMap{});
  EXPECT_EQ(FtdiPinMapText(map), "txd=~D0,rts=~D2,cts=~D3,dtr=~D4");
  // Entries come in any order, the D may be left out, and a line not named, here txd, still has
  // its default pin.
  ASSERT_TRUE(ParseFtdiPinMap("dtr=D6,cts=5", map, error)) << error;
  EXPECT_EQ(map.dtr, (FtdiLine{6, false}));
  EXPECT_EQ(map.cts, (FtdiLine{5, false}));
  EXPECT_EQ(map.txd, FtdiPinMap{}.txd);
}

TEST(FtdiPinMapTest, RefusesMapsThatCannotWork) {
  for (const auto& [text, message] : {
           // One entry is enough for a clash, because the unnamed rts sits on D2 by default.
           std::pair{"dtr=~D2", "rts and dtr both on D2"},
           std::pair{"cts=~D0", "txd and cts both on D0"},
           std::pair{"rts=D9", "rts on D9: the chip's pins are D0 to D7"},
           std::pair{"dsr=D5", "\"dsr=D5\": each entry is LINE=PIN"},
           std::pair{"dtr=", "\"dtr=\": each entry is LINE=PIN"},
       }) {
    FtdiPinMap map;
    std::string error;
    EXPECT_FALSE(ParseFtdiPinMap(text, map, error)) << text;
    // Only the start is compared, so a message may go on after these words.
    EXPECT_EQ(error.substr(0, std::string(message).size()), message) << text;
    EXPECT_EQ(map, FtdiPinMap{}) << "a refused map changes nothing";
  }
}

}  // namespace
}  // namespace quobin
