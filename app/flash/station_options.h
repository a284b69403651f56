// The station's own checks of quobin-flash's options: one upload to several ports, where the
// serial number goes and how many bytes it takes.
#pragma once

#include <string>

#include "app/flash/options.h"

namespace quobin::flash {

// Checks and completes the station's options (the ports of a simulated FTDI chip, the default
// record, the serial number's address, start and step); empty when they hold together, else
// what is wrong. Nothing for a run that is no station.
std::string StationConflict(Options& o);

}  // namespace quobin::flash
