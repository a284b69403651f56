// The words for why a step of this system could not go on, each kind worded once in English
// (quobin-flash's console, its JSON report and the station) and once in German (the window),
// side by side in isp/words.cpp. The front ends add only their own sentences around them.
#pragma once

#include <string>

#include "chip/text_language.h"
#include "isp/eeprom_file.h"
#include "isp/isp.h"

namespace quobin {

// Why an EEPROM file cannot be written into the chip; empty when it can. `reason`: why the
// reader could not read it (Unreadable), already in the language.
std::string EepromFileWords(const EepromFileLoad& load, const std::string& reason,
                            TextLanguage language);

// The step of an EEPROM session a failure or recovery concerns: "EEPROM byte 0x05", "the
// reading", in German as the window says where it happened ("bei EEPROM-Byte 0x05").
std::string EepromStepWords(RunStep step, TextLanguage language);

}  // namespace quobin
