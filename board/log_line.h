// The lines of the board program's log: the time on the board's clock, right-aligned in ten
// places with three decimals, two spaces and what happened ("    12.345 ms  page 3 written").
// The headless board prints them (scripts and benchmarks read them there) and the window shows
// them in German.
#pragma once

#include <string>

#include "sim/board_event.h"

namespace quobin::board {

std::string LogLine(double timeMs, const std::string& text);

// The line of a board event: "power on", "power off", "reset", "chip running", "programming
// mode", "chip erased", "page 3 written" or "violation: " and what the chip objected to.
std::string EventLine(const sim::BoardEvent& event);

}  // namespace quobin::board
