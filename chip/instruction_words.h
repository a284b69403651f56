// The serial programming instructions by name, and each name worded once in English (the
// headless board's log) and German (the board window's log). The names are the data sheet's and
// stay in both; German words only what stands around their operands.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "chip/text_language.h"

namespace quobin {

// What a four-byte frame asks of the chip (chip/instructions.h gives the bytes).
enum class IspInstructionName {
  ProgrammingEnable,
  ChipErase,
  LoadPage,         // the high or low byte of page buffer word `number`: `value`
  WritePage,        // page `number`
  ReadProgram,      // the high or low byte of flash word `number`
  ReadSignature,    // byte `number`
  ReadCalibration,  // byte `number`
  ReadLowFuse,
  ReadHighFuse,
  ReadLockBits,
  PollReady,
  WriteEeprom,    // address `number`: `value`
  ReadEeprom,     // address `number`
  WriteLowFuse,   // `value`
  WriteHighFuse,  // `value`
  WriteLockBits,  // `value`
  Unknown,
};

namespace instruction_words {

struct Words {
  const char* english;
  const char* german;
};

// In the order of IspInstructionName. "{h}" stands for the half of the word ("high byte"), "{n}"
// for the number, "{v}" for the value in two hex digits.
inline constexpr Words kNames[] = {
    {"Programming Enable", "Programming Enable"},
    {"Chip Erase", "Chip Erase"},
    {"Load Program Memory Page, {h} byte of word {n}: 0x{v}",
     "Load Program Memory Page, {h} von Wort {n}: 0x{v}"},
    {"Write Program Memory Page {n}", "Write Program Memory Page {n}"},
    {"Read Program Memory, {h} byte of word {n}", "Read Program Memory, {h} von Wort {n}"},
    {"Read Signature Byte {n}", "Read Signature Byte {n}"},
    {"Read Calibration Byte {n}", "Read Calibration Byte {n}"},
    {"Read Fuse Bits", "Read Fuse Bits"},
    {"Read Fuse High Bits", "Read Fuse High Bits"},
    {"Read Lock Bits", "Read Lock Bits"},
    {"Poll RDY/BSY", "Poll RDY/BSY"},
    {"Write EEPROM Memory, address {n}: 0x{v}", "Write EEPROM Memory, Adresse {n}: 0x{v}"},
    {"Read EEPROM Memory, address {n}", "Read EEPROM Memory, Adresse {n}"},
    {"Write Fuse bits: 0x{v}", "Write Fuse bits: 0x{v}"},
    {"Write Fuse High bits: 0x{v}", "Write Fuse High bits: 0x{v}"},
    {"Write Lock bits: 0x{v}", "Write Lock bits: 0x{v}"},
    {"unknown instruction", "unbekannter Befehl"},
};
static_assert(sizeof kNames / sizeof kNames[0] ==
                  static_cast<std::size_t>(IspInstructionName::Unknown) + 1,
              "a name for every instruction");

inline constexpr Words kHigh = {"high", "High-Byte"};
inline constexpr Words kLow = {"low", "Low-Byte"};

inline const char* Say(const Words& words, TextLanguage language) {
  return language == TextLanguage::German ? words.german : words.english;
}

}  // namespace instruction_words

// "Load Program Memory Page, high byte of word 3: 0x0C", "Read EEPROM Memory, Adresse 5".
inline std::string InstructionText(IspInstructionName name, bool high, int number, int value,
                                   TextLanguage language) {
  using namespace instruction_words;
  const std::string words = Say(kNames[static_cast<int>(name)], language);
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool field = words[i] == '{' && i + 2 < words.size() && words[i + 2] == '}';
    if (!field) {
      text += words[i];
      continue;
    }
    const char which = words[i + 1];
    if (which == 'h') {
      text += Say(high ? kHigh : kLow, language);
    } else if (which == 'n') {
      text += std::to_string(number);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(value));
      text += hex;
    }
    i += 2;
  }
  return text;
}

}  // namespace quobin
