// Why a run on the chip ended in "   Fehler" (FlashFailure), worded once in English
// (quobin-flash's console, its JSON report and the station) and once in German (the window),
// side by side in isp/failure_words.cpp. The front ends add only their own sentences around
// them.
#pragma once

#include <string>

#include "chip/text_language.h"
#include "isp/chip_access.h"
#include "isp/flash_result.h"

namespace quobin {

// What a run on the chip did besides entering programming mode, for the words of its cause.
enum class ChipRun { Upload, Verify, ReadFlash, Info };

// The words a front end gives in its language because it names them by its own means: why
// no port is open (as it reaches port names), why the device refused a line call (the
// system's reason). Each is asked for only when the failure is that.
struct FrontEndWords {
  std::string portNotOpen;
  std::string lineCallReason;
};

// "after page 3", "before the first page"; in German "nach Seite 3".
std::string AfterStepWords(RunStep step, TextLanguage language);
// What a read step was doing at its page: "while page 3 was read back", "beim Lesen von
// Seite 3".
std::string WhileReadingWords(ChipRun run, const ReadReport& report, TextLanguage language);
// A failure while entering programming mode again after a stop at `where`.
std::string ReentryFailedWords(const std::string& where, const std::string& why,
                               TextLanguage language);

// Why programming mode was not entered, for a failure of that (else empty). `nothingErased`:
// the English says that nothing was erased after a wrong signature or an unfit port, the
// German after an unfit port.
std::string EntryFailureWords(const SessionResult& r, bool nothingErased,
                              const FrontEndWords& given, TextLanguage language);

// Why a run on the flash ended in "   Fehler"; empty when it did not fail. `step`: the run's
// read step, if any: a stop in it is told by what it was reading.
std::string FlashFailureWords(const FlashResult& r, ChipRun run, const ReadReport* step,
                              const FrontEndWords& given, TextLanguage language);

}  // namespace quobin
