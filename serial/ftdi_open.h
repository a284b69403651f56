// Finding and opening an FTDI chip for synchronous bit-bang by the name a user gives.
#pragma once

#include <memory>
#include <string>

#include "serial/ftdi_bus.h"

namespace quobin {

// Opens the chip that `name` names: "ftdi" (the first FTDI device), "ftdi:SERIAL" (the one with
// that USB serial number), or a COM name whose link leads to a ttyUSB port on an FTDI chip. The
// kernel's serial driver is detached while the bus is open and attached again by Close().
// nullptr when there is no such device or it cannot be opened; `error` then says which and why.
std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, std::string& error);

}  // namespace quobin
