/*
 * Turns signature, fuse and lock bytes into short English or German texts, with constant tables
 * supplying nearly all the wording. The fuse and lock texts describe a whole byte, while the
 * change lists walk a table of Field rows and compare two bytes field by field; both draw on the
 * same word tables. A field's masked value is used directly as the index into its table, so the
 * entries must stay in the order of the bit values. Nothing is kept between calls, so they may
 * come in any order.
 */
#include "isp/chip_text.h"

#include <cstdio>
#include <vector>

#include "chip/attiny13.h"

namespace quobin {

namespace {

// SignatureText requires this first byte before it reads a meaning into the other two.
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

// A text in both languages; Say picks one.
struct Words {
  const char* english;
  const char* german;
};

// Returning the pointer is sound even when `words` is a temporary, because it points at a string
// literal, which outlives the call.
const char* Say(const Words& words, TextLanguage language) {
  return language == TextLanguage::German ? words.german : words.english;
}

// `bit` is a mask, not a position; Field::shift, by contrast, holds a position.
bool Programmed(std::uint8_t byte, std::uint8_t bit) {
  return (byte & bit) == 0;
}

// "1.2 MHz", with a decimal comma in German.
std::string Frequency(double hz, TextLanguage language) {
  char buf[32];
  // 9.6 MHz divided by 8 gives "1.2 MHz"; 4.8 MHz divided by 8 is below the limit and gives "600
  // kHz".
  if (hz >= 1e6) {
    std::snprintf(buf, sizeof buf, "%g MHz", hz / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%g kHz", hz / 1e3);
  }
  std::string text = buf;
  if (language == TextLanguage::German) {
    for (char& c : text)
      if (c == '.') c = ',';
  }
  return text;
}

}  // namespace

// All three bytes must match: 1E 91 08 and 1E 91 0A differ only in the last one, yet name the
// ATtiny25 and the ATtiny2313.
std::string PartName(const std::array<std::uint8_t, 3>& signature) {
  for (const Part& p : kParts) {
    if (p.signature == signature) return p.name;
  }
  return {};
}

std::string SignatureText(const std::array<std::uint8_t, 3>& signature, TextLanguage language) {
  // A line stuck at one level reads as 00 or FF, so a silent chip ends here too; hence the wording
  // covers both cases.
  if (signature[0] != kAtmel)
    return Say({"not an Atmel part, or no part answering",
                "kein Atmel-Baustein, oder keiner, der antwortet"},
               language);
  std::string text = "Atmel";
  // With another high nibble the low one is not taken as a size, and the text goes on without it.
  if ((signature[1] & 0xF0) == kFlashSizeFamily) {
    // 0x90 gives 1 << 0 = 1 KB, 0x93 gives 1 << 3 = 8 KB.
    const int kilobytes = 1 << (signature[1] & 0x0F);
    text += ", " + std::to_string(kilobytes) + Say({" KB flash", " KB Flash"}, language);
  }
  const std::string name = PartName(signature);
  text += name.empty() ? Say({", a part this tool does not know",
                              ", ein Baustein, den dieses Programm nicht kennt"},
                             language)
                       : ", " + name;
  return text;
}

namespace {

// A bit's meaning when programmed (0) and when not.
struct BitWords {
  Words programmed, unprogrammed;
};

constexpr BitWords kSpien = {{"serial programming enabled", "serielle Programmierung möglich"},
                             {"serial programming disabled (high voltage only)",
                              "serielle Programmierung gesperrt (nur noch Hochvolt)"}};
constexpr BitWords kEesave = {
    {"EEPROM kept through chip erase", "EEPROM bleibt beim Löschen erhalten"},
    {"EEPROM erased by chip erase", "EEPROM wird beim Löschen gelöscht"}};
constexpr BitWords kWdton = {{"watchdog always on", "Watchdog immer an"},
                             {"watchdog under program control", "Watchdog vom Programm gesteuert"}};
// Used for the change lines only; LowFuseText words the divider itself, because it adds the
// resulting frequency.
constexpr BitWords kCkdiv8 = {{"clock divided by 8", "Takt durch 8 geteilt"},
                              {"clock not divided", "Takt nicht geteilt"}};
constexpr BitWords kRstdisbl = {
    {"RESET pin disabled (an I/O pin): no more serial programming, high voltage only",
     "RESET-Pin abgeschaltet (ein I/O-Pin): keine serielle Programmierung mehr, nur "
     "noch Hochvolt"},
    {"RESET pin is the reset", "RESET-Pin ist der Reset"}};
constexpr BitWords kDwen = {
    {"debugWIRE on (it holds the RESET pin)", "debugWIRE an (belegt den RESET-Pin)"},
    {"debugWIRE off", "debugWIRE aus"}};
constexpr BitWords kSelfprgen = {{"self-programming enabled", "Selbstprogrammierung möglich"},
                                 {"no self-programming", "keine Selbstprogrammierung"}};

// CKSEL1..0: the clock source, in the order of its values.
constexpr Words kClocks[] = {{"external clock on CLKI (PB3)", "externer Takt an CLKI (PB3)"},
                             {"4.8 MHz internal RC", "interner RC-Oszillator 4,8 MHz"},
                             {"9.6 MHz internal RC", "interner RC-Oszillator 9,6 MHz"},
                             {"128 kHz internal oscillator", "interner Oszillator 128 kHz"}};
// SUT1..0: the delay after reset, the same for every clock source of the ATtiny13.
constexpr Words kStartUps[] = {
    {"start-up 14 CK after reset (for brown-out)", "Anlauf 14 CK nach dem Reset (für Brown-out)"},
    {"start-up 14 CK + 4 ms after reset", "Anlauf 14 CK + 4 ms nach dem Reset"},
    {"start-up 14 CK + 64 ms after reset", "Anlauf 14 CK + 64 ms nach dem Reset"},
    {"start-up setting reserved", "Anlauf-Einstellung reserviert"}};
// BODLEVEL1..0: the brown-out detector's trigger level.
constexpr Words kBrownOut[] = {{"brown-out reset at 4.3 V", "Brown-out-Reset bei 4,3 V"},
                               {"brown-out reset at 2.7 V", "Brown-out-Reset bei 2,7 V"},
                               {"brown-out reset at 1.8 V", "Brown-out-Reset bei 1,8 V"},
                               {"no brown-out detection", "keine Brown-out-Erkennung"}};
// LB2..1, bits 1 and 0: the protection mode.
constexpr Words kLockModes[] = {
    {"programming and verification disabled: the flash reads back without its content",
     "Programmieren und Prüfen gesperrt: der Flash liest sich ohne seinen Inhalt"},
    {"setting reserved", "Einstellung reserviert"},
    {"further programming disabled", "weiteres Programmieren gesperrt"},
    {"no lock", "keine Sperre"}};

// Brings its own "; ", so it can only continue a text that has already begun.
std::string Bit(std::uint8_t byte, std::uint8_t bit, const BitWords& words, TextLanguage language) {
  return std::string("; ") +
         Say(Programmed(byte, bit) ? words.programmed : words.unprogrammed, language);
}

// One bit or field of a byte, for the changes between two bytes.
struct Field {
  const char* name;
  int shift;
  std::uint8_t mask;    // after the shift
  const BitWords* bit;  // a single bit
  const Words* values;  // a field of mask + 1 values
};

// The order of the rows is the order of the lines in the result, here from bit 7 down.
constexpr Field kLowFields[] = {{"SPIEN", 7, 1, &kSpien, nullptr},
                                {"EESAVE", 6, 1, &kEesave, nullptr},
                                {"WDTON", 5, 1, &kWdton, nullptr},
                                {"CKDIV8", 4, 1, &kCkdiv8, nullptr},
                                {"SUT1..0", kSutShift, kSutMask, nullptr, kStartUps},
                                {"CKSEL1..0", 0, kCkselMask, nullptr, kClocks}};
// Bits 7 to 5 have no row, so a difference in them alone yields no line.
constexpr Field kHighFields[] = {
    {"SELFPRGEN", 4, 1, &kSelfprgen, nullptr},
    {"DWEN", 3, 1, &kDwen, nullptr},
    {"BODLEVEL1..0", kBodlevelShift, kBodlevelMask, nullptr, kBrownOut},
    {"RSTDISBL", 0, 1, &kRstdisbl, nullptr}};
constexpr Field kLockFields[] = {{"LB2..1", 0, kLockBitsMask, nullptr, kLockModes}};

// Highest bit first, with leading zeros kept: Binary(1, 2) is "01".
std::string Binary(int value, int bits) {
  std::string text;
  for (int b = bits - 1; b >= 0; --b) text += ((value >> b) & 1) != 0 ? '1' : '0';
  return text;
}

// Equal fields are skipped, so two equal bytes give an empty list. For 0x6A to 0x7A only the
// CKDIV8 row differs: a = 0 and b = 1, which reads as now unprogrammed, before programmed.
template <std::size_t N>
std::vector<std::string> Changes(const Field (&fields)[N], std::uint8_t from, std::uint8_t to,
                                 TextLanguage language) {
  std::vector<std::string> lines;
  for (const Field& f : fields) {
    const int a = (from >> f.shift) & f.mask;
    const int b = (to >> f.shift) & f.mask;
    if (a == b) continue;
    // Fields are one or two bits wide; a wider one would need its width and its bit range worked
    // out differently here and in the next statement.
    const int width = f.mask == 1 ? 1 : 2;
    std::string bits = width == 1
                           ? "bit " + std::to_string(f.shift)
                           : "bits " + std::to_string(f.shift + 1) + "-" + std::to_string(f.shift);
    if (language == TextLanguage::German) bits[0] = 'B';  // "Bit 4", "Bits 1-0"
    std::string line = std::string(f.name) + " (" + bits + "): ";
    std::string now, was;
    if (f.bit != nullptr) {
      line += Say(b == 0 ? Words{"programmed", "programmiert"}
                         : Words{"unprogrammed", "nicht programmiert"},
                  language);
      // `b` is the new value and `a` the old one; as they differ in a single bit, one text is
      // always the programmed wording and the other the unprogrammed.
      now = Say(b == 0 ? f.bit->programmed : f.bit->unprogrammed, language);
      was = Say(a == 0 ? f.bit->programmed : f.bit->unprogrammed, language);
    } else {
      line += Binary(a, width) + " -> " + Binary(b, width);
      now = Say(f.values[b], language);
      was = Say(f.values[a], language);
    }
    line += ": " + now + Say({" (was: ", " (vorher: "}, language) + was + ")";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> LowFuseChanges(std::uint8_t from, std::uint8_t to, TextLanguage language) {
  return Changes(kLowFields, from, to, language);
}

std::vector<std::string> HighFuseChanges(std::uint8_t from, std::uint8_t to,
                                         TextLanguage language) {
  return Changes(kHighFields, from, to, language);
}

std::vector<std::string> LockBitsChanges(std::uint8_t from, std::uint8_t to,
                                         TextLanguage language) {
  return Changes(kLockFields, from, to, language);
}

// Starts with the clock rather than with bit 7. 0x6A has CKSEL 2, CKDIV8 0 and SUT 2, so it reads
// "9.6 MHz internal RC, divided by 8 (1.2 MHz); start-up 14 CK + 64 ms after reset", followed by
// SPIEN programmed and EESAVE and WDTON unprogrammed.
std::string LowFuseText(std::uint8_t fuse, TextLanguage language) {
  std::string text = Say(kClocks[fuse & kCkselMask], language);
  if (Programmed(fuse, kCkdiv8Bit)) {
    text += Say({", divided by 8", ", durch 8 geteilt"}, language);
    const double hz = ClockHzOfLowFuse(fuse);  // 0: set by what drives CLKI
    // An external clock has no known rate, so its text stops at "divided by 8".
    if (hz > 0) text += " (" + Frequency(hz, language) + ")";
  } else {
    text += Say({", not divided", ", nicht geteilt"}, language);
  }
  text += "; ";
  text += Say(kStartUps[(fuse >> kSutShift) & kSutMask], language);
  text += Bit(fuse, kSpienBit, kSpien, language);
  text += Bit(fuse, kEesaveBit, kEesave, language);
  text += Bit(fuse, kWdtonBit, kWdton, language);
  return text;
}

// The brown-out level opens the text because Bit can only append. 0xFF gives no brown-out
// detection, RESET as the reset, debugWIRE off and no self-programming.
std::string HighFuseText(std::uint8_t fuse, TextLanguage language) {
  std::string text = Say(kBrownOut[(fuse >> kBodlevelShift) & kBodlevelMask], language);
  text += Bit(fuse, kRstdisblBit, kRstdisbl, language);
  text += Bit(fuse, kDwenBit, kDwen, language);
  text += Bit(fuse, kSelfprgenBit, kSelfprgen, language);
  return text;
}

std::string LockBitsText(std::uint8_t lock, TextLanguage language) {
  // The upper six bits are dropped before the lookup, so 0xFC and 0x00 both read as "LB2..1 = 00".
  const int bits = lock & kLockBitsMask;
  char buf[24];
  std::snprintf(buf, sizeof buf, "LB2..1 = %d%d, ", (bits >> 1) & 1, bits & 1);
  return buf + std::string(Say(kLockModes[bits], language));
}

}  // namespace quobin
