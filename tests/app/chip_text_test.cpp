// What quobin-flash --info and the window's "Informationen" say the chip's bytes mean, after the
// ATtiny13 data sheet: a programmed bit reads 0.
#include "isp/chip_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quobin {
namespace {

// `says` holds fragments that must occur in the text, not the whole of it.
struct TextCase {
  std::uint8_t value;
  std::vector<const char*> says;
};

// The order of the fragments is not checked, and an empty list passes. A missing fragment does not
// stop the loop, so one run shows all that are absent.
void ExpectSays(const std::string& text, const std::vector<const char*>& says) {
  for (const char* part : says) EXPECT_NE(text.find(part), std::string::npos) << text;
}

TEST(ChipText, LowFuseClockDividerStartUpAndFlags) {
  // Most rows move one field away from 0x6A, binary 0110 1010. 0x7A sets bit 4, so the clock is no
  // longer divided; 0x66 turns bits 3-2 from 10 to 01 and the start-up from 64 ms to 4 ms; 0x0A
  // clears bits 6 and 5, which programs both flags.
  const TextCase cases[] = {
      // The factory's: SPIEN and CKDIV8 programmed, SUT 10, CKSEL 10.
      {0x6A,
       {"9.6 MHz internal RC, divided by 8 (1.2 MHz)", "14 CK + 64 ms",
        "serial programming enabled", "EEPROM erased by chip erase",
        "watchdog under program control"}},
      {0x7A, {"9.6 MHz internal RC, not divided"}},
      {0x69, {"4.8 MHz internal RC, divided by 8 (600 kHz)"}},
      {0x6B, {"128 kHz internal oscillator, divided by 8 (16 kHz)"}},
      {0x78, {"external clock on CLKI (PB3), not divided"}},
      {0x66, {"start-up 14 CK + 4 ms"}},
      {0x62, {"start-up 14 CK after reset"}},
      {0x6E, {"start-up setting reserved"}},
      {0x0A, {"EEPROM kept through chip erase", "watchdog always on"}},
  };
  for (const TextCase& c : cases) {
    // The cast makes the trace print a number, 106 for 0x6A, where a uint8_t would print as a
    // character.
    SCOPED_TRACE(static_cast<int>(c.value));
    ExpectSays(LowFuseText(c.value), c.says);
  }
}

TEST(ChipText, HighFuseBrownOutResetPinDebugWireSelfProgramming) {
  // Starts from 0xFF, nothing programmed, and clears the bits of one field a row. Bits 2-1 give
  // the brown-out level: 10 in 0xFD, 01 in 0xFB and 00 in 0xF9.
  const TextCase cases[] = {
      {0xFF,
       {"no brown-out detection", "RESET pin is the reset", "debugWIRE off",
        "no self-programming"}},
      {0xFD, {"brown-out reset at 1.8 V"}},
      {0xFB, {"brown-out reset at 2.7 V"}},
      {0xF9, {"brown-out reset at 4.3 V"}},
      {0xFE, {"RESET pin disabled", "high voltage only"}},
      {0xF7, {"debugWIRE on"}},
      {0xEF, {"self-programming enabled"}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    ExpectSays(HighFuseText(c.value), c.says);
  }
}

// Only the two lowest bits carry the mode: 0xFE ends in 10 and 0xFC in 00.
TEST(ChipText, LockBitsModes) {
  EXPECT_EQ(LockBitsText(0xFF), "LB2..1 = 11, no lock");
  EXPECT_EQ(LockBitsText(0xFE), "LB2..1 = 10, further programming disabled");
  ExpectSays(LockBitsText(0xFC), {"LB2..1 = 00, programming and verification disabled"});
}

TEST(ChipText, SignatureNamesMakerFlashSizeAndPart) {
  EXPECT_EQ(SignatureText({0x1E, 0x90, 0x07}), "Atmel, 1 KB flash, ATtiny13");
  EXPECT_EQ(SignatureText({0x1E, 0x91, 0x0A}), "Atmel, 2 KB flash, ATtiny2313");
  // The third byte matches no known part, yet the size is still given: it comes from the second
  // byte, where 0x90 is 1 KB, 0x91 is 2 KB and 0x95 is 32 KB.
  EXPECT_EQ(SignatureText({0x1E, 0x95, 0x42}),
            "Atmel, 32 KB flash, a part this tool does not know");
  EXPECT_EQ(SignatureText({0xFF, 0xFF, 0xFF}), "not an Atmel part, or no part answering");
  EXPECT_EQ(PartName({0x1E, 0x93, 0x0B}), "ATtiny85");
  // An unknown part has an empty name, not a sentence as in SignatureText.
  EXPECT_EQ(PartName({0x00, 0x00, 0x00}), "");
}

// The window's words come from the same decoding: the same bits give the German sentence.
TEST(ChipText, GermanForTheWindow) {
  const TextLanguage de = TextLanguage::German;
  // Compared whole, so the decimal commas and the order of the clauses are pinned as well.
  EXPECT_EQ(LowFuseText(0x6A, de),
            "interner RC-Oszillator 9,6 MHz, durch 8 geteilt (1,2 MHz); Anlauf 14 CK + 64 ms "
            "nach dem Reset; serielle Programmierung möglich; EEPROM wird beim Löschen "
            "gelöscht; Watchdog vom Programm gesteuert");
  ExpectSays(HighFuseText(0xFE, de), {"RESET-Pin abgeschaltet", "keine Brown-out-Erkennung"});
  EXPECT_EQ(LockBitsText(0xFE, de), "LB2..1 = 10, weiteres Programmieren gesperrt");
  EXPECT_EQ(SignatureText({0x1E, 0x91, 0x0A}, de), "Atmel, 2 KB Flash, ATtiny2313");
  EXPECT_EQ(SignatureText({0x1E, 0x95, 0x42}, de),
            "Atmel, 32 KB Flash, ein Baustein, den dieses Programm nicht kennt");
}

// Before a fuse write: a line for each bit or field that changes, and none for the others.
TEST(ChipText, ChangesNameEachBitThatMovesWithItsMeaning) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(LowFuseChanges(0x6A, 0x7A),
            Lines{"CKDIV8 (bit 4): unprogrammed: clock not divided (was: clock divided by 8)"});
  // 0x6A and 0x2B differ in bits 6 and 0. The higher bit comes first, and CKSEL is shown as a
  // whole field, 10 -> 11, though only its lower bit moved.
  EXPECT_EQ(LowFuseChanges(0x6A, 0x2B),
            (Lines{"EESAVE (bit 6): programmed: EEPROM kept through chip erase (was: EEPROM "
                   "erased by chip erase)",
                   "CKSEL1..0 (bits 1-0): 10 -> 11: 128 kHz internal oscillator (was: 9.6 MHz "
                   "internal RC)"}));
  EXPECT_EQ(HighFuseChanges(0x1F, 0x1B),
            Lines{"BODLEVEL1..0 (bits 2-1): 11 -> 01: brown-out reset at 2.7 V (was: no "
                  "brown-out detection)"});
  EXPECT_EQ(LockBitsChanges(0x03, 0x00),
            Lines{"LB2..1 (bits 1-0): 11 -> 00: programming and verification disabled: the flash "
                  "reads back without its content (was: no lock)"});
  // Equal bytes give no lines at all, not a line saying that nothing changes.
  EXPECT_EQ(HighFuseChanges(0x1F, 0x1F), Lines{});
  EXPECT_EQ(LowFuseChanges(0x6A, 0x7A, TextLanguage::German),
            Lines{"CKDIV8 (Bit 4): nicht programmiert: Takt nicht geteilt (vorher: Takt durch 8 "
                  "geteilt)"});
}

}  // namespace
}  // namespace quobin
