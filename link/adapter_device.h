// A port behind a serial adapter, as the tool's calls meet it: each line call blocks for the
// model's time, as an ioctl on a USB adapter does (a busy wait on the clock, so the virtual
// clock runs it too), and reaches the port behind it at the moment within the call that the
// model says. What the driver answers on its own is answered here: a CTS that is always on,
// a break refused, the clear of a faked break that waits for its NUL, an RTS change kept for
// the next DTR call. What the adapter does by itself on the wire (status reports, a faked
// break ending) is the board's part: see ServedBoard.
#pragma once

#include <cstdint>
#include <memory>

#include "link/adapter_model.h"
#include "serial/serial_device.h"

namespace quobin {

// `port` behind the adapter `model`, its call times drawn from `seed`. Byte I/O and
// everything but the line calls pass straight through.
std::unique_ptr<SerialDevice> BehindAdapter(const adapter::Model& model, std::uint64_t seed,
                                            std::unique_ptr<SerialDevice> port);

}  // namespace quobin
