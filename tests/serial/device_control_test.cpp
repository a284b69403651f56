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

// The one rule for port names, in every program: COM1 to COM256, in any case, as Windows
// numbers them (no leading zero).
TEST(DeviceControl, ComNamesInAnyCase) {
  struct Case {
    const char* name;
    int number;
  };
  const Case cases[] = {
      {"COM1", 1},   {"COM9", 9},     {"com3", 3},    {"Com3", 3},    {"cOm7", 7},
      {"COM10", 10}, {"com12", 12},   {"COM99", 99},  {"COM256", 256}, {"COM257", 0},
      {"COM999", 0}, {"COM1000", 0},  {"COM03", 0},   {"COM012", 0},  {"COM0", 0},
      {"COM", 0},    {"", 0},         {"COMx", 0},    {"COM1x", 0},   {"CON3", 0},
      {"LPT1", 0},   {" COM3", 0},    {"COM3 ", 0},   {"COM3:", 0},   {"COM-1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << '"' << c.name << '"';
  EXPECT_EQ(ComPortName(3), "COM3");
  for (int n = 1; n <= kHighestComPort; ++n) EXPECT_EQ(ComPortNumber(ComPortName(n)), n);
}

// What is meant as a port name, so that a program names it instead of opening it as a file.
TEST(DeviceControl, WhatIsMeantAsAPortName) {
  for (const char* name : {"COM257", "COMx", "com0", "COM", "COM12"}) {
    EXPECT_TRUE(LooksLikeComName(name)) << name;
  }
  for (const char* name : {"./COMx", "/dev/ttyUSB0", "ftdi", "COM1.txt", "dir\\COM3", ""}) {
    EXPECT_FALSE(LooksLikeComName(name)) << name;
  }
  EXPECT_TRUE(IsNoPortName("COM0"));
  EXPECT_TRUE(IsNoPortName("com0"));
  EXPECT_FALSE(IsNoPortName("COM00"));
  EXPECT_FALSE(IsNoPortName("COM1"));
}

TEST(DeviceControl, NameAndBuiltStrings) {
  EXPECT_EQ(DeviceNameOf("COM1:9600,N,8,1"), "COM1");
  EXPECT_EQ(DeviceNameOf("COM12:9600,N,8,1"), "COM12");
  EXPECT_EQ(DeviceNameOf("COM256:9600,N,8,1"), "COM256");
  EXPECT_EQ(DeviceNameOf("COMx"), "COMx");
  EXPECT_EQ(DeviceNameOf("CO"), "CO");
  EXPECT_EQ(MakeDeviceControl(3, "1200"), "COM3:1200,N,8,1");
  EXPECT_EQ(MakeDeviceControl(0, "19200"), "COM0:19200,N,8,1");
  EXPECT_EQ(DefaultDeviceControl(12), "COM12:9600,N,8,1");
}

}  // namespace
}  // namespace quobin
