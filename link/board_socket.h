// The tool's end of a simulated board served on a Unix socket (quobin-board): the protocol of
// link/board_protocol.h, with the board's adapter model between the tool's calls and the
// socket. Linking this library lets every COM name whose entry is such a socket reach the
// board (serial/platform.h, SetBoardSocketOpener).
#pragma once

#include <memory>
#include <string>

#include "serial/serial_device.h"

namespace quobin::platform {

// Connects to the Unix socket of a simulated board (quobin-board); nullptr when nobody serves
// it, and always on a system without Unix sockets (a board is then reached as a COM port).
std::unique_ptr<SerialDevice> OpenBoardSocket(const std::string& path);

}  // namespace quobin::platform
