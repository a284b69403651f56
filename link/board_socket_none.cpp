// Systems without Unix sockets: a simulated board is reached as a COM port, never as a socket.
#include "link/board_socket.h"

namespace quobin::platform {

std::unique_ptr<SerialDevice> OpenBoardSocket(const std::string&) {
  return nullptr;
}

}  // namespace quobin::platform
