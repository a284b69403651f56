// Client side of the simulated board's socket. Until the board program serves one, a socket
// entry reaches no device: the open fails as on an absent port.
#include "serial/platform.h"

namespace quobin::platform {

std::unique_ptr<SerialDevice> OpenBoardSocket(const std::string&) { return nullptr; }

}  // namespace quobin::platform
