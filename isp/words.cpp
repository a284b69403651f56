#include "isp/words.h"

#include <cstdio>

#include "chip/attiny13.h"
#include "chip/format.h"

namespace quobin {

namespace {

// The highest address of a file's EEPROM data: six digits in the AVR region (0x810000 on),
// four at the EEPROM's own addresses.
constexpr int kAvrRegionDigits = 6;
constexpr int kEepromDigits = 4;

// Picks the words of the language; each kind below gives its English and its German side by
// side.
std::string Say(TextLanguage language, const std::string& english, const std::string& german) {
  return language == TextLanguage::German ? german : english;
}

}  // namespace

std::string EepromFileWords(const EepromFileLoad& load, const std::string& reason,
                            TextLanguage language) {
  switch (load.error) {
    case EepromFileError::None:
      return {};
    case EepromFileError::Unreadable:
      return Say(language, reason,
                 "Die Datei lässt sich nicht als Intel-HEX lesen (" + reason + ").");
    case EepromFileError::PastEeprom: {
      char address[16];
      std::snprintf(address, sizeof address, "0x%0*X",
                    load.inAvrRegion ? kAvrRegionDigits : kEepromDigits,
                    static_cast<unsigned>(load.address));
      const std::string bytes = std::to_string(kEepromBytes);
      return Say(
          language,
          "data up to " + std::string(address) + ", past the chip's " + bytes + " bytes of EEPROM",
          "Daten bei " + std::string(address) + ", jenseits der " + bytes + " Bytes des EEPROMs.");
    }
    case EepromFileError::NoData:
      return Say(language, "no EEPROM data in it", "Die Datei enthält keine Daten für das EEPROM.");
  }
  return {};
}

std::string EepromStepWords(RunStep step, TextLanguage language) {
  if (step == RunStep::AtStart())
    return Say(language, "the reading of the lock bits", "beim Lesen der Lock-Bits");
  if (step.kind == RunStep::Kind::EepromByte)
    return Say(language, "EEPROM byte ", "bei EEPROM-Byte ") + HexByteText(step.number);
  return Say(language, "the reading", "beim Lesen");
}

}  // namespace quobin
