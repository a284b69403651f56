// Why a port cannot program the board (PortFault), worded once in English (quobin-flash's
// console, its --check-port verdict and JSON report) and once in German (the window), side by
// side in isp/port_words.cpp.
#pragma once

#include <string>

#include "chip/text_language.h"
#include "isp/isp.h"

namespace quobin {

// What a run measured, or (`predicted`) what the port check's timed calls make of a run. The
// English is empty for PortFault::None; the window's German words the figures of a port too
// slow for the board whatever the fault, as the port check shows the faster profile's figures
// with it.
std::string PortFaultWords(const PortReport& port, bool predicted, TextLanguage language);

}  // namespace quobin
