// The words for why a step of this system could not go on, each kind worded once in English
// (quobin-flash's console, its JSON report and the station) and once in German (the window),
// side by side in isp/words.cpp. The front ends add only their own sentences around them.
#pragma once

#include <string>

#include "chip/text_language.h"
#include "isp/eeprom_file.h"
#include "isp/failure_words.h"
#include "isp/flash_result.h"

namespace quobin {

// Why an EEPROM file cannot be written into the chip; empty when it can. `reason`: why the
// reader could not read it (Unreadable), already in the language.
std::string EepromFileWords(const EepromFileLoad& load, const std::string& reason,
                            TextLanguage language);

// The step of an EEPROM session a failure or recovery concerns: "EEPROM byte 0x05", "the
// reading", in German as the window says where it happened ("bei EEPROM-Byte 0x05").
std::string EepromStepWords(RunStep step, TextLanguage language);

// What the lock bits ruled out when they are in mode 2 or 3.
enum class LockedAccess { ReadFlash, ReadEeprom, WriteEeprom };
// "the chip's lock bits 0x02 are in mode 2 (LB1 programmed), which disables ...": what was not
// done, and that only Chip Erase clears them.
std::string LockedWords(int lockBits, LockedAccess access, TextLanguage language);

// Why an EEPROM session ended in "   Fehler"; the German is empty when it did not fail.
std::string EepromFailureWords(const EepromResult& r, const FrontEndWords& given,
                               TextLanguage language);

}  // namespace quobin
