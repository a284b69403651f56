// Why a port cannot program the board (PortFault), worded once in English (quobin-flash's
// console, its --check-port verdict and JSON report) and once in German (the window), side by
// side in isp/port_words.cpp.
#pragma once

#include <string>

#include "chip/text_language.h"
#include "isp/flash_result.h"
#include "isp/port_check.h"

namespace quobin {

// What a run measured, or (`predicted`) what the port check's timed calls make of a run. The
// English is empty for PortFault::None; the window's German words the figures of a port too
// slow for the board whatever the fault, as the port check shows the faster profile's figures
// with it.
std::string PortFaultWords(const PortReport& port, bool predicted, TextLanguage language);

// What the port check's verdict is worded with besides the check's figures.
struct VerdictGiven {
  double resetHoldMs = 0;         // the board's reset hold the check judged the port for
  std::string ctsAlwaysOnDriver;  // the driver, when it reports CTS on whatever the line does
  std::string lineCallReason;     // why the device refused a line call, in the language
  bool ftdiChip = false;          // the adapter is an FTDI chip, which "FTDI-Bitbang" drives
};

// The port check's verdict and what to do about it: in English what --check-port prints after
// "verdict: ", in German what the window's "Anschluss prüfen" says after the adapter.
std::string PortVerdictWords(const PortCheck& check, PortVerdict verdict, const VerdictGiven& given,
                             TextLanguage language);

}  // namespace quobin
