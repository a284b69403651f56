// quobin-flash --check-port: times the port's own line calls and says whether a bit's or a
// pulse's DTR-off time they make keeps inside the board's reset hold.
#pragma once

#include "app/flash/options.h"

namespace quobin::flash {

// On the open port, with the board unpowered: the times, the DTR-off windows they make and the
// verdict. The exit status: kExitFailed when the port resets the chip or refuses the line calls.
int CheckPort(const Options& o);

}  // namespace quobin::flash
