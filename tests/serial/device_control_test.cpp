#include "serial/device_control.h"

#include <gtest/gtest.h>

namespace quobin {
namespace {

TEST(DeviceControl, ParsesFieldsAndKeepsWhatDoesNotParse) {
  struct Case {
    const char* text;
    LineSettings expected;
  };
  const LineSettings before{4800, 'E', 7, 2};
  const Case cases[] = {
      {"COM1:9600,N,8,1", {9600, 'N', 8, 1}},
      {"COM3:115200,N,8,1", {115200, 'N', 8, 1}},
      {"COM12:300,N,8,1", {300, 'N', 8, 1}},
      {"COM3:,N,8,1", {4800, 'N', 8, 1}},         // empty baud box
      {"COM3:19x00,N,8,1", {4800, 'N', 8, 1}},    // not a number
      {"COM3:-5,N,8,1", {4800, 'N', 8, 1}},
      {"COM3:1,N,8,1", {1, 'N', 8, 1}},           // parses; the port decides
      {"COM3:2400,o,7,2", {2400, 'O', 7, 2}},
      {"COM3:2400,Q,9,3", {2400, 'E', 9, 3}},     // bad parity letter kept
      {"COM3:2400", {2400, 'E', 7, 2}},
      {"COM", {4800, 'E', 7, 2}},
      {"", {4800, 'E', 7, 2}},
      {"COM0:9600,N,8,1", {9600, 'N', 8, 1}},
      {"COM3: 1200 ,N,8,1", {1200, 'N', 8, 1}},
      {"COM3:99999999999999,N,8,1", {4800, 'N', 8, 1}},
  };
  for (const Case& c : cases) {
    LineSettings s = before;
    ParseDeviceControl(c.text, s);
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

TEST(DeviceControl, NameAndBuiltStrings) {
  EXPECT_EQ(DeviceNameOf("COM1:9600,N,8,1"), "COM1");
  EXPECT_EQ(DeviceNameOf("COM12:9600,N,8,1"), "COM1");
  EXPECT_EQ(DeviceNameOf("CO"), "CO");
  EXPECT_EQ(MakeDeviceControl(3, "1200"), "COM3:1200,N,8,1");
  EXPECT_EQ(MakeDeviceControl(0, "19200"), "COM0:19200,N,8,1");
}

}  // namespace
}  // namespace quobin
