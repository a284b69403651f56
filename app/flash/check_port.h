// quobin-flash --check-port: names the port's adapter, times its line calls and a 1 ms break,
// and says what an upload through it will do, by the rule the run itself judges a port by
// (JudgePort).
#pragma once

#include <string>

#include "app/flash/options.h"
#include "isp/port_check.h"
#include "serial/platform.h"

namespace quobin::flash {

// What the adapter is, in words.
std::string AdapterText(const platform::AdapterInfo& adapter);

// On the open port, with the board unpowered: the adapter, the times, the stretches they make
// and the verdict, on standard output. The exit status: kExitFailed when the port cannot
// program the board or refuses the line calls. Linux reads sysfs below `sysfsRoot`.
int CheckPort(const Options& o, const std::string& sysfsRoot = "/sys");

}  // namespace quobin::flash
