// The words of the FTDI open's refusals that only a chip on the bus leads to (the sysfs ones
// are read back through FtdiWantedOf in adapter_info_test.cpp).
#include "serial/ftdi_open_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quobin {
namespace {

using Kind = FtdiOpenFailure::Kind;

// Each row sets the parts of a failure that vary, the loop adds the texts common to all rows, and
// both languages are compared whole, so a change of even one character in the wording has to be
// made here too.
TEST(FtdiOpenWords, TheOpensRefusalsInEnglishAndGerman) {
  struct Case {
    Kind kind;
    // Channels count from 1: channel 3 of 2 reads "channels A to B, no channel C", and a chip with
    // 1 reads "only channel A".
    int channel, channels;
    bool noPermission;
    // The English words join these with spaces, the German ones with commas.
    std::vector<std::string> serials;
    const char* english;
    const char* german;
  };
  // The claimed device and both missing channels share one German sentence, so the library's text
  // and the channel letters show up only in the English of those rows.
  const Case cases[] = {
      {Kind::kNotFound,
       0,
       0,
       false,
       {"FT1", "FT2"},
       "ftdi:X: no FTDI device with serial number X on the USB bus (there are: FT1 FT2)",
       "Kein FTDI-Gerät mit der Seriennummer „X“ am USB-Bus (vorhanden: FT1, FT2): ist das "
       "Kabel eingesteckt?"},
      {Kind::kCannotOpen,
       0,
       0,
       true,
       {},
       "ftdi:X: cannot open the device: lib says no (install the udev rule for FTDI cables and "
       "plug the cable in again)",
       "Das FTDI-Kabel an ftdi:X darf dieser Benutzer nicht öffnen (libftdi: „lib says no“): die "
       "udev-Regel für FTDI-Kabel einrichten und das Kabel neu einstecken."},
      {Kind::kClaimed,
       0,
       0,
       false,
       {},
       "ftdi:X: the device is in use by another program (lib says no)",
       "Das FTDI-Kabel an ftdi:X ließ sich nicht öffnen; hält es ein anderes Programm?"},
      {Kind::kChipLacksChannel,
       3,
       2,
       false,
       {},
       "ftdi:X: the chip has channels A to B, no channel C",
       "Das FTDI-Kabel an ftdi:X ließ sich nicht öffnen; hält es ein anderes Programm?"},
      {Kind::kChipLacksChannel,
       2,
       1,
       false,
       {},
       "ftdi:X: the chip has only channel A, no channel B",
       "Das FTDI-Kabel an ftdi:X ließ sich nicht öffnen; hält es ein anderes Programm?"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so no serials or permission flag carry over from the row before.
    FtdiOpenFailure f;
    f.kind = c.kind;
    f.channel = c.channel;
    f.channels = c.channels;
    f.noPermission = c.noPermission;
    f.serials = c.serials;
    f.serial = "X";
    f.describes = "the device";
    f.library = "lib says no";
    EXPECT_EQ(FtdiFailureWords("ftdi:X", f, TextLanguage::English), c.english);
    EXPECT_EQ(FtdiFailureWords("ftdi:X", f, TextLanguage::German), c.german);
  }
}

}  // namespace
}  // namespace quobin
