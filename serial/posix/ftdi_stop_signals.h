// POSIX backend: FTDI buses closed when the process is told to stop. An open bus holds the
// cable away from the kernel's serial driver until it is closed, so SIGINT and SIGTERM close
// every bus still open before the process ends as the signal ends it.
#pragma once

#include "serial/ftdi_bus.h"

namespace quobin::platform {

// Puts `bus` on the list closed at SIGINT or SIGTERM. The first call takes both signals where
// the program left them at their default (a program with handlers of its own keeps them): the
// handler only writes the signal's number into a pipe, and a watcher thread closes the buses
// (FtdiBus::Close), then ends the process with the signal's default action. A few buses at a
// time; one beyond them is not closed there.
void CloseOnStopSignals(FtdiBus* bus);
// Takes `bus` off the list; waits while the watcher is closing the buses.
void ForgetOnStopSignals(FtdiBus* bus);

}  // namespace quobin::platform
