/*
 * Checks with tables of literal inputs how a device control string such as COM3:1200,N,8,1 is
 * split into a name and line settings, how port names map to numbers, and how such strings are
 * built.
 */
#include "serial/device_control.h"

#include <gtest/gtest.h>

namespace quobin {
namespace {

TEST(DeviceControl, ParsesFieldsAndKeepsWhatDoesNotParse) {
  struct Case {
    const char* text;
    LineSettings expected;
  };
  // Differs from the common 9600,N,8,1 in every field, so a field that was kept can be told from
  // one that was parsed.
  const LineSettings before{4800, 'E', 7, 2};
  // Fields stand or fall singly: in COM3:2400,Q,9,3 the Q leaves parity at E, while 2400, 9 and 3
  // are taken with no range check.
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
    // A fresh copy per case, since the parser writes into its argument and kept fields would
    // otherwise come from the previous case.
    LineSettings s = before;
    ParseDeviceControl(c.text, s);
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

// The one rule for port names, in every program: COM1 to COM9, in any case.
TEST(DeviceControl, ComNamesInAnyCase) {
  struct Case {
    const char* name;
    // 0 means the text is not a port name; the whole text must match, so a trailing space or colon
    // gives 0.
    int number;
  };
  const Case cases[] = {
      {"COM1", 1}, {"COM9", 9},  {"com3", 3},  {"Com3", 3},  {"cOm7", 7},
      {"COM0", 0}, {"COM10", 0}, {"COM", 0},   {"", 0},      {"COMx", 0},
      {"CON3", 0}, {"LPT1", 0},  {" COM3", 0}, {"COM3 ", 0}, {"COM3:", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << '"' << c.name << '"';
  EXPECT_EQ(ComPortName(3), "COM3");
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(ComPortNumber(ComPortName(n)), n);
}

TEST(DeviceControl, NameAndBuiltStrings) {
  EXPECT_EQ(DeviceNameOf("COM1:9600,N,8,1"), "COM1");
  // The name is the first four characters, so COM12 is cut to COM1, and shorter text comes back
  // whole.
  EXPECT_EQ(DeviceNameOf("COM12:9600,N,8,1"), "COM1");
  EXPECT_EQ(DeviceNameOf("CO"), "CO");
  EXPECT_EQ(MakeDeviceControl(3, "1200"), "COM3:1200,N,8,1");
  // The port number is not checked here: 0 is written into the string as given.
  EXPECT_EQ(MakeDeviceControl(0, "19200"), "COM0:19200,N,8,1");
}

}  // namespace
}  // namespace quobin
