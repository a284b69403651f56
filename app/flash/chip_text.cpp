/*
 * Puts an AVR chip's signature, fuse and lock bytes into phrases for people. A field of several
 * bits is shifted and masked into an index for a table of phrases that stands in the order of the
 * field's values; a single bit goes through Programmed. No state is kept and no value is refused:
 * reserved settings and unknown parts get words of their own.
 */
#include "app/flash/chip_text.h"

#include <cstdio>

#include "chip/attiny13.h"

namespace quobin {

namespace {

constexpr std::uint8_t kAtmel = 0x1E;
// The second signature byte of Atmel's AVR parts is 0x9n for a flash of 2^n KB.
constexpr std::uint8_t kFlashSizeFamily = 0x90;

struct Part {
  std::array<std::uint8_t, 3> signature;
  const char* name;
};
// A few parts that fit a socket like the board's or are often met beside it.
constexpr Part kParts[] = {
    {kAttiny13Signature, "ATtiny13"}, {{0x1E, 0x90, 0x05}, "ATtiny12"},
    {{0x1E, 0x91, 0x08}, "ATtiny25"}, {{0x1E, 0x92, 0x06}, "ATtiny45"},
    {{0x1E, 0x93, 0x0B}, "ATtiny85"}, {{0x1E, 0x91, 0x0A}, "ATtiny2313"},
    {{0x1E, 0x93, 0x07}, "ATmega8"},  {{0x1E, 0x95, 0x0F}, "ATmega328P"},
};

// AVR fuses count as programmed when they read 0, so a cleared bit is the active setting. `bit` is
// a mask, not a bit number.
bool Programmed(std::uint8_t byte, std::uint8_t bit) {
  return (byte & bit) == 0;
}

// %g drops trailing zeros: 1200000 gives "1.2 MHz" and 16000 gives "16 kHz".
std::string Frequency(double hz) {
  char buf[32];
  if (hz >= 1e6) {
    std::snprintf(buf, sizeof buf, "%g MHz", hz / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%g kHz", hz / 1e3);
  }
  return buf;
}

}  // namespace

// All three bytes must match, since parts share the first two: 1E 91 begins both the ATtiny25 and
// the ATtiny2313. An unknown signature gives an empty string, which SignatureText tests for.
std::string PartName(const std::array<std::uint8_t, 3>& signature) {
  for (const Part& p : kParts) {
    if (p.signature == signature) return p.name;
  }
  return {};
}

std::string SignatureText(const std::array<std::uint8_t, 3>& signature) {
  // A line that reads all 0x00 or all 0xFF ends here too, hence the second half of the phrase.
  if (signature[0] != kAtmel) return "not an Atmel part, or no part answering";
  std::string text = "Atmel";
  if ((signature[1] & 0xF0) == kFlashSizeFamily) {
    // The low four bits are the exponent: 0x93 gives 1 << 3 = 8 KB, 0x90 gives 1 KB.
    const int kilobytes = 1 << (signature[1] & 0x0F);
    text += ", " + std::to_string(kilobytes) + " KB flash";
  }
  const std::string name = PartName(signature);
  text += name.empty() ? ", a part this tool does not know" : ", " + name;
  return text;
}

std::string LowFuseText(std::uint8_t fuse) {
  // CKSEL1..0: the clock source, in the order of its values.
  static constexpr const char* kClocks[] = {"external clock on CLKI (PB3)", "4.8 MHz internal RC",
                                            "9.6 MHz internal RC", "128 kHz internal oscillator"};
  // SUT1..0: the delay after reset, the same for every clock source of the ATtiny13.
  static constexpr const char* kStartUps[] = {
      "start-up 14 CK after reset (for brown-out)", "start-up 14 CK + 4 ms after reset",
      "start-up 14 CK + 64 ms after reset", "start-up setting reserved"};
  // A fuse of 0x6A ends in binary 10, the 9.6 MHz oscillator; its CKDIV8 bit is 0, so the text
  // goes on with "divided by 8 (1.2 MHz)". The mask keeps the index inside the four entries.
  std::string text = kClocks[fuse & kCkselMask];
  if (Programmed(fuse, kCkdiv8Bit)) {
    text += ", divided by 8";
    const double hz = ClockHzOfLowFuse(fuse);  // 0: set by what drives CLKI
    if (hz > 0) text += " (" + Frequency(hz) + ")";
  } else {
    text += ", not divided";
  }
  text += "; ";
  text += kStartUps[(fuse >> kSutShift) & kSutMask];
  text += Programmed(fuse, kSpienBit) ? "; serial programming enabled"
                                      : "; serial programming disabled (high voltage only)";
  text += Programmed(fuse, kEesaveBit) ? "; EEPROM kept through chip erase"
                                       : "; EEPROM erased by chip erase";
  text += Programmed(fuse, kWdtonBit) ? "; watchdog always on" : "; watchdog under program control";
  return text;
}

std::string HighFuseText(std::uint8_t fuse) {
  // BODLEVEL1..0: the brown-out detector's trigger level.
  static constexpr const char* kBrownOut[] = {"brown-out reset at 4.3 V",
                                              "brown-out reset at 2.7 V",
                                              "brown-out reset at 1.8 V", "no brown-out detection"};
  // 0xFF selects entry 3, no brown-out detection, and leaves each single-bit fuse below
  // unprogrammed; 0xFB selects entry 1, 2.7 V.
  std::string text = kBrownOut[(fuse >> kBodlevelShift) & kBodlevelMask];
  text += Programmed(fuse, kRstdisblBit)
              ? "; RESET pin disabled (an I/O pin): no more serial programming, high voltage only"
              : "; RESET pin is the reset";
  text +=
      Programmed(fuse, kDwenBit) ? "; debugWIRE on (it holds the RESET pin)" : "; debugWIRE off";
  text += Programmed(fuse, kSelfprgenBit) ? "; self-programming enabled" : "; no self-programming";
  return text;
}

std::string LockBitsText(std::uint8_t lock) {
  // LB2..1, bits 1 and 0: the protection mode.
  static constexpr const char* kModes[] = {
      "programming and verification disabled: the flash reads back without its content",
      "setting reserved", "further programming disabled", "no lock"};
  // Only the two lock bits count: 0xFE gives 2, printed as "LB2..1 = 10, further programming
  // disabled".
  const int bits = lock & kLockBitsMask;
  char buf[24];
  std::snprintf(buf, sizeof buf, "LB2..1 = %d%d, ", (bits >> 1) & 1, bits & 1);
  // One operand has to be a std::string, as two character pointers cannot be added.
  return buf + std::string(kModes[bits]);
}

}  // namespace quobin
