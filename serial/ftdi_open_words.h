// Why no FTDI chip was opened (FtdiOpenFailure), worded once in English (quobin-flash's
// console, the failure's `text`) and once in German (the window), side by side in
// serial/ftdi_open_words.cpp.
#pragma once

#include <string>

#include "chip/text_language.h"
#include "serial/ftdi_open.h"

namespace quobin {

// "A" for channel 1, ... "D" for 4.
std::string FtdiChannelLetter(int channel);

// The failure to open the chip `name` names, in the language; empty for Kind::kNone. The
// library's words are put in as they are given (UTF-8 for the German).
std::string FtdiFailureWords(const std::string& name, const FtdiOpenFailure& failure,
                             TextLanguage language);

}  // namespace quobin
